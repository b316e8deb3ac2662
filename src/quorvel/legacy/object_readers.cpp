/*
 * Decodes the objects of a legacy archive, with one reader function for each layout. Archive::read
 * picks the reader by class name and lets it fill a new LegacyObject; readers ask the archive for
 * nested objects, so definitions, faces and loops are read depth first. All of them move the one
 * shared cursor, and records carry no overall length here, so a reader must consume each field in
 * file order, including those it drops, or everything after it is misread. Layout doubts are
 * settled by peeking at tags and string markers, and a mismatch throws std::runtime_error.
 */
#include "quorvel/legacy/object_readers.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "quorvel/base/text.hpp"
#include "quorvel/legacy/appearance_readers.hpp"

namespace quorvel::legacy {

namespace {

// Upper bounds for counts taken from the file. A larger count is treated as a sign of a misaligned
// read and refused before its loop starts; for relationships a retry may come first.
constexpr std::uint32_t kMaxLoops = 10000;
constexpr std::uint32_t kMaxDefLayers = 10000;
constexpr std::uint32_t kMaxDefEntities = 5000000;
constexpr std::uint32_t kMaxRelationships = 100000;
constexpr std::uint32_t kMaxDimensionPath = 1000;
constexpr std::uint32_t kMaxNestedDefinitions = 100000;

// Testing pos against the size first keeps the unsigned subtraction from wrapping when pos lies
// past the end.
bool bytes_at(ByteView b, std::uint64_t pos, std::string_view pattern) {
  return pos <= b.size() && b.size() - pos >= pattern.size() &&
         std::memcmp(b.data() + pos, pattern.data(), pattern.size()) == 0;
}

// take(16) gives exactly 16 bytes or throws.
std::array<std::uint8_t, 16> guid_bytes(ByteView bytes) {
  std::array<std::uint8_t, 16> out{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
  return out;
}

// The caller must have read at least first + 3 values: point3(d, 3) takes d[3], d[4] and d[5].
Point3 point3(const std::vector<double>& v, std::size_t first) {
  return {v[first], v[first + 1], v[first + 2]};
}

// Reads one parent-loop reference of an edge use as a file slot number (0 for null).
std::uint64_t parent_ref(Archive& archive) {
  // A slot below 0x7FFF is the word itself; 0x7FFF announces a 32-bit slot. The word 5 gives 5,
  // while 0x7FFF followed by 0x00009000 gives 36864. A set top bit in either form marks a new
  // object, which a parent cannot be, as it is already being read.
  std::uint16_t w = archive.u16();
  if (w == 0x7FFF) {
    std::uint32_t slot = archive.u32();
    if (slot & 0x80000000u) throw std::runtime_error("edge-use parent is a new object");
    return slot;
  }
  if (w == 0xFFFF || (w & 0x8000)) throw std::runtime_error("edge-use parent is a new object");
  return w;
}

using Reader = void (*)(Archive&, LegacyObject&, const std::string&, std::uint64_t);

// The class name and slot stay unnamed in readers that don't need them; they are there so that one
// table can hold every reader.
void read_vertex(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t) {
  archive.preamble();
  out.kind = "vertex";
  out.point = point3(archive.f64s(3), 0);
}

void read_edge(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t) {
  archive.preamble();
  out.kind = "edge";
  archive.draw(out);
  // Only the slots are kept; the positions are looked up when the geometry is filled.
  out.vertex_start = archive.object("CVertex").slot;
  out.vertex_end = archive.object("CVertex").slot;
  // One more object follows the vertices and has to be consumed, though nothing of it is kept on
  // the edge.
  archive.object();
}

void read_curve(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t) {
  archive.preamble();
  out.kind = "curve";
  // The curve's own fields are stepped over only to reach the end of its record.
  archive.skip(1);
  archive.u32();
}

void read_arc_curve(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t) {
  archive.preamble();
  out.kind = "curve";
  archive.skip(5);
  archive.f64s(14);
}

void read_edge_use(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t) {
  archive.preamble();
  out.kind = "edgeuse";
  out.edge_slot = archive.object("CEdge").slot;
  out.reversed = archive.u8() != 0;
  // Remembered so that a refused parent leaves the cursor on the reference itself and not behind
  // it.
  std::uint64_t start = archive.pos;
  std::uint64_t m = parent_ref(archive);
  // An edge use has to name a parent the archive accepts; null is refused too. This catches a
  // misaligned read early, inside the loop where it happened.
  if (m == 0 || !archive.accept_parent(m)) {
    archive.pos = start;
    throw std::runtime_error("edge-use parent mismatch");
  }
}

void read_loop(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t slot) {
  // Puts the previous loop slot back on every way out, a throw included, so a loop read within
  // another one doesn't disturb the outer loop.
  struct Restore {
    Archive& archive;
    std::uint64_t saved;
    ~Restore() { archive.current_loop_slot = saved; }
  } restore{archive, archive.current_loop_slot};
  // Has to be set before the edge uses are read, since each of them has its parent reference
  // checked during that read.
  archive.current_loop_slot = slot;
  archive.preamble();
  archive.skip(2);
  out.kind = "loop";
  // Edge uses have no count: they run until a zero word, which is only peeked at here and consumed
  // after the loop.
  while (archive.remaining() >= 2 && archive.peek_u16() != 0) {
    auto use = archive.object("CEdgeUse");
    if (use.value) out.edge_uses.push_back(std::move(use.value));
  }
  archive.u16();
}

void read_face(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t) {
  out.attrs_slot = archive.preamble();
  out.kind = "face";
  archive.draw(out);
  out.plane = archive.f64s(4);
  std::uint32_t count = archive.u32();
  if (count > kMaxLoops) throw std::runtime_error("implausible loop count");
  for (std::uint32_t k = 0; k < count; ++k) {
    auto loop = archive.object("CLoop");
    // Null loops count towards the file's total but are not stored, so users of the face's loops
    // needn't test for null.
    if (loop.value) out.loops.push_back(std::move(loop.value));
  }
  // The back material comes after the loops, apart from the front one, which draw() has already
  // taken from the drawing header.
  out.back_material = archive.u16();
}

void read_face_texture_coords(Archive& archive, LegacyObject& out, const std::string&,
                              std::uint64_t) {
  archive.preamble();
  out.kind = "ftc";
  archive.u32();
  // Two groups of twelve doubles, front then back. The first nine of each are kept, indexes 0 to 8
  // and 12 to 20; 9 to 11 and 21 to 23 are dropped.
  auto uv = archive.f64s(24);
  out.detail().front_uv.assign(uv.begin(), uv.begin() + 9);
  out.detail().back_uv.assign(uv.begin() + 12, uv.begin() + 21);
  for (int list = 0; list < 2; ++list) {
    // The product is formed in 64 bits: a count of 0x10000000 gives 8589934592 bytes, where 32
    // bits would wrap to 0 and skip nothing.
    archive.skip(std::uint64_t{archive.u32()} * 32);  // groups of four doubles, dropped
  }
  std::uint32_t fa = archive.u32();
  std::uint32_t fb = archive.u32();
  out.detail().front_uv_flag = (fa & 2) != 0;
  out.detail().back_uv_flag = (fb & 2) != 0;
}

// Groups and images are written through the instance serializer: its schema, not their own,
// decides whether a GUID follows the name.
bool instance_serializer_writes_guid(const Archive& archive) {
  auto schema = archive.schema_of("CComponentInstance");
  return legacy_instance_has_guid("CComponentInstance", schema);
}

void read_image(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t) {
  archive.preamble();
  out.kind = "image";
  archive.draw(out);
  out.ref_slot = archive.object().slot;
  // An image stores twelve doubles here, an instance thirteen; taking the wrong number would shift
  // all that follows.
  out.detail().transform = archive.f64s(12);
  archive.f64();
  archive.utf16();
  if (instance_serializer_writes_guid(archive)) out.detail().guid = guid_bytes(archive.take(16));
}

void read_relationship(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t) {
  archive.preamble();
  out.kind = "relationship";
  // Both ends must refer to objects already read. They are consumed and not kept.
  archive.entity_ref();
  archive.entity_ref();
}

void read_construction_line(Archive& archive, LegacyObject& out, const std::string&,
                            std::uint64_t) {
  archive.preamble();
  out.kind = "constructionline";
  archive.draw(out);
  // Point, direction and two parameters along the line, in that order.
  auto d = archive.f64s(8);
  out.point = point3(d, 0);
  out.detail().direction = point3(d, 3);
  // With point (1, 0, 0) and direction (0, 0, 1), a parameter of 5 gives (1, 0, 5). The direction
  // is used as stored, so the parameter counts in its lengths.
  auto along = [&](double t) {
    return Point3{std::fma(t, out.detail().direction[0], out.point[0]),
                  std::fma(t, out.detail().direction[1], out.point[1]),
                  std::fma(t, out.detail().direction[2], out.point[2])};
  };
  // A magnitude of 1e20 or more stands for a side without an end, and a NaN fails the test as
  // well; that end then stays unset.
  if (std::fabs(d[6]) < 1e20) out.detail().line_start = along(d[6]);
  if (std::fabs(d[7]) < 1e20) out.detail().line_end = along(d[7]);
  archive.u32();  // one trailing word from every writer; what follows may be anything, even zeros
}

void read_construction_point(Archive& archive, LegacyObject& out, const std::string&,
                             std::uint64_t) {
  archive.preamble();
  out.kind = "constructionpoint";
  archive.draw(out);
  out.point = point3(archive.f64s(3), 0);
  // Three more doubles and a byte belong to the record and are dropped.
  archive.f64s(3);
  archive.u8();
}

void read_section_plane(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t) {
  archive.preamble();
  out.kind = "sectionplane";
  archive.draw(out);
  // A plane opens with a component of its unit normal, which can't exceed 1 beyond rounding. A
  // larger value means these bytes are an object tag, so that object is consumed before the plane.
  if (std::fabs(archive.peek_f64()) > 1.0001) archive.object();
  out.plane = archive.f64s(4);
  // The two names are optional as a pair; without a string marker here both stay empty.
  if (archive.marker_at(archive.pos)) {
    out.detail().name = archive.utf16();
    out.detail().secondary_name = archive.utf16();
  }
}

void read_font(Archive& archive, LegacyObject&, const std::string&, std::uint64_t) {
  // The flag byte is followed by one byte per set bit, as in an entity preamble.
  archive.preamble();
  archive.utf16();
  archive.skip(15);
}

// One end of a linear dimension: where it sits and up to two entities it sticks to, each
// with the instance path down to it. Entities and path steps are objects, new when first met.
void dimension_end(Archive& archive) {
  archive.skip(32);  // kind, a word, the point
  archive.object();
  archive.object();
  // Each path has its own step count, so an end without attachments still takes up two counts.
  for (int path = 0; path < 2; ++path) {
    std::uint32_t steps = archive.u32();
    if (steps > kMaxDimensionPath) {
      throw std::runtime_error("dimension end: a path of " + std::to_string(steps) +
                               " steps, at most " + std::to_string(kMaxDimensionPath) +
                               " expected");
    }
    for (std::uint32_t k = 0; k < steps; ++k) archive.object();
  }
}

// What every dimension starts with: its drawing header, its text and its font.
void read_dimension_head(Archive& archive, LegacyObject& out) {
  archive.preamble();
  out.kind = "dimension";
  archive.draw(out);
  // The text comes before the font here, whereas read_text meets its font first and its string
  // near the end.
  out.detail().text = archive.utf16();
  archive.object("CSkFont");
  archive.skip(5);
}

void read_dimension(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t) {
  read_dimension_head(archive, out);
  dimension_end(archive);
  dimension_end(archive);
  archive.skip(72);  // offset and direction vectors, then the text placement
}

void read_radial_dimension(Archive& archive, LegacyObject& out, const std::string&,
                           std::uint64_t) {
  read_dimension_head(archive, out);
  archive.object();  // the arc or circle measured
  archive.f64s(2);   // where the text sits
  archive.u8();
}

void read_text(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t) {
  archive.preamble();
  out.kind = "text";
  archive.draw(out);
  archive.object("CSkFont");
  archive.skip(16);
  dimension_end(archive);  // where the leader points, and what it sticks to
  archive.skip(63);        // placement vectors and display settings
  // The skips above check nothing themselves, so this marker is what shows that the cursor is
  // still aligned.
  if (!archive.marker_at(archive.pos)) {
    throw std::runtime_error("text: expected its string after the leader's end, found " +
                             archive.found_here());
  }
  out.detail().text = archive.utf16();
  archive.skip(5);
  ByteView b = archive.bytes;
  // Steps over any long references left after the text, six bytes each. FF 7F 10 80 00 00 refers
  // to slot 0x8010 and is skipped; FF 7F 10 80 00 80 has the top bit set, begins a new object and
  // is left for the next read.
  while (archive.remaining() >= 6 && b[archive.pos] == 0xFF && b[archive.pos + 1] == 0x7F &&
         (b.u32(archive.pos + 2) & 0x80000000u) == 0) {
    archive.pos += 6;
  }
}

// Bytes between a definition's strings and its thumbnail: behaviour settings, the last of
// them the flags byte nine bytes before the end. Schema 4 of the behaviour (the writers of
// versions 5 and 6) is four bytes shorter; writers with an entity flag byte add one.
std::uint64_t definition_trailer(const Archive& archive) {
  auto behaviour = archive.schema_of("CComponentBehavior");
  // An unknown behaviour schema counts as a newer one, giving 42 bytes, or 43 with the flag byte.
  std::uint64_t length = behaviour && *behaviour < 5 ? 38 : 42;
  return archive.has_flag_byte ? length + 1 : length;
}

void read_definition(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t) {
  out.attrs_slot = archive.preamble();
  out.kind = "definition";
  // Drawing and behaviour words that nothing reads, then the entities as the model holds its
  // own: layers, the current layer, nested definitions, entities, relationships.
  archive.skip(archive.version <= 16 ? 20 : 22);
  std::uint32_t layers = archive.u32();
  if (layers > kMaxDefLayers) throw std::runtime_error("implausible def layers");
  // Zero words ahead of a layer are stepped over first, since one read as an object would be null
  // and use up one of the counted layers.
  for (std::uint32_t k = 0; k < layers; ++k) {
    while (archive.remaining() >= 2 && archive.peek_u16() == 0) archive.pos += 2;
    archive.object("CLayer");
  }
  archive.object_of("CLayer");
  // Once a folder has been read here, both searches for a count behind filler are left out and the
  // plain layout is read.
  const bool folder_read = skip_empty_root_layer_folder(archive);

  std::optional<std::uint32_t> found;
  if (archive.version >= 20 && !folder_read)
    found = retry_count_after_v20_filler(archive, archive.pos, kMaxDefEntities, &archive);
  std::uint32_t count;
  // A count found behind the filler is the entity count itself, and the cursor already stands
  // after it, so no nested definitions are read on this path.
  if (found) {
    count = *found;
  } else {
    std::uint32_t nested = archive.u32();
    if (nested > kMaxNestedDefinitions) {
      throw std::runtime_error("implausible nested definition count " + std::to_string(nested));
    }
    // Nested definitions are consumed in place; the outer definition keeps no list of them.
    for (std::uint32_t k = 0; k < nested; ++k) archive.object_of("CComponentDefinition");
    count = archive.u32();
  }
  // A zero may belong to the filler instead of being the count, so the search starts again at the
  // zero's own first byte. If it finds nothing, the cursor hasn't moved and the definition has no
  // entities.
  if (archive.version >= 20 && !folder_read && count < 1) {
    if (auto retry =
            retry_count_after_v20_filler(archive, archive.pos - 4, kMaxDefEntities, &archive))
      count = *retry;
  }
  if (count > kMaxDefEntities) throw std::runtime_error("implausible def entities");
  out.detail().children = archive.entity_list(count, true);

  // Kept for two uses: the retry starts at the count's first byte, and a failure puts the cursor
  // back there.
  std::uint64_t rel_pos = archive.pos;
  std::uint32_t relationships = archive.u32();
  if (relationships > kMaxRelationships) {
    std::optional<std::uint32_t> retry;
    if (archive.version >= 20)
      retry = retry_count_after_v20_filler(archive, rel_pos, kMaxRelationships, &archive);
    if (!retry || *retry > kMaxRelationships) {
      archive.pos = rel_pos;
      throw std::runtime_error("definition list misaligned: relationship count " +
                               std::to_string(relationships) + " after " +
                               std::to_string(out.detail().children.size()) + " entities");
    }
    relationships = *retry;
  }
  for (std::uint32_t k = 0; k < relationships; ++k) archive.object("CRelationship");

  // The active section plane: one of the definition's own entities, so a reference, in the
  // long form once the file's slots pass 0x7FFE.
  if (!archive.at_back_reference()) {
    throw std::runtime_error(
        "definition: expected a reference to its active section plane, found " +
        archive.found_here());
  }
  // Consumed for alignment only; which plane is active is not recorded.
  archive.object_of("CSectionPlane");
  out.detail().guid = guid_bytes(archive.take(16));
  if (!archive.marker_at(archive.pos)) {
    throw std::runtime_error("definition: expected its name after its GUID, found " +
                             archive.found_here());
  }
  out.detail().name = archive.utf16();
  out.detail().text = archive.utf16();  // the description
  // A third string and a word follow the description and are dropped.
  archive.utf16();
  archive.u32();

  ByteView trailer = archive.take(definition_trailer(archive));
  // Counted from the end, so the flags byte is found in every trailer length: index 29 of 38
  // bytes, 33 of 42 and 34 of 43.
  std::uint8_t flags = trailer[trailer.size() - 9];
  out.detail().def_flag0 = (flags & 1) != 0;
  out.detail().def_flag1 = (flags & 2) != 0;
  ByteView b = archive.bytes;
  std::uint64_t q = archive.pos;
  auto thumbnail_slot = archive.class_slot_of("CThumbnail");
  // A thumbnail opens either with its full class record, six bytes and then the ten letters of the
  // name, hence 16, or with a reference to the class. Looking without consuming confirms the
  // trailer length before object_of reads the same bytes.
  bool record = b.size() - q >= 16 && b[q] == 0xFF && b[q + 1] == 0xFF &&
                b[q + 4] == 0x0A && b[q + 5] == 0x00 && bytes_at(b, q + 6, "CThumbnail");
  if (!record && !(thumbnail_slot && is_class_ref(b, q, *thumbnail_slot))) {
    throw std::runtime_error("definition thumbnail expected after a " +
                             std::to_string(trailer.size()) + "-byte trailer, found " +
                             hex_upper(b.sub(q, std::min<std::uint64_t>(2, b.size() - q))));
  }
  archive.object_of("CThumbnail");
}

void read_instance(Archive& archive, LegacyObject& out, const std::string& class_name,
                   std::uint64_t) {
  out.attrs_slot = archive.preamble();
  out.kind = "instance";
  archive.draw(out);
  out.ref_slot = archive.object_of("CComponentDefinition").slot;
  out.detail().transform = archive.f64s(13);
  out.detail().name = archive.utf16();
  auto schema = archive.class_schemas.find(class_name);
  std::optional<std::int32_t> known;
  if (schema != archive.class_schemas.end()) known = schema->second;
  bool guid = legacy_instance_has_guid(class_name, known);
  // A group needs both tests to pass: with group schema 1 but instance schema 4 there is no GUID
  // to skip.
  if (guid && class_name == "CGroup") guid = instance_serializer_writes_guid(archive);
  if (guid) archive.skip(16);
}

const std::unordered_map<std::string_view, Reader>& dispatch() {
  // Built on the first call and then reused. The keys are views of string literals, which live as
  // long as the program.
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
      {"CDimensionRadial", read_radial_dimension},
      {"CText", read_text},
      {"CComponentDefinition", read_definition},
      {"CComponentInstance", read_instance},
      {"CGroup", read_instance},
  };
  return table;
}

}  // namespace

LegacyObjectPtr Archive::read(const std::string& class_name, std::uint64_t slot) {
  auto it = dispatch().find(class_name);
  // Without a reader the object's end can't be known, so reading can't go on past it.
  if (it == dispatch().end()) throw std::runtime_error("no legacy reader for " + class_name);
  auto value = std::make_shared<LegacyObject>();
  it->second(*this, *value, class_name, slot);
  return value;
}

// Gives the attribute container's slot, or nothing when the reference was null. Readers that keep
// no attributes still have to call it to get past these bytes.
std::optional<std::uint64_t> Archive::preamble() {
  auto container = object("CAttributeContainer");
  if (has_flag_byte) {
    std::uint8_t f = u8();
    // Each set bit brings one extra byte: a flag byte of 0x05 skips two.
    for (int bit = 0; bit < 8; ++bit) {
      if (f & (1u << bit)) skip(1);
    }
  }
  if (container.class_name.empty()) return std::nullopt;
  return container.slot;
}

void Archive::draw(LegacyObject& out) {
  // Bits 0 to 15 are the material, 16 to 23 the hidden byte, 40 to 47 and 48 to 55 the two further
  // bytes; the rest is dropped. The word 0x0001000000010007 gives material 7, hidden 1, draw_byte5
  // 0 and draw_byte6 1.
  std::uint64_t word = take(8).varint(0, 8);
  out.draw_material = static_cast<std::uint32_t>(word & 0xFFFF);
  out.hidden = static_cast<std::uint32_t>((word >> 16) & 0xFF);
  out.draw_byte5 = static_cast<std::uint32_t>((word >> 40) & 0xFF);
  out.draw_byte6 = static_cast<std::uint32_t>((word >> 48) & 0xFF);
  // Only peeked at, because a layer written in full here must have its tag read by object()
  // itself. In the other cases the tag is stepped over below.
  std::uint16_t t = peek_u16();
  auto layer_class = class_slot_of("CLayer");
  if (layer_class && t == (*layer_class | 0x8000)) {
    object("CLayer");
    out.layer_ref = 0;
    return;
  }
  pos += 2;
  if (t != 0x7FFF) {
    out.layer_ref = t;
    return;
  }
  if (u32() & 0x80000000u) throw std::runtime_error("drawbase layer: unexpected class");
  out.layer_ref = 0;
}

std::uint64_t Archive::entity_ref() {
  // Encoded like an edge use's parent, with 0 for null, which is allowed here.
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

std::vector<ObjectRef> Archive::entity_list(std::uint64_t count, bool ends_at_definition_tail) {
  // Lists nest through definitions, so each has its own gap counter on top of the stack; Pop
  // removes it even when a read throws.
  list_gaps.push_back(0);
  struct Pop {
    std::vector<std::int32_t>& gaps;
    ~Pop() { gaps.pop_back(); }
  } pop{list_gaps};
  std::vector<ObjectRef> out;
  while (out.size() < count) {
    // The tail is 25 bytes: a zero relationship count (4), a short section plane reference (2),
    // the GUID (16) and the name's string marker (3), hence the marker test at p + 22. It is tried
    // only after a gap, so an ordinary list is read to its full count.
    std::uint64_t p = pos;
    // A list whose slots skipped past reserved numbers counted those too; its definition's
    // tail (no relationships, then the GUID before the name) ends it before the count.
    if (ends_at_definition_tail && list_gaps.back() >= 1 && bytes.size() >= 25 &&
        p <= bytes.size() - 25 && bytes.u32(p) == 0 && marker_at(p + 22)) {
      warnings.push_back("entity list ends at its definition's tail at " + hex_offset(offset()) +
                         " after " + std::to_string(out.size()) + " of " +
                         std::to_string(count) + " entities");
      break;
    }
    out.push_back(object());
  }
  return out;
}

std::optional<std::uint32_t> retry_count_after_v20_filler(ArchiveCursor& cursor,
                                                          std::uint64_t start, std::uint32_t max,
                                                          const Archive* archive) {
  ByteView b = cursor.bytes;
  std::optional<std::uint64_t> marker;
  // The marker must begin within twelve bytes of start, and the i + 4 bound keeps the length byte
  // after it readable.
  for (std::uint64_t i = start; i < start + 12 && i + 4 <= b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xFE && b[i + 2] == 0xFF) {
      marker = i;
      break;
    }
  }
  // Only an empty string, with a length byte of 0, counts as filler.
  if (!marker || b[*marker + 3] != 0) return std::nullopt;
  // With the marker at 100, counts are tried at 105, 109 and so on up to 133, and the first
  // plausible one wins.
  for (std::uint64_t o : {1, 5, 9, 13, 17, 21, 25, 29}) {
    std::uint64_t at = *marker + 4 + o;
    if (at + 4 > b.size()) return std::nullopt;
    std::uint32_t c = b.u32(at);
    if (c < 1 || c > max || b.size() - (at + 4) < 2) continue;
    std::uint16_t w = b.u16(at + 4);
    // The word after a true count must be able to open an object: null, a long form, a class
    // record, a known class reference or a slot already given out. Without an archive the last two
    // can't be checked and are refused.
    bool plausible = w == 0 || w == 0x7FFF || w == 0xFFFF;
    if (!plausible && (w & 0x8000)) plausible = archive && archive->is_class_slot(w & 0x7FFF);
    if (!plausible && !(w & 0x8000)) plausible = archive && w < archive->next_slot;
    if (plausible) {
      // The cursor moves only on success, to just after the count; callers rely on it staying put
      // otherwise.
      cursor.pos = at + 4;
      return c;
    }
  }
  return std::nullopt;
}

bool legacy_instance_has_guid(const std::string& class_name, std::optional<std::int32_t> schema) {
  // An unknown schema is taken to have the GUID. Otherwise groups have it from schema 1 and other
  // classes from 5, so an instance of schema 4 has none.
  if (!schema) return true;
  if (class_name == "CGroup") return *schema >= 1;
  return *schema >= 5;
}

}  // namespace quorvel::legacy
