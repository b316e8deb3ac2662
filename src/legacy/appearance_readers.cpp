/*
 * Reads the bodies of attribute, layer, material, image, camera and thumbnail objects from a
 * legacy archive into V values. By the time a reader runs, the object's class tag has been
 * consumed and its slot taken; the reader must then consume exactly the body, because the next
 * object starts where it stops. Bytes without a use are therefore still read or skipped. Nested
 * objects go back through Archive::object(), which keeps the slot numbering in step.
 */
#include <cstdio>
#include <stdexcept>

#include "quorvel/legacy/archive.hpp"

namespace quorvel::legacy {

namespace {

constexpr std::uint32_t kMaxAttrArray = 100000;
constexpr std::uint64_t kTextureWindow = 28;

std::string fixed6(double d) {
  // The longest finite double needs 317 characters here (sign, 309 digits, point, 6 decimals), so
  // 512 hold it with the terminator.
  char text[512];
  std::snprintf(text, sizeof text, "%.6f", d);
  return text;
}

std::uint64_t file_size_check(const R& r, std::uint32_t length) {
  // Compares with the whole input, not with what is left of it; it returns the length so that the
  // call can stand inside take() or skip().
  if (length > r.bytes.size()) throw std::runtime_error("implausible dib length");
  return length;
}

}  // namespace

// Turns a value into text according to its type byte. Type 0 has no bytes of its own. An unknown
// type must throw: its size is unknown, so the next key could not be found.
std::string Archive::typed(std::uint8_t type) {
  switch (type) {
    case 0:
      return {};
    case 4:
      return std::to_string(i32());
    case 6:
    case 12:
      return fixed6(f64());
    case 7:
      return std::to_string(u8());
    case 9:
      return std::to_string(u32());
    case 10:
      return utf16();
    case 11: {
      // Arrays may hold arrays, so they count against the same depth limit as nested objects.
      NestingGuard guard(depth);
      std::uint32_t count = u32();
      if (count > kMaxAttrArray) throw std::runtime_error("attr array too large");
      std::string out;
      for (std::uint32_t k = 0; k < count; ++k) {
        std::uint8_t element_type = u8();
        std::string text = typed(element_type);
        if (!out.empty()) out += ",";
        out += text;
      }
      return out;
    }
    case 17:
    case 18: {
      auto v = f64s(3);
      return fixed6(v[0]) + "," + fixed6(v[1]) + "," + fixed6(v[2]);
    }
    default:
      throw std::runtime_error("unknown legacy attribute type");
  }
}

void Archive::texture_block(V& v) {
  skip(version <= 16 ? 1 : 2);
  v.x().image_slot = object("CDib").slot;
  std::uint64_t p = pos;
  std::uint64_t end = std::min<std::uint64_t>(p + kTextureWindow, bytes.size());
  // The size block has no length of its own, so it is measured up to the marker of the file name
  // behind it: 16 bytes are the two doubles, 20 are the same after an extra four-byte value. With
  // no marker in the window the distance is neither, and the block is refused.
  std::uint64_t i = p;
  while (i + 3 <= end && !marker_at(i)) ++i;
  std::uint64_t distance = i - p;
  if (distance == 20) {
    u32();
  } else if (distance != 16) {
    throw std::runtime_error("texture size block misaligned");
  }
  v.x().texture_width = f64();
  v.x().texture_height = f64();
  v.x().texture_file = utf16();
  ByteView c = take(9);
  v.x().color[0] = c[0];
  v.x().color[1] = c[1];
  v.x().color[2] = c[2];
  utf16();
  std::uint64_t f = take(8).varint(0, 8);
  v.x().transparency = f64();
  // The byte after the transparency switches it on; the double is present either way and has to be
  // read first.
  if (u8() == 0) v.x().transparency = 0.0;
  v.x().colorized = ((f >> 32) & 0xFF) != 0 || c[3] == 0xFF;
}

void read_attribute_container(Archive& a, V& v, const std::string&, std::uint64_t) {
  a.preamble();
  v.kind = "attrs";
  // Only peeked, because object() reads this same word as the child's tag. The zero word that ends
  // the list is consumed after the loop.
  while (a.remaining() >= 2 && a.peek_u16() != 0) {
    v.x().children.push_back(a.object("CAttributeNamed"));
  }
  a.u16();
}

void read_attribute_named(Archive& a, V& v, const std::string&, std::uint64_t) {
  a.preamble();
  v.kind = "dict";
  a.skip(4);
  v.x().name = a.utf16();
  for (;;) {
    std::string key = a.utf16();
    // An empty key ends the dictionary and has no type byte or value after it. A repeated key
    // keeps its last value.
    if (key.empty()) break;
    std::uint8_t type = a.u8();
    v.x().attributes[key] = a.typed(type);
  }
  a.u32();
}

void read_layer(Archive& a, V& v, const std::string&, std::uint64_t) {
  a.preamble();
  v.kind = "layer";
  v.x().name = a.utf16();
  int collected = 0;
  // The number of flag bytes before the next string varies, so they are read up to its marker, at
  // most 8. Only the first is kept.
  while (collected < 8 && !a.marker_at(a.pos)) {
    std::uint8_t flag = a.u8();
    if (collected == 0) v.hidden = flag;
    ++collected;
  }
  a.utf16();
  std::uint16_t w = a.u16();
  // Only the low byte decides whether a texture follows; read_material tests the whole word
  // instead.
  if ((w & 0xFF) != 0) {
    a.texture_block(v);
    a.skip(4);
    return;
  }
  ByteView c = a.take(4);
  v.x().color[0] = c[0];
  v.x().color[1] = c[1];
  v.x().color[2] = c[2];
  a.utf16();
  // Writers of version 19 and later append two more bytes to a plain layer record.
  a.skip(a.version >= 19 ? 23 : 21);
}

void read_material(Archive& a, V& v, const std::string&, std::uint64_t) {
  a.preamble();
  v.kind = "material";
  v.x().name = a.utf16();
  if (a.u16() != 0) {
    a.texture_block(v);
    return;
  }
  ByteView c = a.take(4);
  for (int k = 0; k < 4; ++k) v.x().color[static_cast<std::size_t>(k)] = c[static_cast<std::size_t>(k)];
  a.utf16();
  a.skip(8);
  v.x().transparency = a.f64();
  if (a.u8() == 0) v.x().transparency = 0.0;
}

void read_dib(Archive& a, V& v, const std::string&, std::uint64_t) {
  v.kind = "dib";
  a.u32();
  v.x().dib = a.take(file_size_check(a, a.u32())).copy();
}

void read_camera(Archive& a, V&, const std::string&, std::uint64_t) { read_camera_body(a); }

void read_thumbnail(Archive& a, V&, const std::string&, std::uint64_t) {
  a.preamble();
  // The results are dropped, but the objects must be read this way: each may take slots that later
  // references count on.
  a.object("CCamera");
  a.object("CDib");
}

void read_camera_body(R& r) {
  r.skip(137);
  r.u16();
  r.utf16();
  r.skip(33);
}

void read_dib_body(R& r) {
  r.u32();
  r.skip(file_size_check(r, r.u32()));
}

// Passes over a reference to an object of one expected class, running body only where the object
// is stored inline. A null or a reference back to an earlier object is just its two-byte word.
void skip_typed_ref(LegacySlotTable& table, R& r, const std::string& expected_class,
                    const std::function<void(R&)>& body) {
  std::uint16_t t = r.peek_u16();
  if (t == 0xFFFF) {
    r.u16();
    std::int32_t schema = r.u16();
    std::uint16_t length = r.u16();
    if (length > 40) throw std::runtime_error("implausible class name length");
    ByteView bytes = r.take(length);
    std::string name(bytes.begin(), bytes.end());
    if (name != expected_class) {
      throw std::runtime_error("expected " + expected_class + " decl, got " + name);
    }
    // A class declared again keeps its first slot and takes no new one.
    if (!table.class_slots->count(name)) {
      std::uint64_t s = table.alloc({true, name, schema, nullptr});
      (*table.class_slots)[name] = s;
    }
    body(r);
    return;
  }
  if (t == 0 || (t & 0x8000) == 0) {
    r.u16();
    return;
  }
  // The low 15 bits name the class slot: 0x8005 means slot 5, which must already hold the expected
  // class.
  auto it = table.slots->find(t & 0x7FFF);
  if (it == table.slots->end() || !it->second.is_class || it->second.class_name != expected_class) {
    throw std::runtime_error("unexpected " + expected_class + " class-ref");
  }
  r.u16();
  body(r);
}

}  // namespace quorvel::legacy
