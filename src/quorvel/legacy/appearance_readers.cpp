/*
 * Decodes attributes, layers, materials, images and cameras from the archive's byte stream, with
 * the branches that schemas and file versions need. The readers consume bytes strictly in file
 * order, so a wrong branch leaves the position misaligned for what is read after it. Layers and
 * materials share texture_block for their textured form, and dictionary values go through
 * typed_value, which calls itself for lists. The camera and image readers that take an
 * ArchiveCursor work without the archive's schemas, and skip_typed_ref puts tag handling around
 * such a body.
 */
#include "quorvel/legacy/appearance_readers.hpp"

#include <cmath>

#include <cstdio>
#include <stdexcept>

namespace quorvel::legacy {

namespace {

// Cameras of older schemas end with fewer bytes after their title.
constexpr std::int32_t kCameraSchemaLongTail = 5;
constexpr std::uint64_t kCameraShortTail = 8;
constexpr std::uint64_t kCameraLongTail = 33;

// Image records of this schema and later end a JPEG with its quality.
constexpr std::int32_t kDibSchemaWithQuality = 3;
// Textures of older schemas write their image in place (no tag, no slot) right after the flag
// word, with no byte between.
constexpr std::int32_t kTextureSchemaTaggedImage = 5;

constexpr std::uint32_t kMaxAttrArray = 100000;
// An image record holds its format, its length and its bytes; a JPEG (format 1) adds an int32,
// a quality: -1 or 16 to 95. PNG (format 4) adds nothing.
constexpr std::uint32_t kJpegDib = 1;

// The largest double prints 309 digits before the point; with sign, point and six decimals that is
// 317 characters, so 512 hold any value.
std::string fixed6(double d) {
  char text[512];
  std::snprintf(text, sizeof text, "%.6f", d);
  return text;
}

// Compares with the size of the whole file, not with what is left of it; the take or skip given
// the result makes the exact check.
std::uint64_t file_size_check(const ArchiveCursor& cursor, std::uint32_t length) {
  if (length > cursor.bytes.size()) throw std::runtime_error("implausible dib length");
  return length;
}

}  // namespace

AttributeValue Archive::typed_value(std::uint8_t type) {
  switch (type) {
    case 0:
      return {AttributeKind::Empty, {}};
    case 4:
      return {AttributeKind::Integer, std::to_string(i32())};
    case 6:
    case 12:
      return {AttributeKind::Real, fixed6(f64())};
    case 7:  // one byte: every real value seen is 0 or 1, under keys such as IsHidden
      return {AttributeKind::Boolean, std::to_string(u8())};
    case 9:
      return {AttributeKind::Integer, std::to_string(u32())};
    case 10:
      return utf16();
    case 11: {
      // Lists share the depth counter with object bodies, so both together stay within one nesting
      // limit.
      NestingGuard guard(depth);
      std::uint32_t count = u32();
      if (count > kMaxAttrArray) throw std::runtime_error("attr array too large");
      AttributeValue list{AttributeKind::List, {}};
      // Each element brings its own type byte, so a list can mix types and hold further lists.
      for (std::uint32_t k = 0; k < count; ++k) list.elements.push_back(typed_value(u8()));
      join_elements(list);
      return list;
    }
    case 17:
    case 18: {
      AttributeValue list{AttributeKind::List, {}};
      for (double d : f64s(3)) list.elements.push_back({AttributeKind::Real, fixed6(d)});
      join_elements(list);
      return list;
    }
    default:
      // The payload length of an unknown type is unknown too, so there is no way to step over it.
      throw std::runtime_error("unknown legacy attribute type");
  }
}

void Archive::texture_block(LegacyObject& out) {
  const auto texture_schema = schema_of("CTexture");
  if (texture_schema && *texture_schema < kTextureSchemaTaggedImage) {
    const std::uint32_t format = u32();
    out.detail().dib = take(file_size_check(*this, u32())).copy();
    const auto dib_schema = schema_of("CDib");
    if (format == kJpegDib && (!dib_schema || *dib_schema >= kDibSchemaWithQuality)) u32();
    out.detail().inline_image = true;
  } else {
    skip(version <= 16 ? 1 : 2);
    // Only the slot is kept. A back-reference here lets several textures share one image object.
    out.detail().image_slot = object_of("CDib").slot;
  }
  // The size, then the texture's file name.
  if (!marker_at(pos + 16)) throw std::runtime_error("texture size block misaligned");
  // These two doubles fill the 16 bytes checked above, which puts the position on the marker that
  // utf16 needs.
  out.detail().texture_width = f64();
  out.detail().texture_height = f64();
  out.detail().texture_file = utf16();
  ByteView c = take(9);
  out.detail().color[0] = c[0];
  out.detail().color[1] = c[1];
  out.detail().color[2] = c[2];
  utf16();
  std::uint64_t f = take(8).varint(0, 8);
  out.detail().transparency = f64();
  // The flag follows the value, so the double is read in either case and a zero flag then cancels
  // it.
  if (u8() == 0) out.detail().transparency = 0.0;
  out.detail().colorized = ((f >> 32) & 0xFF) != 0 || c[3] == 0xFF;
}

void read_attribute_container(Archive& archive, LegacyObject& out, const std::string&,
                              std::uint64_t) {
  archive.preamble();
  out.kind = "attrs";
  while (archive.remaining() >= 2 && archive.peek_u16() != 0) {
    out.detail().children.push_back(archive.object("CAttributeNamed"));
  }
  // Consumes the zero word that ended the loop; if the loop stopped for lack of bytes, this read
  // throws the truncation error.
  archive.u16();
}

void read_attribute_named(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t) {
  archive.preamble();
  out.kind = "dict";
  archive.skip(4);
  out.detail().name = archive.utf16();
  for (;;) {
    std::string key = archive.utf16();
    if (key.empty()) break;
    std::uint8_t type = archive.u8();
    out.detail().attributes[key] = archive.typed_value(type);
  }
  // Schema 0 (the writers of versions 5 and 6) ends the dictionary at its empty key.
  auto schema = archive.schema_of("CAttributeNamed");
  if (!schema || *schema >= 1) archive.u32();
}

void read_layer(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t) {
  archive.preamble();
  out.kind = "layer";
  out.detail().name = archive.utf16();
  int collected = 0;
  // The number of flag bytes varies: up to eight are read, stopping early at the marker of the
  // next string. Only the first is kept, as hidden.
  while (collected < 8 && !archive.marker_at(archive.pos)) {
    std::uint8_t flag = archive.u8();
    if (collected == 0) out.hidden = flag;
    ++collected;
  }
  archive.utf16();
  std::uint16_t w = archive.u16();
  // Only the low byte decides: 0x0100 still means a plain color here, whereas read_material tests
  // the whole word.
  if ((w & 0xFF) != 0) {
    archive.texture_block(out);
    archive.skip(4);
    return;
  }
  // The fourth byte is consumed but not stored, so color[3] keeps its default of 255.
  ByteView c = archive.take(4);
  out.detail().color[0] = c[0];
  out.detail().color[1] = c[1];
  out.detail().color[2] = c[2];
  archive.utf16();
  // Writers of version 19 and later append two more bytes to a plain layer record.
  archive.skip(archive.version >= 19 ? 23 : 21);
}

void read_material(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t) {
  archive.preamble();
  out.kind = "material";
  out.detail().name = archive.utf16();
  if (archive.u16() != 0) {
    archive.texture_block(out);
    return;
  }
  ByteView c = archive.take(4);
  for (std::size_t k = 0; k < 4; ++k) out.detail().color[k] = c[k];
  archive.utf16();
  archive.skip(8);
  out.detail().transparency = archive.f64();
  if (archive.u8() == 0) out.detail().transparency = 0.0;
}

void read_dib(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t) {
  out.kind = "dib";
  const std::uint32_t format = archive.u32();
  out.detail().dib = archive.take(file_size_check(archive, archive.u32())).copy();
  const auto schema = archive.schema_of("CDib");
  if (format == kJpegDib && (!schema || *schema >= kDibSchemaWithQuality)) archive.u32();
}

void read_camera(Archive& archive, LegacyObject&, const std::string&, std::uint64_t) {
  read_camera_fields(archive, archive.schema_of("CCamera"));
}

// Nothing is kept, but both objects must be read through object_of because they take slot numbers
// that later references count on.
void read_thumbnail(Archive& archive, LegacyObject&, const std::string&, std::uint64_t) {
  archive.preamble();
  archive.object_of("CCamera");
  archive.object_of("CDib");
}

void read_camera_body(ArchiveCursor& cursor) { read_camera_fields(cursor, std::nullopt); }

std::optional<RawCamera> camera_of_fields(ByteView fields) {
  if (fields.size() < kCameraFields) return std::nullopt;
  auto point = [&](std::uint64_t at) { return Point3{fields.f64(at), fields.f64(at + 8), fields.f64(at + 16)}; };
  // The three points fill bytes 0 to 71, the two doubles at 72 and 80 are passed over, and the
  // height ends at byte 104; the remaining 32 bytes are not looked at.
  RawCamera camera{point(0), point(24), point(48), fields.f64(89), fields[88] == 0, fields.f64(97)};
  const double values[] = {camera.eye[0], camera.eye[1], camera.eye[2], camera.target[0], camera.target[1],
                           camera.target[2], (*camera.up)[0], (*camera.up)[1], (*camera.up)[2], camera.fov,
                           camera.ortho_height};
  for (const double v : values) {
    if (!std::isfinite(v) || std::abs(v) > 1e12) return std::nullopt;
  }
  if (camera.eye == camera.target || !(camera.fov > 0 && camera.fov < 180)) return std::nullopt;
  return camera;
}

std::optional<RawCamera> read_camera_fields(ArchiveCursor& cursor, std::optional<std::int32_t> schema) {
  const auto camera = camera_of_fields(cursor.take(kCameraFields));
  cursor.u16();
  cursor.utf16();
  // Schema 4 skips 8 bytes; schema 5 and an unknown schema skip 33.
  cursor.skip(schema && *schema < kCameraSchemaLongTail ? kCameraShortTail : kCameraLongTail);
  return camera;
}

void read_dib_body(ArchiveCursor& cursor) {
  const std::uint32_t format = cursor.u32();
  cursor.skip(file_size_check(cursor, cursor.u32()));
  // No schema is at hand here, so a JPEG is taken to carry its quality.
  if (format == kJpegDib) cursor.u32();
}

void skip_typed_ref(LegacySlotTable& table, ArchiveCursor& cursor,
                    const std::string& expected_class,
                    const std::function<void(ArchiveCursor&)>& body) {
  std::uint16_t t = cursor.peek_u16();
  if (t == 0xFFFF) {
    cursor.u16();
    std::int32_t schema = cursor.u16();
    std::uint16_t length = cursor.u16();
    if (length > 40) throw std::runtime_error("implausible class name length");
    ByteView bytes = cursor.take(length);
    std::string name(bytes.begin(), bytes.end());
    if (name != expected_class) {
      throw std::runtime_error("expected " + expected_class + " decl, got " + name);
    }
    // Only a class not yet known takes a slot. The object whose body follows gets none, unlike in
    // Archive::object.
    if (!table.class_slots->count(name)) {
      std::uint64_t s = table.alloc({true, name, schema, nullptr});
      (*table.class_slots)[name] = s;
    }
    body(cursor);
    return;
  }
  if (t == 0 || (t & 0x8000) == 0) {
    cursor.u16();
    return;
  }
  // The top bit marks a class reference and the rest is its slot: 0x8005 names slot 5. The tag is
  // only peeked until the class is confirmed, so a mismatch leaves the position on it.
  auto it = table.slots->find(t & 0x7FFF);
  if (it == table.slots->end() || !it->second.is_class || it->second.class_name != expected_class) {
    throw std::runtime_error("unexpected " + expected_class + " class-ref");
  }
  cursor.u16();
  body(cursor);
}

}  // namespace quorvel::legacy
