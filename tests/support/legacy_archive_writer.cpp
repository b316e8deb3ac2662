/*
 * Builds the bytes of synthetic object archives that tests feed to the reader. Callers append
 * records in file order to one growing buffer, and a shared slot counter numbers each class and
 * object as its tag goes out, so a slot returned by one call can be named by a later reference.
 * Nothing is buffered or reordered except a definition's entity count and a style's items, so the
 * order of calls is the order of the file. Attributes set for the next definition, instance or
 * face wait in the writer until that record takes and clears them. The free functions write larger
 * records through the same writer.
 */
#include "support/legacy_archive_writer.hpp"

#include <cstdio>
#include <cstring>

#include "support/skp_fixture.hpp"

namespace testing_support {

// Change a schema before the first record of its class: begin() writes the number once, while
// camera_tail() and the JPEG records look in the map on every call, so a later change makes
// lengths disagree with the class record.
LegacyArchiveWriter::LegacyArchiveWriter(int v, std::uint32_t first_slot)
    : version(v), next_slot(first_slot) {
  schemas["CComponentInstance"] = 6;  // instances of these schemas carry a GUID
  schemas["CGroup"] = 1;
  schemas["CCamera"] = 5;  // the 33-byte tail
  schemas["CDib"] = 3;     // JPEG records end with their quality
  schemas["CAttributeNamed"] = 1;  // dictionaries that end with a word
}

void LegacyArchiveWriter::u8(std::uint8_t v) { bytes.push_back(v); }
// Integers go out low byte first whatever the host: 0x7FFF becomes FF 7F.
void LegacyArchiveWriter::u16(std::uint16_t v) {
  for (int k = 0; k < 2; ++k) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
void LegacyArchiveWriter::u32(std::uint32_t v) {
  for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
void LegacyArchiveWriter::f64(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int k = 0; k < 8; ++k) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
}
void LegacyArchiveWriter::doubles(std::initializer_list<double> values) {
  for (double v : values) f64(v);
}
void LegacyArchiveWriter::append(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
void LegacyArchiveWriter::zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); }

// The length counts 16-bit units, one per char. 0xFF in the length byte announces a 16-bit length,
// so 254 chars still use the short form and 255 already need the long one.
void LegacyArchiveWriter::string(std::string_view text) {
  append({0xFF, 0xFE, 0xFF});
  if (text.size() < 0xFF) {
    u8(static_cast<std::uint8_t>(text.size()));
  } else {
    u8(0xFF);
    u16(static_cast<std::uint16_t>(text.size()));
  }
  for (char c : text) u16(static_cast<std::uint8_t>(c));
}

// A class takes a slot as well as its objects. From slot 40, the first CFace binds the class to 40
// and returns 41; the second writes 0x8028 (0x8000 | 40) and returns 42. A class absent from
// schemas is written with schema 0.
std::uint32_t LegacyArchiveWriter::begin(const std::string& class_name) {
  auto it = classes.find(class_name);
  if (it != classes.end()) return class_ref(it->second);
  u16(0xFFFF);
  auto schema = schemas.find(class_name);
  u16(schema == schemas.end() ? 0 : schema->second);
  u16(static_cast<std::uint16_t>(class_name.size()));
  for (char c : class_name) u8(static_cast<std::uint8_t>(c));
  classes[class_name] = next_slot++;
  return next_slot++;
}

// The returned slot is that of the new object, not of the class. The top bit tells a class
// reference from a back reference in both the short and the long form.
std::uint32_t LegacyArchiveWriter::class_ref(std::uint32_t class_slot) {
  if (class_slot < 0x7FFF) {
    u16(static_cast<std::uint16_t>(class_slot | 0x8000));
  } else {
    u16(0x7FFF);
    u32(class_slot | 0x80000000u);
  }
  return next_slot++;
}

void LegacyArchiveWriter::back(std::uint32_t slot) {
  // The short form stops at 0x7FFE because the word 0x7FFF itself announces a 32-bit slot. No slot
  // is consumed here, since the object already has one.
  if (slot < 0x7FFF) {
    u16(static_cast<std::uint16_t>(slot));
  } else {
    u16(0x7FFF);
    u32(slot);
  }
}

void LegacyArchiveWriter::null() { u16(0); }

// Writes nothing unless layer_folder_schema is set; from schema 3 on the record is one byte
// longer.
void LegacyArchiveWriter::root_layer_folder() {
  if (!layer_folder_schema) return;
  preamble();
  string("");
  zeros(*layer_folder_schema >= 3 ? 10 : 9);
}

void LegacyArchiveWriter::preamble() {
  null();
  if (version > 16) u8(0);
}

// The container and each dictionary inside it are objects, so they advance next_slot between the
// owner's slot and whatever the owner writes next. The zero word stands where another dictionary's
// tag would, ending the list.
void LegacyArchiveWriter::preamble_with(const std::function<void()>& body) {
  begin("CAttributeContainer");
  preamble();
  body();
  u16(0);
  if (version > 16) u8(0);
}

void LegacyArchiveWriter::dictionary(std::string_view name, const std::function<void()>& body) {
  begin("CAttributeNamed");
  preamble();
  zeros(4);
  string(name);
  if (body) body();
  // An empty key ends the entries, so body must not write one itself.
  string("");
  u32(0);
}

// Ten bytes in all: material at 0, hidden at 2, byte5 and byte6 at the offsets they are named for,
// layer at 8. Material and layer are raw words, so they can only hold slots in the short form.
void LegacyArchiveWriter::draw(std::uint16_t material, std::uint8_t hidden, std::uint16_t layer,
                               std::uint8_t byte5, std::uint8_t byte6) {
  u16(material);
  u8(hidden);
  u8(0);
  u8(0);
  u8(byte5);
  u8(byte6);
  u8(0);
  u16(layer);
}

std::uint32_t LegacyArchiveWriter::vertex(const Point& p) {
  std::uint32_t slot = begin("CVertex");
  preamble();
  doubles({p[0], p[1], p[2]});
  return slot;
}

std::uint32_t LegacyArchiveWriter::section_plane(std::string_view name) {
  std::uint32_t slot = begin("CSectionPlane");
  preamble();
  draw();
  doubles({0, 0, 1, -10});
  string(name);
  string("");
  return slot;
}

// A triangle written from slot 40 gives face 41, loop 43, first edge use 45, first edge 47 and
// vertices 49, 50 and 53, since five classes take slots on first use. The plane is written as 0,
// 0, 1, 0 whatever the points are.
std::uint32_t LegacyArchiveWriter::face(const std::vector<Point>& points, std::uint16_t material,
                                        std::uint16_t layer) {
  std::uint32_t slot = begin("CFace");
  if (face_attributes) {
    preamble_with(face_attributes);
    // Cleared after the call, since the function being run is this member itself; the next face
    // then gets a plain preamble.
    face_attributes = nullptr;
  } else {
    preamble();
  }
  draw(material, 0, layer);
  doubles({0, 0, 1, 0});
  u32(1);
  std::uint32_t loop = begin("CLoop");
  preamble();
  u16(0);
  // 0 marks a point not written yet. The first edge of a triangle writes two vertices, the second
  // refers back to one and writes one, and the last refers back to both.
  std::vector<std::uint32_t> vertices(points.size(), 0);
  auto vertex_at = [&](std::size_t k) {
    if (vertices[k] != 0) {
      back(vertices[k]);
    } else {
      vertices[k] = vertex(points[k]);
    }
  };
  for (std::size_t k = 0; k < points.size(); ++k) {
    begin("CEdgeUse");
    preamble();
    begin("CEdge");
    preamble();
    draw();
    vertex_at(k);
    vertex_at((k + 1) % points.size());
    null();
    u8(0);
    back(loop);
  }
  u16(0);
  u16(0);
  return slot;
}

std::uint32_t LegacyArchiveWriter::layer(std::string_view name, std::array<std::uint8_t, 3> rgb,
                                         std::uint8_t hidden) {
  std::uint32_t slot = begin("CLayer");
  preamble();
  string(name);
  append({hidden, 0, 0, 0});
  string("");
  u16(0x0100);
  append({rgb[0], rgb[1], rgb[2], 0xFF});
  string("");
  zeros(version >= 19 ? 23 : 21);
  return slot;
}

std::uint32_t LegacyArchiveWriter::material(std::string_view name, std::array<std::uint8_t, 4> rgba,
                                            double transparency, std::uint8_t use_transparency) {
  std::uint32_t slot = begin("CMaterial");
  preamble();
  string(name);
  // A zero word here means no texture; the textured variants put a nonzero word in its place and
  // the image after it.
  u16(0);
  append({rgba[0], rgba[1], rgba[2], rgba[3]});
  string("");
  zeros(8);
  f64(transparency);
  u8(use_transparency);
  return slot;
}

// The entity count must stay the last four bytes written: definition() finds it at bytes.size() -
// 4 and patches it once its body has returned.
std::uint32_t LegacyArchiveWriter::definition_head() {
  std::uint32_t slot = begin("CComponentDefinition");
  if (definition_attributes) {
    preamble_with(definition_attributes);
    definition_attributes = nullptr;
  } else {
    preamble();
  }
  zeros(version <= 16 ? 20 : 22);
  u32(0);   // no layers
  null();   // current layer
  root_layer_folder();
  u32(0);   // nested definitions
  u32(0);   // entity count, patched by definition()
  return slot;
}

// Runs after the body, so the body can still set active_section_plane from the slot
// section_plane() returns. The plane and the description are cleared here, but thumbnail_jpeg
// stays for later definitions. Writing the thumbnail also binds CCamera and CDib, which
// scene_page() looks up.
void LegacyArchiveWriter::definition_tail(std::string_view name) {
  u32(0);  // relationships
  if (active_section_plane) {
    back(*active_section_plane);
  } else {
    null();
  }
  active_section_plane.reset();
  zeros(16);  // guid
  string(name);
  string(definition_description);
  definition_description.clear();
  string("");
  u32(0);
  zeros(version > 16 ? 43 : 42);  // behaviour settings
  begin("CThumbnail");
  preamble();
  begin("CCamera");
  zeros(137);
  u16(0);
  string("");
  zeros(camera_tail());
  begin("CDib");
  if (thumbnail_jpeg) {
    u32(1);
    u32(static_cast<std::uint32_t>(thumbnail_jpeg->size()));
    append(*thumbnail_jpeg);
    if (schemas.at("CDib") >= 3) u32(70);  // the quality a JPEG record ends with
  } else {
    u32(0);
    u32(0);
  }
}

std::uint32_t LegacyArchiveWriter::instance(const std::string& class_name,
                                            std::uint32_t definition_slot, std::string_view name,
                                            std::uint16_t material, std::uint16_t layer,
                                            std::uint8_t hidden) {
  std::uint32_t slot = begin(class_name);
  if (instance_attributes) {
    preamble_with(instance_attributes);
    instance_attributes = nullptr;
  } else {
    preamble();
  }
  draw(material, hidden, layer);
  back(definition_slot);
  // Nine values of an identity rotation, then the translation 10, 20, 30 and a final 1.
  doubles({1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30, 1});
  string(name);
  zeros(16);
  return slot;
}

std::size_t LegacyArchiveWriter::camera_tail() const { return schemas.at("CCamera") >= 5 ? 33 : 8; }

// The image takes no slot here, unlike in texture_material(), where the CDib tag advances the
// numbering.
std::uint32_t LegacyArchiveWriter::inline_texture_material(std::string_view name,
                                                           const Bytes& jpeg) {
  const std::uint32_t slot = begin("CMaterial");
  preamble();
  string(name);
  u16(0x0101);
  u32(1);  // JPEG
  u32(static_cast<std::uint32_t>(jpeg.size()));
  append(jpeg);
  if (schemas.at("CDib") >= 3) u32(70);
  doubles({10, 20});
  string("");
  zeros(9);
  string("");
  zeros(8);
  f64(0);
  u8(1);
  return slot;
}

Bytes version_map(const std::map<std::string, std::int32_t>& schemas) {
  // Serves only as a byte buffer; the class record is spelled out by hand and no slot is counted.
  LegacyArchiveWriter w(0, 1);
  w.u16(0xFFFF);
  w.u16(0);
  w.u16(11);
  for (char c : std::string_view("CVersionMap")) w.u8(static_cast<std::uint8_t>(c));
  for (const auto& [name, schema] : schemas) {
    w.string(name);
    w.u32(static_cast<std::uint32_t>(schema));
  }
  w.string("End-Of-Version-Map");
  w.u32(0);
  return w.bytes;
}

// After the point come the first entity, the second entity, the first path and the second path,
// each path led by its count. The kinds that create a vertex or an instance take slots in the
// middle of the record.
void dimension_end(LegacyArchiveWriter& w, End kind, std::uint32_t definition) {
  w.u32(kind == End::free_point ? 1 : 2);
  w.u32(4);
  w.doubles({1, 2, 3});
  switch (kind) {
    case End::free_point:
      w.null();
      w.null();
      w.u32(0);
      w.u32(0);
      break;
    case End::back_refs:
      w.back(definition);
      w.null();
      w.u32(1);
      w.back(definition);
      w.u32(0);
      break;
    case End::new_vertex:
      w.vertex({4, 5, 6});
      w.null();
      w.u32(0);
      w.u32(0);
      break;
    case End::new_instance_in_path:
      w.back(definition);
      w.null();
      w.u32(1);
      w.instance("CComponentInstance", definition, "i");
      w.u32(0);
      break;
    case End::two_entities:
      w.back(definition);
      w.back(definition);
      w.u32(1);
      w.back(definition);
      w.u32(1);
      w.instance("CComponentInstance", definition, "j");
      break;
  }
}

std::uint32_t sk_font(LegacyArchiveWriter& w) {
  const std::uint32_t slot = w.begin("CSkFont");
  w.null();
  if (w.version > 16) w.append({0x03, 9, 9});  // the flag byte and a byte per set bit
  w.string("Tahoma");
  w.zeros(15);
  return slot;
}

// Returns 3 for the top-level objects; the font, vertex and instances nested in them take slots
// but are not counted. A pending instance_attributes would go to the first nested instance. The
// text refers back to the font the linear dimension wrote, so that dimension must come first.
std::uint32_t annotations(LegacyArchiveWriter& w, std::uint32_t definition) {
  w.begin("CDimensionLinear");
  w.preamble();
  w.draw();
  w.string("12in");
  const std::uint32_t font = sk_font(w);
  w.u8(0);
  w.u32(3);
  dimension_end(w, End::new_vertex, definition);
  dimension_end(w, End::new_instance_in_path, definition);
  w.doubles({0, 0, 1, 0, 0, 1});
  w.u32(1);
  w.doubles({0.5, 0});
  w.u32(3);

  w.begin("CText");
  w.preamble();
  w.draw();
  w.back(font);
  w.zeros(16);
  dimension_end(w, End::two_entities, definition);
  w.doubles({1, 2, 3, 0, 0, 1});
  w.append({2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 3, 0, 0, 0, 1});
  w.string("Note");
  w.zeros(5);

  w.begin("CDimensionRadial");
  w.preamble();
  w.draw();
  w.string("R12");
  w.null();
  w.u8(0);
  w.u32(3);
  w.null();
  w.doubles({3.5, 0.5});
  w.u8(0);
  return 3;
}

void model_tail(LegacyArchiveWriter& w, const ModelTail& tail) {
  w.u32(0);
  if (!tail.active_section_plane) {
    w.null();
  } else if (tail.long_reference) {
    // Written by hand because back() would pick the short form for a slot below 0x7FFF.
    w.u16(0x7FFF);
    w.u32(*tail.active_section_plane);
  } else {
    w.back(*tail.active_section_plane);
  }
  if (tail.shadow_attributes) {
    w.preamble_with(tail.shadow_attributes);
  } else {
    w.preamble();
  }
  w.u32(0x5A0306D8);
  w.u8(0);
  w.string("Boulder (CO)");
}

std::string offset_text(std::uint64_t offset) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(offset));
  return hex;
}

// Both before_model and the 40 filler bytes push the model section further into the file, so
// absolute offsets depend on them.
Bytes legacy_file(int version, const Bytes& model_section, const Bytes& before_model) {
  Bytes out = skp_header("{" + std::to_string(version) + ".0.100}");
  out.insert(out.end(), before_model.begin(), before_model.end());
  out.insert(out.end(), 40, 0xAB);  // records before the model section, never parsed
  out.insert(out.end(), model_section.begin(), model_section.end());
  return out;
}

// dib_length is written as given and not checked against image, so the two can differ on purpose.
std::uint32_t texture_material(LegacyArchiveWriter& w, std::string_view name,
                               std::uint32_t dib_length, const Bytes& image,
                               std::string_view file) {
  const std::uint32_t slot = w.begin("CMaterial");
  w.preamble();
  w.string(name);
  w.u16(1);
  w.zeros(w.version <= 16 ? 1 : 2);
  w.begin("CDib");
  w.u32(0);
  w.u32(dib_length);
  w.append(image);
  w.doubles({10, 20});
  w.string(file);
  w.zeros(9);
  w.string("");
  w.zeros(8);
  w.f64(0);
  w.u8(1);
  return slot;
}

void face_texture_coords(LegacyArchiveWriter& w, const std::array<double, 9>& front,
                         const std::array<double, 9>& back) {
  w.begin("CFaceTextureCoords");
  w.preamble();
  w.u32(0);
  for (const auto* side : {&front, &back}) {
    for (double v : *side) w.f64(v);
    w.zeros(3 * 8);
  }
  w.u32(0);  // no point groups on either side
  w.u32(0);
  w.u32(2);
  w.u32(2);
}

// CCamera and CDib must already be bound, as any definition does; otherwise classes.at() throws
// std::out_of_range.
void scene_page(LegacyArchiveWriter& w, std::string_view name, std::uint32_t flags,
                const std::vector<std::uint16_t>& hidden_layers, std::uint32_t marker,
                const std::optional<std::array<double, 9>>& view) {
  w.string(name);
  w.string("");
  w.u32(flags);
  w.class_ref(w.classes.at("CCamera"));
  // Undoes the increment in class_ref(), or every later slot would be one too high.
  w.next_slot--;  // pages take no object slot
  if (view) {
    for (const double v : *view) w.doubles({v});
    w.doubles({1, 1000});
    w.u8(1);  // perspective
    w.doubles({35, 133});
    // Fills the camera up to the same 137 bytes as the empty one: 72 + 16 + 1 + 16 = 105 are
    // written above, leaving 32.
    w.zeros(137 - 9 * 8 - 2 * 8 - 1 - 2 * 8);
  } else {
    w.zeros(137);
  }
  w.u16(0);
  w.string("");
  w.zeros(w.camera_tail());
  w.class_ref(w.classes.at("CDib"));
  w.next_slot--;
  w.u32(0);
  w.u32(0);
  // The slots follow each other with no count before them, and marker is written only when flags
  // has bit 0x20.
  for (auto layer : hidden_layers) w.u16(layer);
  if (flags & 0x20) w.u32(marker);
}

namespace {

void style_body(LegacyArchiveWriter& w, const StyleSpec& style) {
  w.preamble();
  w.append(Bytes(16, 0x5C));  // GUID
  w.string("");
  w.u32(3);
  w.string(style.name);
  w.string("A style for tests.");
  // Items are gathered apart because their count goes out before them and depends on which
  // settings are set.
  Bytes items;
  std::uint32_t count = 0;
  // An item is its id, a word telling whether a type follows, then type and value. Without a type
  // it ends after 8 bytes and value is ignored.
  auto item = [&](std::uint32_t id, std::optional<std::uint32_t> type, const Bytes& value) {
    ++count;
    for (std::uint32_t v : {id, type ? 1u : 0u}) {
      for (int k = 0; k < 4; ++k) items.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
    if (!type) return;
    for (int k = 0; k < 4; ++k) items.push_back(static_cast<std::uint8_t>(*type >> (8 * k)));
    items.insert(items.end(), value.begin(), value.end());
  };
  item(2001, 4, {2, 0, 0, 0});
  if (style.front) item(2002, 4, {(*style.front)[0], (*style.front)[1], (*style.front)[2], 0});
  if (style.back) item(2003, 5, {(*style.back)[0], (*style.back)[1], (*style.back)[2], 255});
  item(2008, 7, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F});
  item(5001, std::nullopt, {});
  // Tests whether the setting is present, not its value: false still writes an item, holding 0.
  if (style.by_layer) item(7011, 1, {static_cast<std::uint8_t>(*style.by_layer)});
  if (style.odd_item_type) item(9000, style.odd_item_type, {0, 0, 0, 0});
  w.u32(count);
  w.append(items);
}

}  // namespace

void style_list(LegacyArchiveWriter& w, const std::vector<StyleSpec>& listed, std::size_t selected,
                const StyleSpec& current) {
  w.u32(static_cast<std::uint32_t>(listed.size()));
  std::vector<std::uint32_t> slots;
  for (const StyleSpec& style : listed) {
    slots.push_back(w.begin("CSkpStyle"));
    style_body(w, style);
  }
  // Out of range, the reference names a slot beyond the one the model's own copy is about to take,
  // so it matches no style in this list.
  w.back(selected < slots.size() ? slots[selected] : w.next_slot + 5);
  w.begin("CSkpStyle");
  style_body(w, current);
}

}  // namespace testing_support
