/*
 * Decodes the objects of a legacy archive, one reader function per class. Archive::read picks the
 * reader by class name and runs it on a fresh V; the reader advances the archive's shared cursor
 * past its record and asks Archive::object for nested ones. A reader that takes one byte too few
 * or too many misaligns whatever follows, so even unused fields are consumed, counts are bounded,
 * and variable layouts are settled by searching for a known pattern. Failures are thrown, and
 * entity_list decides whether they end a list or propagate.
 */
#include "quorvel/legacy/archive.hpp"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "quorvel/base/text.hpp"

namespace quorvel::legacy {

namespace {

// Ceilings for counts taken from the stream. A larger value is treated as a sign of a misaligned
// cursor, and either throws or starts a search for the real count.
constexpr std::uint32_t kMaxLoops = 10000;
constexpr std::uint32_t kMaxDefLayers = 10000;
constexpr std::uint32_t kMaxDefEntities = 5000000;
constexpr std::uint32_t kMaxRelationships = 100000;
constexpr std::uint64_t kTextWindow = 512;
constexpr std::uint64_t kThumbnailWindow = 96;

// The first comparison must come first: it keeps the unsigned subtraction from wrapping when pos
// lies beyond the end.
bool bytes_at(ByteView b, std::uint64_t pos, std::string_view pattern) {
  return pos <= b.size() && b.size() - pos >= pattern.size() &&
         std::memcmp(b.data() + pos, pattern.data(), pattern.size()) == 0;
}

// The caller must supply at least first + 3 values; there is no bounds check.
Point3 point3(const std::vector<double>& v, std::size_t first) {
  return {v[first], v[first + 1], v[first + 2]};
}

// Reads one parent-loop reference of an edge use as a file slot number (0 for null).
std::uint64_t parent_ref(Archive& a) {
  std::uint16_t w = a.u16();
  // 0x7FFF is an escape meaning that a 32-bit slot follows. The word 0x0025 is slot 37 by itself,
  // while 0x7FFF followed by 0x00012345 is slot 0x12345. A set high bit in either width marks a
  // new object, which cannot be a parent.
  if (w == 0x7FFF) {
    std::uint32_t v = a.u32();
    if (v & 0x80000000u) throw std::runtime_error("edge-use parent is a new object");
    return v;
  }
  if (w == 0xFFFF || (w & 0x8000)) throw std::runtime_error("edge-use parent is a new object");
  return w;
}

using Reader = void (*)(Archive&, V&, const std::string&, std::uint64_t);

void read_vertex(Archive& a, V& v, const std::string&, std::uint64_t) {
  a.preamble();
  v.kind = "vertex";
  v.point = point3(a.f64s(3), 0);
}

void read_edge(Archive& a, V& v, const std::string&, std::uint64_t) {
  a.preamble();
  v.kind = "edge";
  a.draw(v);
  v.vertex_start = a.object("CVertex").slot;
  v.vertex_end = a.object("CVertex").slot;
  // The result is dropped, but the call has to stay because it moves the cursor past the edge's
  // last reference.
  a.object();
}

void read_curve(Archive& a, V& v, const std::string&, std::uint64_t) {
  a.preamble();
  v.kind = "curve";
  a.skip(1);
  a.u32();
}

void read_arc_curve(Archive& a, V& v, const std::string&, std::uint64_t) {
  a.preamble();
  v.kind = "curve";
  a.skip(5);
  a.f64s(14);
}

void read_edge_use(Archive& a, V& v, const std::string&, std::uint64_t) {
  a.preamble();
  v.kind = "edgeuse";
  v.edge_slot = a.object("CEdge").slot;
  v.reversed = a.u8() != 0;
  std::uint64_t start = a.pos;
  std::uint64_t m = parent_ref(a);
  // The parent serves only as an alignment check. On a null or unaccepted slot the cursor goes
  // back to the start of the reference before the throw.
  if (m == 0 || !a.accept_parent(m)) {
    a.pos = start;
    throw std::runtime_error("edge-use parent mismatch");
  }
}

void read_loop(Archive& a, V& v, const std::string&, std::uint64_t slot) {
  // Puts the enclosing loop slot back on every exit, including a throw from a nested read, so a
  // failed loop does not leave its own slot behind as the current one.
  struct Restore {
    Archive& a;
    std::uint64_t saved;
    ~Restore() { a.current_loop_slot = saved; }
  } restore{a, a.current_loop_slot};
  a.current_loop_slot = slot;
  a.preamble();
  a.skip(2);
  v.kind = "loop";
  // The list has no count; a zero word ends it, and the u16 after the loop consumes that word.
  while (a.remaining() >= 2 && a.peek_u16() != 0) {
    auto use = a.object("CEdgeUse");
    if (use.value) v.edge_uses.push_back(std::move(use.value));
  }
  a.u16();
}

void read_face(Archive& a, V& v, const std::string&, std::uint64_t) {
  v.attrs_slot = a.preamble();
  v.kind = "face";
  a.draw(v);
  v.plane = a.f64s(4);
  std::uint32_t count = a.u32();
  if (count > kMaxLoops) throw std::runtime_error("implausible loop count");
  for (std::uint32_t k = 0; k < count; ++k) {
    auto loop = a.object("CLoop");
    if (loop.value) v.loops.push_back(std::move(loop.value));
  }
  v.back_material = a.u16();
}

void read_face_texture_coords(Archive& a, V& v, const std::string&, std::uint64_t) {
  a.preamble();
  v.kind = "ftc";
  a.u32();
  // The 24 doubles are two groups of 12, of which the first 9 are kept: indexes 0 to 8 for the
  // front and 12 to 20 for the back.
  auto uv = a.f64s(24);
  v.x().front_uv.assign(uv.begin(), uv.begin() + 9);
  v.x().back_uv.assign(uv.begin() + 12, uv.begin() + 21);
  for (int list = 0; list < 2; ++list) {
    // The count is widened to 64 bits before multiplying, so a large 32-bit value cannot wrap into
    // a short skip. Three groups skip 96 bytes.
    a.skip(std::uint64_t{a.u32()} * 32);  // groups of four doubles, dropped
  }
  std::uint32_t fa = a.u32();
  std::uint32_t fb = a.u32();
  // Only the bit of value 2 counts: 3 gives true, 1 gives false.
  v.x().front_uv_flag = (fa & 2) != 0;
  v.x().back_uv_flag = (fb & 2) != 0;
}

void read_image(Archive& a, V& v, const std::string&, std::uint64_t) {
  a.preamble();
  v.kind = "image";
  a.draw(v);
  v.ref_slot = a.object().slot;
  v.x().transform = a.f64s(12);
  a.f64();
  a.utf16();
  v.x().guid = hex_upper(a.take(16));
}

void read_relationship(Archive& a, V& v, const std::string&, std::uint64_t) {
  a.preamble();
  v.kind = "relationship";
  a.entity_ref();
  a.entity_ref();
}

void read_construction_line(Archive& a, V& v, const std::string&, std::uint64_t) {
  a.preamble();
  v.kind = "constructionline";
  a.draw(v);
  auto d = a.f64s(8);
  v.point = point3(d, 0);
  v.x().direction = point3(d, 3);
  // Gives point + t * direction, rounded once per coordinate. Point (1, 0, 0), direction (0, 0, 1)
  // and t = 5 give (1, 0, 5).
  auto along = [&](double t) {
    return Point3{std::fma(t, v.x().direction[0], v.point[0]), std::fma(t, v.x().direction[1], v.point[1]),
                  std::fma(t, v.x().direction[2], v.point[2])};
  };
  // A parameter of magnitude 1e20 or more means the line has no end on that side, so that end
  // stays unset.
  if (std::fabs(d[6]) < 1e20) v.x().line_start = along(d[6]);
  if (std::fabs(d[7]) < 1e20) v.x().line_end = along(d[7]);
  if (!a.cline_skip_known) {
    // The trailing byte count differs between writers; the first line decides it once.
    std::array<std::uint64_t, 3> candidates =
        a.version == 17 ? std::array<std::uint64_t, 3>{7, 0, 4} : std::array<std::uint64_t, 3>{4, 0, 7};
    std::optional<std::uint64_t> chosen;
    // Two passes make a non-null tag win over a null one at any candidate offset, since zero bytes
    // are weak evidence. Within a pass the candidate order decides.
    for (bool allow_null : {false, true}) {
      for (auto c : candidates) {
        if (!chosen && a.strict_next_tag(a.pos + c, allow_null)) chosen = c;
      }
    }
    // Without a match the version's first candidate is used, 7 bytes for version 17 and 4
    // otherwise, and that guess is kept for later lines as well.
    a.cline_skip = chosen.value_or(candidates[0]);
    a.cline_skip_known = true;
  }
  a.skip(a.cline_skip);
}

void read_construction_point(Archive& a, V& v, const std::string&, std::uint64_t) {
  a.preamble();
  v.kind = "constructionpoint";
  a.draw(v);
  v.point = point3(a.f64s(3), 0);
  a.f64s(3);
  a.u8();
}

void read_section_plane(Archive& a, V& v, const std::string&, std::uint64_t) {
  a.preamble();
  v.kind = "sectionplane";
  a.draw(v);
  // A component of a unit normal cannot exceed 1 in magnitude, apart from rounding. A larger value
  // means that an object comes before the plane, so it is consumed first; the peek leaves the
  // cursor in place.
  if (std::fabs(a.peek_f64()) > 1.0001) a.object();
  v.plane = a.f64s(4);
  // Both names are optional and are read only when a string marker stands at the cursor.
  if (a.marker_at(a.pos)) {
    v.x().name = a.utf16();
    v.x().secondary_name = a.utf16();
  }
}

void read_font(Archive& a, V&, const std::string&, std::uint64_t) {
  // The flag byte is followed by one byte per set bit, as in an entity preamble.
  a.preamble();
  a.utf16();
  a.skip(15);
}

void read_dimension(Archive& a, V& v, const std::string&, std::uint64_t) {
  a.preamble();
  v.kind = "dimension";
  a.draw(v);
  v.x().text = a.utf16();
  a.object("CSkFont");
  // Writers of version 18 and later put two more bytes before each of the last two blocks.
  std::uint64_t extra = a.version >= 18 ? 2 : 0;
  a.skip(37);
  a.entity_ref();
  // Version 17 skips 42 and later 82 bytes here; version 18 skips 44 and 84.
  a.skip(42 + extra);
  a.entity_ref();
  a.skip(82 + extra);
}

void read_text(Archive& a, V& v, const std::string&, std::uint64_t) {
  a.preamble();
  v.kind = "text";
  a.draw(v);
  a.object("CSkFont");
  ByteView b = a.bytes;
  std::uint64_t limit = std::min<std::uint64_t>(a.pos + kTextWindow, b.size());
  std::optional<std::uint64_t> found;
  // The delimiter spans 14 bytes: 4 fixed, 2 that may hold anything, and 8 fixed. The bound keeps
  // a whole match inside the window and the buffer.
  for (std::uint64_t k = 0; a.pos + k + 14 <= limit; ++k) {
    std::uint64_t q = a.pos + k;
    if (bytes_at(b, q, std::string_view("\x01\0\0\0", 4)) &&
        bytes_at(b, q + 6, std::string_view("\x03\0\0\0\x01\xFF\xFE\xFF", 8))) {
      found = k;
      break;
    }
  }
  if (!found) throw std::runtime_error("text delimiter not found");
  // The last three delimiter bytes, FF FE FF, are the marker of the text string itself. Skipping
  // 11 of the 14 leaves the cursor on that marker for utf16.
  a.skip(*found + 11);
  v.x().text = a.utf16();
  a.skip(5);
  // Steps over a run of long-form references, each 0x7FFF plus a 32-bit slot with its high bit
  // clear. Anything else stays for the next reader.
  while (a.remaining() >= 6 && b[a.pos] == 0xFF && b[a.pos + 1] == 0x7F &&
         (b.u32(a.pos + 2) & 0x80000000u) == 0) {
    a.pos += 6;
  }
}

void read_definition(Archive& a, V& v, const std::string&, std::uint64_t) {
  a.preamble();
  v.kind = "definition";
  a.skip(a.version <= 16 ? 20 : 22);
  std::uint32_t layers = a.u32();
  if (layers > kMaxDefLayers) throw std::runtime_error("implausible def layers");
  // Zero words may stand between layers and are passed over, so that each object call starts on a
  // real tag.
  for (std::uint32_t k = 0; k < layers; ++k) {
    while (a.remaining() >= 2 && a.peek_u16() == 0) a.pos += 2;
    a.object("CLayer");
  }
  if (a.u16() == 0x7FFF) a.u32();

  std::optional<std::uint32_t> found;
  // A successful search has already moved the cursor past the count. Only when it fails is the
  // plain layout read, where one 32-bit value precedes the count.
  if (a.version >= 20) found = retry_count_after_v20_filler(a, a.pos, kMaxDefEntities, &a);
  std::uint32_t count;
  if (found) {
    count = *found;
  } else {
    a.u32();
    count = a.u32();
  }
  // The retry starts at the count just read, hence the 4 bytes back. If it finds nothing, a zero
  // count stands and gives an empty list, while an oversized one throws.
  if (count < 1 || count > kMaxDefEntities) {
    if (auto retry = retry_count_after_v20_filler(a, a.pos - 4, kMaxDefEntities, &a)) count = *retry;
    if (count > kMaxDefEntities) throw std::runtime_error("implausible def entities");
  }
  v.x().children = a.entity_list(count, false);

  std::uint64_t rel_pos = a.pos;
  std::uint32_t relationships = a.u32();
  if (relationships > kMaxRelationships) {
    auto retry = retry_count_after_v20_filler(a, rel_pos, kMaxRelationships, &a);
    if (!retry || *retry > kMaxRelationships) throw std::runtime_error("definition list misaligned");
    relationships = *retry;
  }
  for (std::uint32_t k = 0; k < relationships; ++k) a.object("CRelationship");

  std::uint64_t p = a.pos;
  a.u16();
  // Normally 2 bytes and a 16-byte GUID put the name's marker at p + 18. If it is found later, the
  // GUID is taken as the 16 bytes before it: a marker at p + 20 starts the GUID at p + 4.
  if (!a.marker_at(p + 18)) {
    for (std::uint64_t o = 19; o <= 22; ++o) {
      if (a.marker_at(p + o)) {
        a.pos = p + o - 16;
        break;
      }
    }
  }
  v.x().guid = hex_upper(a.take(16));
  v.x().name = a.utf16();
  a.utf16();
  a.utf16();
  a.u32();

  ByteView b = a.bytes;
  auto thumbnail_slot = a.class_slot_of("CThumbnail");
  std::optional<std::uint64_t> at;
  for (std::uint64_t k = 0; k < kThumbnailWindow; ++k) {
    std::uint64_t q = a.pos + k;
    // Needing 26 bytes keeps the fixed indexes and the name comparison below within the buffer.
    if (q > b.size() || b.size() - q < 26) break;
    bool record = b[q] == 0xFF && b[q + 1] == 0xFF && b[q + 4] == 0x0A && b[q + 5] == 0x00 &&
                  bytes_at(b, q + 6, "CThumbnail");
    if (record || (thumbnail_slot && is_class_ref(b, q, *thumbnail_slot))) {
      at = k;
      break;
    }
  }
  if (!at) throw std::runtime_error("definition thumbnail not found");
  std::uint64_t q = a.pos + *at;
  // The flag byte lies 9 bytes before the thumbnail. The test ensures that it comes after the
  // fields already read; with a gap of exactly 9 it is the byte at the cursor.
  if (*at > 8) {
    std::uint8_t flags = b[q - 9];
    v.x().def_flag0 = (flags & 1) != 0;
    v.x().def_flag1 = (flags & 2) != 0;
  }
  a.pos = q;
  a.object("CThumbnail");
}

void read_instance(Archive& a, V& v, const std::string& class_name, std::uint64_t) {
  v.attrs_slot = a.preamble();
  v.kind = "instance";
  a.draw(v);
  v.ref_slot = a.object("CComponentDefinition").slot;
  v.x().transform = a.f64s(13);
  v.x().name = a.utf16();
  auto schema = a.class_schemas.find(class_name);
  std::optional<std::int32_t> known;
  if (schema != a.class_schemas.end()) known = schema->second;
  bool guid = legacy_instance_has_guid(class_name, known);
  if (guid && class_name == "CGroup") {
    // A group is written through the instance serializer, whose schema decides the GUID.
    auto instance = a.class_schemas.find("CComponentInstance");
    auto instance_schema = instance != a.class_schemas.end() ? std::optional(instance->second)
                                                             : a.mapped_instance_schema;
    // Both schemas must allow the GUID: a group of schema 1 has one by its own rule, but not if
    // the instance schema is 4. The schema met in the stream takes precedence over the mapped one.
    if (instance_schema && *instance_schema < 5) guid = false;
  }
  if (guid) a.skip(16);
}

const std::unordered_map<std::string_view, Reader>& dispatch() {
  static const std::unordered_map<std::string_view, Reader> table{
      {"CVertex", read_vertex},
      {"CEdge", read_edge},
      {"CCurve", read_curve},
      {"CArcCurve", read_arc_curve},
      {"CEdgeUse", read_edge_use},
      {"CLoop", read_loop},
      {"CFace", read_face},
      {"CFaceTextureCoords", read_face_texture_coords},
      {"CAttributeContainer", read_attribute_container},
      {"CAttributeNamed", read_attribute_named},
      {"CLayer", read_layer},
      {"CMaterial", read_material},
      {"CDib", read_dib},
      {"CCamera", read_camera},
      {"CThumbnail", read_thumbnail},
      {"CImage", read_image},
      {"CRelationship", read_relationship},
      {"CConstructionLine", read_construction_line},
      {"CConstructionPoint", read_construction_point},
      {"CSectionPlane", read_section_plane},
      {"CSkFont", read_font},
      {"CDimensionLinear", read_dimension},
      {"CText", read_text},
      {"CComponentDefinition", read_definition},
      {"CComponentInstance", read_instance},
      {"CGroup", read_instance},
  };
  return table;
}

}  // namespace

VPtr Archive::read(const std::string& class_name, std::uint64_t slot) {
  auto it = dispatch().find(class_name);
  // Without a reader the extent of the record is unknown, so the stream cannot be followed
  // further.
  if (it == dispatch().end()) throw std::runtime_error("no legacy reader for " + class_name);
  auto v = std::make_shared<V>();
  it->second(*this, *v, class_name, slot);
  return v;
}

std::optional<std::uint64_t> Archive::preamble() {
  auto container = object("CAttributeContainer");
  if (has_flag_byte) {
    std::uint8_t f = u8();
    // Each set bit stands for one extra byte: a flag byte of 0x05 skips two.
    for (int bit = 0; bit < 8; ++bit) {
      if (f & (1u << bit)) skip(1);
    }
  }
  if (container.class_name.empty()) return std::nullopt;
  return container.slot;
}

void Archive::draw(V& v) {
  std::uint64_t a = take(8).varint(0, 8);
  // Bits 0 to 15 hold the material and bits 16 to 23 the hidden value, so 0x10025 means material
  // 0x25 and hidden 1.
  v.draw_material = static_cast<std::uint32_t>(a & 0xFFFF);
  v.hidden = static_cast<std::uint32_t>((a >> 16) & 0xFF);
  v.draw_byte5 = static_cast<std::uint32_t>((a >> 40) & 0xFF);
  v.draw_byte6 = static_cast<std::uint32_t>((a >> 48) & 0xFF);
  std::uint16_t t = peek_u16();
  auto layer_class = class_slot_of("CLayer");
  // The tag is only peeked at above because a layer written in place must be read by object, which
  // needs the tag still unread.
  if (layer_class && t == (*layer_class | 0x8000)) {
    object("CLayer");
    v.layer_ref = 0;
    return;
  }
  pos += 2;
  if (t != 0x7FFF) {
    v.layer_ref = t;
    return;
  }
  if (u32() & 0x80000000u) throw std::runtime_error("drawbase layer: unexpected class");
  v.layer_ref = 0;
}

std::uint64_t Archive::entity_ref() {
  std::uint16_t w = u16();
  if (w == 0) return 0;
  if (w == 0x7FFF) {
    std::uint32_t v = u32();
    if (v & 0x80000000u) throw std::runtime_error("entity ref is a new object");
    return v;
  }
  if (w & 0x8000) throw std::runtime_error("entity ref is a new object");
  return w;
}

std::vector<ObjectRef> Archive::entity_list(std::uint64_t count, bool lenient) {
  // Each list gets its own depth entry, and Pop removes it on a throw too, so a nested
  // definition's list leaves the outer list's entry alone.
  list_depth.push_back(0);
  struct Pop {
    std::vector<std::int32_t>& d;
    ~Pop() { d.pop_back(); }
  } pop{list_depth};
  std::vector<ObjectRef> out;
  while (out.size() < count) {
    std::uint64_t p = pos;
    bool end_checked = false;
    if (!lenient && list_depth.back() >= 1) {
      end_checked = true;
      // Recognises the tail of a definition with no relationships: a zero 32-bit count, 2 bytes
      // and a 16-byte GUID put the name's marker at p + 22. This lets a list end before its stated
      // count. The size test comes first so the subtraction cannot wrap.
      if (bytes.size() >= 25 && p <= bytes.size() - 25 && bytes.u32(p) == 0 &&
          marker_at(p + 22)) {
        break;
      }
    }
    try {
      out.push_back(object());
    } catch (const std::bad_alloc&) {
      throw;  // out of memory is the command's to report
    } catch (const std::exception&) {
      // A tolerated failure rewinds to the start of the entity that failed and returns those read
      // so far, so the result may be shorter than count. A strict list tolerates it only if the
      // end check was made on this turn.
      if (!lenient && !end_checked) throw;
      pos = p;
      break;
    }
  }
  return out;
}

std::optional<std::uint32_t> retry_count_after_v20_filler(R& r, std::uint64_t start,
                                                          std::uint32_t max,
                                                          const Archive* archive) {
  ByteView b = r.bytes;
  std::optional<std::uint64_t> marker;
  // Only 12 start positions are tried, and i + 4 <= size also guarantees that the byte after the
  // marker can be read below.
  for (std::uint64_t i = start; i < start + 12 && i + 4 <= b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xFE && b[i + 2] == 0xFF) {
      marker = i;
      break;
    }
  }
  if (!marker || b[*marker + 3] != 0) return std::nullopt;
  // With the marker at 100, counts are tried at 105, 109 and so on up to 133. The cursor moves
  // only on success, so a caller that gets nullopt continues from where it was.
  for (std::uint64_t o : {1, 5, 9, 13, 17, 21, 25, 29}) {
    std::uint64_t at = *marker + 4 + o;
    if (at + 4 > b.size()) return std::nullopt;
    std::uint32_t c = b.u32(at);
    if (c < 1 || c > max || b.size() - (at + 4) < 2) continue;
    std::uint16_t w = b.u16(at + 4);
    // A count is believed only if the next word could start an object: null, a long reference, a
    // new class, a known class, or a slot below next_slot. The last two need the archive.
    bool plausible = w == 0 || w == 0x7FFF || w == 0xFFFF;
    if (!plausible && (w & 0x8000)) plausible = archive && archive->is_class_slot(w & 0x7FFF);
    if (!plausible && !(w & 0x8000)) plausible = archive && w < archive->next_slot;
    if (plausible) {
      r.pos = at + 4;
      return c;
    }
  }
  return std::nullopt;
}

bool legacy_instance_has_guid(const std::string& class_name, std::optional<std::int32_t> schema) {
  // An unknown schema is taken to include the GUID.
  if (!schema) return true;
  if (class_name == "CGroup") return *schema >= 1;
  return *schema >= 5;
}

}  // namespace quorvel::legacy
