// Writes the fuzz targets' seed inputs from the fixture builders:
//   fuzz_seeds OUT                 OUT/<target>/<name> for every target (fuzz/seeds is committed)
//   fuzz_seeds --import SKP OUT    real .skp files of folder SKP as inputs of the targets that
//                                  take them: whole files, their model.dat, their legacy archive
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/legacy_archive_writer.hpp"
#include "support/png_writer.hpp"
#include "support/properties_skp.hpp"
#include "support/skp_fixture.hpp"
#include "wrappers.hpp"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// The folder, with any missing parents, is made before the write, so callers can name target
// folders that do not exist yet. A failure here throws, and main turns it into exit status 1.
void save(const fs::path& folder, const std::string& name, const Bytes& bytes) {
  fs::create_directories(folder);
  write_file(folder / name, bytes);
}

// ---- Modern model.dat ---------------------------------------------------------------------

Bytes id_record(std::uint32_t id) { return tlv("DE05", u32(id)); }

// The id inside a DC05 record, where dimensions look for it too.
Bytes vertex(std::uint32_t id, double x, double y, double z) {
  // The id sits one level down, in the DC05 record, while edges and faces hold theirs as a direct
  // child.
  return tlv("C409", {tlv("DC05", id_record(id)), tlv("C509", f64s({x, y, z}))});
}

// Start and end are vertex ids, so both vertices need records of their own. The direction stored
// here belongs to the edge; a loop that walks it the other way says so in its coedge.
Bytes edge(std::uint32_t id, std::uint32_t start, std::uint32_t end) {
  return tlv("B80B", {id_record(id), tlv("B90B", u32(start)), tlv("BA0B", u32(end)),
                      tlv("D007", {tlv("D307", u8(0))})});
}

// One use of an edge by a loop. It has no id of its own and names the edge by id; reversed is 1
// when the loop runs from the edge's end to its start.
Bytes coedge(std::uint32_t edge_id, std::uint8_t reversed) {
  return tlv("A00F", cat({tlv("A10F", u32(edge_id)), tlv("A20F", u8(reversed))}));
}

// The two sides get different matrices, the identity for the front and a halved, shifted one for
// the back, so a reader that mixed the sides up would give different coordinates.
Bytes uv_mapping() {
  const Bytes front = f64s({1, 0, 0, 0, 1, 0, 0, 0, 1});
  const Bytes back = f64s({0.5, 0, 0, 0, 0.5, 0, 0.1, 0.2, 1});
  return cat({id_record(1),
              tlv("DD05", {tlv("B136", {tlv("B236", {tlv("1027", {
                                                    tlv("1127", {tlv("1327", {tlv("1527", front)})}),
                                                    tlv("1227", {tlv("1327", {tlv("1527", back)})}),
                                                })})})})});
}

// Vertices, edges and the records of one face, its loops given as points; ids count up from
// the first id given (shared by the caller's whole geometry).
struct FaceWriter {
  // The face method advances next once per vertex, once per edge and once for the face itself. A
  // square started at 200 takes 200 to 203 for its corners, 204 to 207 for its edges and 208 for
  // the face, so the next face starts at 209. Writers used in the same model need starting ids far
  // enough apart.
  explicit FaceWriter(std::uint32_t first_id) : next(first_id) {}
  std::uint32_t next;
  std::vector<Bytes> records;

  // Appends the vertices and edges of all loops, then the face record that ties them together. The
  // loops go in the order given, the boundary first and the holes after it, as the callers pass
  // them. A loop is not closed by repeating its first point.
  void face(const std::vector<std::vector<std::array<double, 3>>>& loops, std::array<double, 3> normal,
            std::optional<std::uint8_t> front, std::optional<std::uint8_t> back, bool mapped) {
    std::vector<Bytes> loop_records;
    for (const auto& loop : loops) {
      std::vector<std::uint32_t> ids;
      for (const auto& p : loop) {
        ids.push_back(next);
        records.push_back(vertex(next++, p[0], p[1], p[2]));
      }
      std::vector<Bytes> uses;
      for (std::size_t k = 0; k < ids.size(); ++k) {
        // The third edge of a loop, and each third one after it, is stored backwards and flagged
        // as reversed. Any loop of three points or more thus covers both directions while still
        // describing the same outline.
        const bool reversed = k % 3 == 2;
        // The modulo closes the loop: in a square, the edge at k = 3 runs from ids[3] back to
        // ids[0].
        const std::uint32_t a = ids[k], b = ids[(k + 1) % ids.size()];
        // Here next is read without being advanced; the coedge below uses the same value and then
        // moves on. Advancing it in this line would make the coedge name an edge that does not
        // exist.
        records.push_back(reversed ? edge(next, b, a) : edge(next, a, b));
        uses.push_back(coedge(next++, reversed ? 1 : 0));
      }
      loop_records.push_back(tlv_children("9411", uses));
    }
    std::vector<Bytes> drawing;
    // A side without a material leaves its record out instead of writing a zero, so the seeds
    // cover both a present and an absent record. The front goes in the drawing record, the back
    // directly in the face record further down.
    if (front) drawing.push_back(tlv("D107", u8(*front)));
    if (mapped) drawing.push_back(tlv("DC05", uv_mapping()));
    drawing.push_back(tlv("D307", u8(1)));
    std::vector<Bytes> parts{id_record(next++), tlv("AD0D", f64s({normal[0], normal[1], normal[2]})),
                             tlv_children("AE0D", loop_records), tlv_children("D007", drawing)};
    if (back) parts.push_back(tlv("AF0D", u8(*back)));
    records.push_back(tlv_children("AC0D", parts));
  }
};

// Thirteen doubles: three rows of axes, the translation, then a final 1. A negative scale_x
// mirrors: with -1 and x = 100, the chair's range of 0 to 40 lands on 100 down to 60.
Bytes transform(double scale_x, double x, double y, double z) {
  return f64s({scale_x, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z, 1});
}

// Two dictionaries in two shapes: the first has its name and entries inside a B136 record, the
// second has them directly in DD05. In both, an entry is a name record followed by its value
// record as a sibling, so their order is what pairs them. The values cover integer, text, real and
// a list of integers.
Bytes attributes() {
  auto value_int = [](std::int32_t v) { return tlv("A438", {tlv("A738", i32(v))}); };
  auto value_text = [](std::string_view s) { return tlv("A438", {tlv("AD38", text(s))}); };
  return cat({id_record(40),
              tlv("DD05", {tlv("B136", {tlv("B436", text("dynamic_attributes")),
                                        tlv("B536", {tlv("B636", text("lenx")), value_int(30),
                                                     tlv("B636", text("_name")), value_text("Leg")})}),
                           tlv("B436", text("custom")),
                           tlv("B536", {tlv("B636", text("k")), value_text("v"),
                                        tlv("B636", text("d")),
                                        tlv("A438", {tlv("AF38", f64(0.25))}),
                                        tlv("B636", text("list")),
                                        tlv("A438", {tlv("AE38", {value_int(1), value_int(2)})})})})});
}

// Places a definition by the id written in its own record. Material and layer are one-byte ids, to
// be matched by the records in the model's appearance block. Instances that do not pass a guid
// share the default one.
Bytes instance(std::uint32_t definition, std::string_view name, const Bytes& placement,
               std::uint8_t material, std::uint8_t layer, bool with_attributes,
               std::string_view guid = "0123456789ABCDEF0123456789ABCDEF") {
  std::vector<Bytes> drawing{tlv("D107", u8(material)), tlv("D207", u8(layer))};
  if (with_attributes) drawing.push_back(tlv("DC05", attributes()));
  drawing.push_back(tlv("D307", u8(1)));
  return tlv("6419", {tlv("6819", guid_bytes(guid)), tlv("6719", u32(definition)),
                      tlv("6519", text(name)), tlv("6619", placement),
                      tlv_children("D007", drawing)});
}

// The contents, both geometry and nested instances, are appended as direct children after the
// header records, with no wrapper around them. The id is what an instance puts in its 6719 record
// to place this definition.
Bytes definition(std::uint32_t id, std::string_view name, std::string_view guid,
                 const std::vector<Bytes>& contents, bool image = false) {
  std::vector<Bytes> parts{id_record(id), tlv("7D15", guid_bytes(guid)), tlv("7E15", text(name)),
                           tlv("581B", cat({tlv("5D1B", u8(1)), tlv("5E1B", u8(0))}))};
  if (image) parts.push_back(tlv("8315", u8(2)));
  parts.insert(parts.end(), contents.begin(), contents.end());
  return tlv_children("7C15", parts);
}

// Both kinds of camera carry the same set of records; just the flag in 13506 differs, 0 for
// orthographic and 1 for perspective.
Bytes page(std::string_view name, bool orthographic) {
  return tlv_int(29000,
                 {tlv_int(28500, {tlv_int(28501, text(name))}),
                  tlv_int(29002, {tlv_int(13500, {tlv_int(13501, f64s({100, -200, 150})),
                                                  tlv_int(13502, f64s({0, 0, 0})),
                                                  tlv_int(13503, f64s({0, 0, 1})),
                                                  tlv_int(13508, f64(45)),
                                                  tlv_int(13506, u8(orthographic ? 0 : 1)),
                                                  tlv_int(13507, f64(80))})}),
                  tlv_int(29008, Bytes{1, 2, 0})});
}

// The two ends use the two ways of anchoring: the first holds its point directly, the second names
// a vertex by id. That id must belong to a vertex record in the same model; full_model passes 500,
// the first corner of its root pentagon.
Bytes dimension(std::uint32_t vertex_id) {
  const Bytes direct = tlv_int(21000, {tlv_int(21001, u32(1)), tlv_int(21002, f64s({0, 0, 0}))});
  const Bytes at_vertex =
      tlv_int(21000, {tlv_int(21003, {tlv_int(21500, tlv_int(21501, u32(vertex_id)))})});
  return tlv("CC5B", cat({tlv_int(23501, direct), tlv_int(23502, at_vertex),
                          tlv_int(23503, f64s({0, -5, 0})), tlv_int(23504, f64s({1, 2})),
                          tlv_int(23506, f64(10))}));
}

using Points = std::vector<std::array<double, 3>>;

// Corners run counterclockwise seen from above. square(5, 5, 10, 30) gives (5,5), (15,5), (15,15),
// (5,15), all at z = 30. Holes are built by the same function, so they wind the same way as the
// boundary around them.
Points square(double x0, double y0, double size, double z = 0) {
  return {{x0, y0, z}, {x0 + size, y0, z}, {x0 + size, y0 + size, z}, {x0, y0 + size, z}};
}

// A definition with a face holding two holes, a quadrilateral, a triangle and a nested leg; a
// root with a pentagon, a many-sided face, placements (one mirrored, one with attributes), an
// image, materials, layers, a page and a dimension.
Bytes full_model(bool wrapped) {
  // The four writers start at 200, 300, 400 and 500 to keep ids apart. The largest, the chair,
  // uses 300 to 340: 25 ids for the face with two holes, 9 for the quadrilateral and 7 for the
  // triangle. A writer that grew past a hundred ids would run into the next range.
  FaceWriter leg_geometry(200);
  leg_geometry.face({square(0, 0, 2)}, {0, 0, -1}, 5, std::nullopt, false);
  leg_geometry.face({{{0, 0, 0}, {2, 0, 0}, {2, 0, 30}, {0, 0, 30}}}, {0, -1, 0}, std::nullopt,
                    std::nullopt, false);
  Bytes leg = definition(11, "Leg", "00112233445566778899AABBCCDDEEFF", leg_geometry.records);

  FaceWriter chair_geometry(300);
  // The holes cover 5 to 15 and 20 to 32 on both axes, inside the 0 to 40 boundary and clear of
  // each other.
  chair_geometry.face({square(0, 0, 40, 30), square(5, 5, 10, 30), square(20, 20, 12, 30)},
                      {0, 0, 1}, 3, 4, true);
  chair_geometry.face({{{0, 40, 30}, {40, 40, 30}, {40, 40, 70}, {0, 40, 70}}}, {0, 1, 0}, 4,
                      std::nullopt, false);
  chair_geometry.face({{{0, 0, 0}, {40, 0, 0}, {20, 0, 20}}}, {0, -1, 0}, std::nullopt, 3, false);
  std::vector<Bytes> chair_contents = chair_geometry.records;
  chair_contents.push_back(instance(11, "leg 1", transform(1, 0, 0, 0), 0, 1, false));
  // The leg is 2 wide, so an offset of 38 puts it flush in the far corner of the 40 wide seat. Its
  // guid differs from that of the first leg.
  chair_contents.push_back(instance(11, "leg 2", transform(1, 38, 38, 0), 5, 1, false,
                                    "FEDCBA9876543210FEDCBA9876543210"));
  Bytes chair = definition(10, "Chair", "0F1E2D3C4B5A69788796A5B4C3D2E1F0", chair_contents);

  FaceWriter image_geometry(400);
  image_geometry.face({square(0, 0, 10)}, {0, 0, 1}, 3, std::nullopt, true);
  Bytes picture = definition(12, "Picture", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                             image_geometry.records, true);

  FaceWriter root_geometry(500);
  root_geometry.face({{{0, 0, 0}, {100, 0, 0}, {120, 50, 0}, {50, 90, 0}, {-20, 50, 0}}},
                     {0, 0, 1}, 5, 4, true);
  Points ring;
  for (int k = 0; k < 24; ++k) {
    // The radius alternates between 25 for even k and 40 for odd k, which gives a twelve-pointed
    // star around (200, 0) with many reflex corners. The square hole added below reaches about 7
    // from the centre, well inside the inner radius.
    const double a = 2 * std::numbers::pi * k / 24, r = k % 2 ? 40 : 25;
    ring.push_back({200 + r * std::cos(a), r * std::sin(a), 0});
  }
  root_geometry.face({ring, square(195, -5, 10)}, {0, 0, 1}, 3, std::nullopt, false);
  std::vector<Bytes> root = root_geometry.records;
  root.push_back(instance(10, "chair A", transform(1, 0, 0, 0), 0, 1, true));
  root.push_back(instance(10, "chair B (mirrored)", transform(-1, 100, 0, 0), 4, 2, false,
                          "11111111111111111111111111111111"));
  root.push_back(instance(12, "", transform(1, 0, -50, 0), 0, 1, false,
                          "22222222222222222222222222222222"));

  // These ids are the other half of the references used above: materials 3, 4 and 5 for the faces
  // and instances, layers 1 and 2 for the instances. Changing one here means changing the numbers
  // passed there.
  Bytes appearance = tlv(
      "F801", {tlv("C832", {tlv("DC05", id_record(3)), tlv("CC32", text("Brick"))}),
               tlv("C832", {tlv("DC05", id_record(4)), tlv("CC32", text("Glass"))}),
               tlv("C832", {tlv("DC05", id_record(5)), tlv("CC32", text("Wood"))}),
               tlv("993A", {tlv("8C3C", {tlv("DC05", id_record(1)), tlv("8D3C", text("Layer0")),
                                         tlv("8E3C", u8(2))}),
                            tlv("8C3C", {tlv("DC05", id_record(2)), tlv("8D3C", text("Walls")),
                                         tlv("8E3C", u8(1))})}),
               tlv("0702", tlv_int(28000, {tlv_int(28001, cat({page("Front", false),
                                                                page("Plan", true)}))}))});
  Bytes definitions = tlv("F901", {tlv("7017", {tlv("7117", {leg, chair, picture})})});
  std::vector<Bytes> top{appearance, definitions, tlv_children("F601", root), dimension(500)};
  // The same four records either sit in one F401 record or follow each other at the top level.
  // model_parts accepts both forms as well.
  return wrapped ? tlv_children("F401", top) : cat(top);
}

Bytes small_model() {
  FaceWriter g(100);
  g.face({square(0, 0, 1)}, {0, 0, 1}, std::nullopt, std::nullopt, false);
  return tlv("F401", {tlv_children("F601", g.records)});
}

// A chain of definitions, each placing the next, deeper than the table depth a Fragments
// verifier allows by default: valid documents nest that deep.
Bytes nested_model(std::uint32_t levels) {
  // Level n gets id 1000 + n and places 1000 + n + 1; the last level holds a unit square instead.
  // With 100 levels the ids run from 1000 to 1099, and the 99 inner steps of 1 along x put the
  // square at x = 99. The root places 1000, so levels must be at least 1.
  std::vector<Bytes> definitions;
  for (std::uint32_t level = 0; level < levels; ++level) {
    std::vector<Bytes> contents;
    if (level + 1 < levels) {
      contents.push_back(instance(1000 + level + 1, "inner", transform(1, 1, 0, 0), 0, 1, false));
    } else {
      FaceWriter g(100);
      g.face({square(0, 0, 1)}, {0, 0, 1}, 3, std::nullopt, false);
      contents = g.records;
    }
    definitions.push_back(definition(1000 + level, "Level", "0123456789ABCDEF0123456789ABCDEF",
                                     contents));
  }
  return tlv("F401", {tlv("F901", {tlv("7017", {tlv_children("7117", definitions)})}),
                      tlv("F601", {instance(1000, "outer", transform(1, 0, 0, 0), 0, 1, false)})});
}

// ---- Legacy archives ----------------------------------------------------------------------

// A face whose first loop is the boundary and the others holes, each loop over its own edges.
void legacy_face(LegacyArchiveWriter& w, const std::vector<Points>& loops, std::uint16_t material) {
  // The archive is one stream read in order: an object is written in full where it first appears,
  // and later uses refer back to its slot. The loop count comes before the loops, and each edge
  // refers back to the loop it is written in.
  w.begin("CFace");
  w.preamble();
  w.draw(material);
  w.doubles({0, 0, 1, 0});
  w.u32(static_cast<std::uint32_t>(loops.size()));
  for (const Points& points : loops) {
    std::uint32_t loop = w.begin("CLoop");
    w.preamble();
    w.u16(0);
    // Slot numbers of the corners, with 0 for one not written yet. In a triangle the first edge
    // writes corners 0 and 1, the second refers back to 1 and writes 2, and the third refers back
    // to 2 and 0. Writing a corner twice would give neighbouring edges separate vertices.
    std::vector<std::uint32_t> vertices(points.size(), 0);
    auto vertex_at = [&](std::size_t k) {
      if (vertices[k] != 0) {
        w.back(vertices[k]);
      } else {
        vertices[k] = w.vertex(points[k]);
      }
    };
    for (std::size_t k = 0; k < points.size(); ++k) {
      w.begin("CEdgeUse");
      w.preamble();
      w.begin("CEdge");
      w.preamble();
      w.draw();
      vertex_at(k);
      vertex_at((k + 1) % points.size());
      w.null();
      w.u8(0);
      w.back(loop);
    }
    w.u16(0);
  }
  w.u16(0);
}

struct LegacyRecipe {
  // Passed to the writer and the file builder, and it also changes the layout here: above 16 there
  // is an extra byte before the layers, and 9 zero bytes instead of 8 after the model's
  // dictionaries.
  int version = 17;
  // Not to be combined with textures: the count written would be 1, while the two texture
  // materials would still follow.
  bool one_material = false;  // the slot base then comes from the layer probe
  bool textures = false;
  bool pages = false;
  bool jpeg_thumbnails = false;  // image records with the trailing int32 of a JPEG
  bool annotations = false;      // dimensions and a text carrying entities, and a version map
  bool styles = false;           // the style list after the model
  bool dictionaries = false;     // the model's, a definition's and an instance's, of every kind
};

// Entries of each value type a legacy dictionary holds: integer, real, boolean, text, list.
void legacy_entries(LegacyArchiveWriter& w) {
  // An entry is a name, a type byte and a value: 4 takes a 32-bit integer, 6 a double, 7 one byte,
  // 10 a string and 11 a list. A list holds its length and then items with a type byte and value
  // but no name, here the integer 1 and the string "a".
  w.string("count");
  w.u8(4);
  w.u32(3);
  w.string("lenx");
  w.u8(6);
  w.f64(35.5);
  w.string("on");
  w.u8(7);
  w.u8(1);
  w.string("name");
  w.u8(10);
  w.string("Box");
  w.string("list");
  w.u8(11);
  w.u32(2);
  w.u8(4);
  w.u32(1);
  w.u8(10);
  w.string("a");
}

// Writes the whole model in stream order: optional dictionaries, materials, layers, definitions,
// root entities, the tail, then pages and styles. Materials, layers and definitions return slots
// that later parts refer to, so moving a block ahead of what it refers to breaks the references.
Bytes legacy_model(const LegacyRecipe& r) {
  LegacyArchiveWriter w(r.version, 41);
  if (r.jpeg_thumbnails) w.thumbnail_jpeg = Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 0xFF, 0xD9};
  if (r.dictionaries) {
    // The model's name first, then its own preamble and the block before the materials.
    w.begin("CAttributeContainer");
    w.preamble();
    w.dictionary("ModelProperties", [&] {
      w.string("Name");
      w.u8(10);
      w.string("Villa");
    });
    w.u16(0);
    w.preamble_with([&] { w.dictionary("GeoReference", [&] { legacy_entries(w); }); });
    w.zeros(r.version > 16 ? 9 : 8);
    w.null();
    w.null();
    // This hook and the description are set before any definition is written, so that the
    // definitions below can pick them up. It captures the writer by reference and must not outlive
    // it.
    w.definition_attributes = [&] { w.dictionary("dynamic_attributes", [&] { legacy_entries(w); }); };
    w.definition_description = "A leg";
  }
  // Must match the calls that follow: red alone, red and blue, or those two plus the PNG and JPEG
  // materials. A wrong count would make a reader take a material for what comes next, or the
  // reverse.
  const std::uint32_t materials = r.one_material ? 1 : (r.textures ? 4 : 2);
  w.u32(materials);
  const std::uint32_t red = w.material("Red", {255, 0, 0, 255});
  // Slots stay 0 for materials that a recipe leaves out, and the faces and instances below then
  // pass 0 as their material.
  std::uint32_t blue = 0, png = 0, jpeg = 0;
  if (!r.one_material) blue = w.material("Blue", {0, 0, 255, 255}, 0.25, 1);
  if (r.textures) {
    png = texture_material(w, "Png", 8, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    jpeg = texture_material(w, "Path", 4, {0xFF, 0xD8, 0xFF, 0xE0}, "C:\\maps/wood.jpg");
  }
  w.u32(0);
  if (r.version > 16) w.u8(0);
  w.u32(2);
  const std::uint32_t walls = w.layer("Walls", {10, 20, 30}, 1);
  const std::uint32_t layer0 = w.layer("Layer0", {11, 20, 30}, 0);
  // A reference back to one of the two layers just written, so it has to come after both. The
  // one-material recipe picks the second layer, the others the first.
  w.back(r.one_material ? layer0 : walls);
  w.u32(2);
  // The callback writes the definition's entities and returns how many there are: one face here,
  // and a face with two instances for the table below. The number has to follow any change to the
  // body.
  const std::uint32_t leg = w.definition("Leg", [&] {
    w.face({{0, 0, 0}, {0, 2, 0}, {2, 2, 0}, {2, 0, 0}}, static_cast<std::uint16_t>(red));
    return 1u;
  });
  const std::uint32_t table = w.definition("Table", [&] {
    legacy_face(w, {square(0, 0, 40, 30), square(10, 10, 5, 30), square(25, 25, 5, 30)},
                static_cast<std::uint16_t>(blue));
    w.instance("CComponentInstance", leg, "leg", 0, static_cast<std::uint16_t>(layer0));
    w.instance("CGroup", leg, "", static_cast<std::uint16_t>(red), 0);
    return 3u;
  });
  // Remembers where the root count goes, as annotations may add entities once it has been written.
  // The 5 stands for two faces, two instances and one image.
  const std::size_t root_count_at = w.bytes.size();
  w.u32(5);
  w.face({{0, 0, 5}, {2, 0, 5}, {2, 2, 5}, {1, 3, 5}, {0, 2, 5}}, static_cast<std::uint16_t>(png));
  w.face({{5, 0, 0}, {9, 0, 0}, {9, 4, 0}}, static_cast<std::uint16_t>(jpeg));
  w.instance("CComponentInstance", table, "table", static_cast<std::uint16_t>(blue),
             static_cast<std::uint16_t>(walls));
  // Set after the first table has been written, so that instance goes without the dictionary and
  // the second one is the first that can carry it.
  if (r.dictionaries) w.instance_attributes = [&] { w.dictionary("custom", [&] { legacy_entries(w); }); };
  w.instance("CComponentInstance", table, "table 2", 0, 0);
  w.begin("CImage");
  w.preamble();
  w.draw();
  w.back(leg);
  w.doubles({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
  w.string("");
  w.append(Bytes(16, 0xAB));
  if (r.annotations) {
    const std::uint32_t roots = 5 + annotations(w, leg);
    // Overwrites the four count bytes in place, lowest first: a total of 8 becomes 08 00 00 00.
    // Nothing moves, so offsets and slots written earlier stay valid.
    for (int k = 0; k < 4; ++k) w.bytes[root_count_at + k] = static_cast<std::uint8_t>(roots >> (8 * k));
  }
  model_tail(w);
  if (r.pages) {
    w.zeros(3);
    scene_page(w, "Front", 0xC20, {static_cast<std::uint16_t>(walls)}, 1);
    scene_page(w, "Top", 0xC00, {}, 0);
  }
  if (r.styles) {
    const StyleSpec plain{.name = "[Simple Style]", .front = {{255, 255, 255}}, .back = {{164, 178, 187}}};
    style_list(w, {plain, {.name = "Layers", .by_layer = true}}, 1, {.name = "Layers", .by_layer = true});
  }
  const Bytes map = r.annotations ? version_map({{"CAttributeNamed", 1},
                                                 {"CComponentInstance", 6},
                                                 {"CDimensionLinear", 6},
                                                 {"CText", 9}})
                                   : Bytes{};
  return legacy_file(r.version, w.bytes, map);
}

// ---- Triangulation ------------------------------------------------------------------------

// Bytes from a fixed generator: the seeds stay the same from run to run.
Bytes pseudo_random(std::uint32_t seed, std::size_t n) {
  Bytes out;
  for (std::size_t k = 0; k < n; ++k) {
    // The unsigned product wraps modulo 2^32, which is well defined and gives the same bytes on
    // any platform. The output takes the top byte of the state because the low bits of such a
    // generator repeat after short periods.
    seed = seed * 1664525u + 1013904223u;
    out.push_back(static_cast<std::uint8_t>(seed >> 24));
  }
  return out;
}

// Input of a simple face (see fuzz_triangulate.cpp for the layout).
Bytes simple_face(std::uint8_t flags, std::uint8_t snap, std::uint8_t corners,
                  std::uint8_t holes, std::uint32_t seed) {
  // Needs at least three corners, as the count is stored less 3: 24 corners become 21. The noise
  // covers a gap and a distance for each corner and one phase byte, so 24 corners take 49 bytes.
  Bytes out{0, flags, snap, static_cast<std::uint8_t>(corners - 3)};
  const Bytes noise = pseudo_random(seed, 2 * corners + 1);
  out.insert(out.end(), noise.begin(), noise.end());
  out.push_back(holes);
  for (std::uint8_t h = 0; h < holes; ++h) {
    // angle, distance, size, corners, turn
    const Bytes hole{static_cast<std::uint8_t>(h * 256 / holes), static_cast<std::uint8_t>(200),
                     static_cast<std::uint8_t>(60), static_cast<std::uint8_t>(h), 17};
    out.insert(out.end(), hole.begin(), hole.end());
  }
  out.push_back(3);    // first id
  out.push_back(140);  // offset along the normal
  return out;
}

// Input of a simple face whose holes are grid cells touching each other (see the same file).
Bytes touching_face(std::uint8_t rows, std::uint8_t cols, bool stacked, std::uint32_t seed) {
  constexpr std::uint8_t corners = 40;
  Bytes out{0, 0x06, 0, static_cast<std::uint8_t>(corners - 3)};
  for (std::uint8_t k = 0; k < corners; ++k) out.push_back(1);  // even gaps
  out.push_back(0);                                             // phase
  for (std::uint8_t k = 0; k < corners; ++k) out.push_back(255);  // far corners: a round outer loop
  // Stands where simple_face writes its number of holes, and is followed by a grid description
  // instead of a list of holes. Rows and columns are stored less 1, so 3 by 8 becomes 2 and 7, and
  // both must be at least 1.
  out.push_back(224);  // touching holes
  out.push_back(static_cast<std::uint8_t>(rows - 1));
  out.push_back(static_cast<std::uint8_t>(cols - 1));
  out.push_back(stacked ? 1 : 0);
  const Bytes cells = pseudo_random(seed, std::size_t{rows} * cols);
  // Setting the lowest bit keeps the cell in the grid; the other seven bits stay pseudo-random.
  for (std::uint8_t cell : cells) out.push_back(static_cast<std::uint8_t>(cell | 1));  // all kept
  out.push_back(3);    // first id
  out.push_back(140);  // offset along the normal
  return out;
}

// Texture images: an atlas of flat patches, and each colour type with the chunks it may carry.
void png_seeds(const fs::path& out) {
  using Rgb8 = std::array<std::uint8_t, 3>;
  save(out, "atlas-rgb.png", rgb_png(16, 8, [](std::uint32_t x, std::uint32_t y) {
         return x < 8 ? Rgb8{37, 83, 186} : y < 4 ? Rgb8{189, 189, 189} : Rgb8{255, 255, 255};
       }));
  // Five 2-bit pixels need 10 bits, so a row is a filter byte and two data bytes. The first row
  // uses all four palette entries. The second has filter 1, which adds the byte to the left: 0x40
  // + 0xE4 wraps to 0x24, so its fifth pixel is index 0.
  PngImage indexed{.width = 5, .height = 2, .depth = 2, .type = 3,
                  .scanlines = {0, 0b00011011, 0b00000000, 1, 0b11100100, 0b01000000}};
  // Four palette colours but two alpha values: entry 0 is transparent, entry 1 half so, and the
  // entries past the end of tRNS are opaque.
  indexed.chunks = {{"PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}, {"tRNS", {0, 128}}};
  save(out, "indexed-2bit.png", png_file(indexed));
  PngImage rgba16{.width = 2, .height = 2, .depth = 16, .type = 6};
  // Filters 3 and 4, average and Paeth, are the ones that combine the left and upper neighbours. A
  // row has 16 data bytes, two pixels of four 16-bit samples, and the cast wraps the last value:
  // 15 * 17 + 3 = 258 becomes 2.
  for (std::uint8_t filter : {3, 4}) {
    rgba16.scanlines.push_back(filter);
    for (int k = 0; k < 16; ++k) rgba16.scanlines.push_back(static_cast<std::uint8_t>(k * 17 + filter));
  }
  rgba16.data_chunks = 3;
  save(out, "rgba-16bit-split.png", png_file(rgba16));
  // With filter 1, the stored bytes decode to the pixels (10, 20, 30), (10, 20, 30) and (15, 25,
  // 35). The tRNS key below is the first colour in 16-bit samples, so two pixels match it and the
  // third does not.
  PngImage keyed{.width = 3, .height = 1, .depth = 8, .type = 2,
                .scanlines = {1, 10, 20, 30, 0, 0, 0, 5, 5, 5}};
  keyed.chunks = {{"tRNS", {0, 10, 0, 20, 0, 30}}, {"gAMA", {0, 0, 0xB1, 0x8F}}};
  save(out, "rgb-colour-key.png", png_file(keyed));
  // Nine 1-bit pixels spill into a second byte, of which one bit is used. Filter 2 adds the row
  // above, which counts as zeros for the first row, so the data stays as written.
  save(out, "grey-1bit.png",
       png_file({.width = 9, .height = 1, .depth = 1, .type = 0, .scanlines = {2, 0xA5, 0x80}}));
}

void write_seeds(const fs::path& out) {
  png_seeds(out / "png");
  // Whole files: modern (deflated as written by the application) and legacy.
  SkpFixture modern;
  modern.model = full_model(true);
  modern.meta = fuzzing::container_entries()[0].data;
  // Entry 0 has already gone in as the metadata, so the loop starts at 1 to avoid storing it
  // twice.
  for (std::size_t k = 1; k < fuzzing::container_entries().size(); ++k) {
    modern.entries.push_back(fuzzing::container_entries()[k]);
  }
  save(out / "skp", "modern-full.skp", modern.build());
  // The fixture is reused: version and model are replaced, while the metadata and entries set for
  // the full file stay. The bare fixture below starts afresh to leave them out.
  modern.version = "{25.1.659}";
  modern.model = small_model();
  save(out / "skp", "modern-small.skp", modern.build());
  save(out / "skp", "modern-properties.skp", properties_skp());
  SkpFixture bare;
  bare.model = full_model(false);
  save(out / "skp", "modern-no-container-extras.skp", bare.build());
  save(out / "skp", "legacy-v17.skp",
       legacy_model({.version = 17, .textures = true, .pages = true, .styles = true}));
  save(out / "skp", "legacy-v16-one-material.skp", legacy_model({.version = 16, .one_material = true}));
  save(out / "skp", "legacy-v15-annotations.skp", legacy_model({.version = 15, .annotations = true}));
  save(out / "skp", "legacy-v17-dictionaries.skp", legacy_model({.version = 17, .dictionaries = true}));
  // A 21+ version over a legacy body, which opens with its class table, and no ZIP.
  const Bytes v20 = legacy_model({.version = 20, .textures = true, .jpeg_thumbnails = true});
  const Bytes old_header = skp_header("{20.0.100}");
  Bytes relabelled = skp_header("{21.0.0}");
  // The last two bytes are the length of the class name that follows, 11 for CVersionMap, lowest
  // byte first. A different name needs a different length here.
  for (std::uint8_t b : Bytes{0xFF, 0xFF, 0, 0, 11, 0}) relabelled.push_back(b);
  for (char c : std::string_view("CVersionMap")) relabelled.push_back(static_cast<std::uint8_t>(c));
  // The two headers differ in length because their version strings do, so the cut is measured on
  // the old one. It must use the same version string as the file legacy_model builds for 20, or
  // the body would start at the wrong byte.
  relabelled.insert(relabelled.end(), v20.begin() + static_cast<std::ptrdiff_t>(old_header.size()),
                    v20.end());
  save(out / "skp", "legacy-body-v21-header.skp", relabelled);

  save(out / "model_dat", "full.dat", full_model(true));
  save(out / "model_dat", "full-unwrapped.dat", full_model(false));
  save(out / "model_dat", "small.dat", small_model());
  save(out / "model_dat", "nested-100.dat", nested_model(100));

  // Versions run from 14 to 20, on both sides of the layout change above 16. A recipe needs its
  // own mix of version and flags, because the file name is built from these and an equal mix would
  // overwrite the earlier seed.
  const LegacyRecipe recipes[] = {
      {.version = 15},
      {.version = 16, .textures = true},
      {.version = 17, .textures = true, .pages = true},
      {.version = 18, .one_material = true},
      {.version = 19, .pages = true},
      {.version = 19, .jpeg_thumbnails = true},
      {.version = 20, .textures = true, .pages = true, .styles = true},
      {.version = 14, .annotations = true},
      {.version = 17, .textures = true, .annotations = true},
      {.version = 16, .dictionaries = true},
      {.version = 20, .pages = true, .dictionaries = true},
  };
  for (const auto& r : recipes) {
    std::string name = "v";
    name += std::to_string(r.version);
    if (r.one_material) name += "-one-material";
    if (r.textures) name += "-textures";
    if (r.pages) name += "-pages";
    if (r.jpeg_thumbnails) name += "-jpeg-thumbnails";
    if (r.annotations) name += "-annotations";
    if (r.styles) name += "-styles";
    if (r.dictionaries) name += "-dictionaries";
    // The result is dereferenced without a test, which relies on legacy_input accepting what
    // legacy_model builds. import_files, with files of unknown kind, does test it.
    save(out / "legacy", name + ".bin", *fuzzing::legacy_input(legacy_model(r)));
  }

  const fs::path faces = out / "triangulate";
  save(faces, "pentagon.bin", simple_face(0, 0, 5, 0, 1));
  save(faces, "star-24-three-holes.bin", simple_face(0x12, 0, 24, 3, 2));
  save(faces, "star-60-coarse-grid.bin", simple_face(0x20, 10, 60, 2, 3));
  save(faces, "star-160-eight-holes.bin", simple_face(0x3E, 0, 160, 8, 4));
  save(faces, "touching-cells-3x8.bin", touching_face(3, 8, false, 6));
  save(faces, "touching-cells-stacked-4x5.bin", touching_face(4, 5, true, 7));
  // Arbitrary: two squares meeting at one corner, traced as one loop through it twice.
  Bytes pinched{1, 6};  // mode, 7 points
  for (auto [x, y] : {std::pair{0, 0}, {10, 0}, {10, 10}, {20, 10}, {20, 20}, {10, 20}, {0, 10}}) {
    const Bytes point{0, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)};  // small
    pinched.insert(pinched.end(), point.begin(), point.end());
  }
  // The bytes are the number of loops less 1, the length of the loop, then its point indices.
  // Index 2, the corner at (10, 10), comes up twice, which makes the pinch.
  const Bytes loop{0, 8, 0, 1, 2, 3, 4, 5, 2, 6};  // one loop of eight
  pinched.insert(pinched.end(), loop.begin(), loop.end());
  save(faces, "arbitrary-pinched.bin", pinched);
  // Arbitrary: two triangles in a square hole, each touching it at a corner and the other at
  // its tip; inside two loops, they are face again.
  Bytes islands{1, 12};  // mode, 13 points
  for (auto [x, y] : {std::pair{0, 0}, {100, 0}, {100, 100}, {0, 100}, {20, 20}, {80, 20}, {80, 80},
                      {60, 80}, {40, 80}, {20, 80}, {60, 40}, {50, 60}, {40, 40}}) {
    const Bytes point{0, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)};  // small
    islands.insert(islands.end(), point.begin(), point.end());
  }
  // Four loops: the outer square, the hole with six points, and two triangles. The triangles meet
  // the hole's top edge at points 7 and 8, (60, 80) and (40, 80), and share point 11, (50, 60), as
  // their tip.
  const Bytes island_loops{3, 4, 0, 1, 2, 3, 6, 4, 5, 6, 7, 8, 9, 3, 7, 10, 11, 3, 12, 8, 11};
  islands.insert(islands.end(), island_loops.begin(), island_loops.end());
  save(faces, "arbitrary-islands-in-a-hole.bin", islands);
  // Arbitrary: a loop turning back at a sharp tip along an edge that crosses its way in just
  // past the tip, and crossing it again further on.
  Bytes tip{1, 7};  // mode, 8 points
  for (auto [x, y] : {std::pair{0, 0}, {60, 0}, {60, 20}, {20, 20}, {0, 40}, {10, 25}, {20, 25},
                      {30, 5}}) {
    const Bytes point{0, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)};  // small
    tip.insert(tip.end(), point.begin(), point.end());
  }
  // The way in runs from (20, 20) to the tip at (0, 40). The edge from (10, 25) to (20, 25)
  // crosses it at (15, 25), and the edge after that crosses the side at y = 20 at x = 22.5.
  const Bytes tip_loop{0, 8, 0, 1, 2, 3, 4, 5, 6, 7};  // one loop of eight
  tip.insert(tip.end(), tip_loop.begin(), tip_loop.end());
  save(faces, "arbitrary-tip-crossing-its-way-in.bin", tip);
  save(faces, "arbitrary-noise.bin", cat({Bytes{1}, pseudo_random(5, 600)}));
}

Bytes read_bytes(const fs::path& path) {
  // A file that cannot be opened gives an empty result and no exception.
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One level of records: the tag's two bytes, a little-endian length, the payload (all kept).
std::vector<Bytes> records_of(const Bytes& bytes, std::size_t from, std::size_t to) {
  std::vector<Bytes> out;
  // Six bytes are the tag and the length. The subtraction is unsigned, so from must not exceed to;
  // callers ensure it at the start and the length check below keeps it true.
  while (to - from >= 6) {
    std::uint32_t length = 0;
    for (int k = 0; k < 4; ++k) length |= std::uint32_t{bytes[from + 2 + k]} << (8 * k);
    // A length that runs past the end stops the walk before anything is sliced. Records found so
    // far are kept and the rest is dropped, so damaged input gives a shorter list and no error.
    if (length > to - from - 6) break;
    out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(from + 6 + length));
    from += 6 + length;
  }
  return out;
}

// Skips the record's own six header bytes, so the record must be at least that long, as those from
// records_of are. A payload that is plain data may give no records, or a few by chance.
std::vector<Bytes> children(const Bytes& record) { return records_of(record, 6, record.size()); }

bool tagged(const Bytes& record, std::uint8_t first, std::uint8_t second) {
  return record[0] == first && record[1] == second;
}

// The id bytes of a definition as the reader finds them: a DE05 record among its children (alone
// or in a DC05), else the first one depth-first.
std::optional<Bytes> definition_id(const Bytes& record, int depth = 0) {
  // All direct children are tried before going deeper, so an id late in the list wins over one
  // nested in an earlier sibling. The result is the payload without its six header bytes.
  const std::vector<Bytes> nodes = children(record);
  for (const Bytes& child : nodes) {
    if (tagged(child, 0xDE, 0x05)) return Bytes(child.begin() + 6, child.end());
    if (tagged(child, 0xDC, 0x05)) {
      for (const Bytes& inner : children(child)) {
        if (tagged(inner, 0xDE, 0x05)) return Bytes(inner.begin() + 6, inner.end());
      }
    }
  }
  // Caps the recursion at four steps below the definition, so deeply nested or misread data cannot
  // make the search run away.
  if (depth < 4) {
    for (const Bytes& child : nodes) {
      if (auto id = definition_id(child, depth + 1)) return id;
    }
  }
  return std::nullopt;
}

// Real model.dat files run to megabytes, too slow to mutate whole. Each definition becomes an
// input of its own, placed once at the top level so that the scene builders meet its geometry,
// and so does the top-level geometry; both keep the file's other top-level records (materials,
// layers, pages) when those are small.
constexpr std::size_t kMaxPart = 128 * 1024;
// A quarter of kMaxPart, so the shared records alone cannot push a part over its limit.
constexpr std::size_t kMaxContext = 32 * 1024;
constexpr std::size_t kMaxPartsPerFile = 40;

std::vector<Bytes> model_parts(const Bytes& model) {
  std::vector<Bytes> top = records_of(model, 0, model.size());
  // Files may have one F401 record around everything or the records side by side; after this line
  // both look the same.
  if (top.size() == 1 && tagged(top[0], 0xF4, 0x01)) top = children(top[0]);
  std::vector<Bytes> context_records, geometry, definitions;
  for (const Bytes& record : top) {
    if (tagged(record, 0xF6, 0x01)) {
      geometry.push_back(record);
    } else if (tagged(record, 0xF9, 0x01)) {
      for (const Bytes& list : children(record)) {
        if (!tagged(list, 0x70, 0x17)) continue;
        for (const Bytes& inner : children(list)) {
          if (!tagged(inner, 0x71, 0x17)) continue;
          for (const Bytes& definition : children(inner)) definitions.push_back(definition);
        }
      }
    } else {
      context_records.push_back(record);
    }
  }
  Bytes context = cat(context_records);
  // When the shared records are too big together, just the F801 record is kept, if it fits by
  // itself. Otherwise the parts go without any context.
  if (context.size() > kMaxContext) {
    context.clear();
    for (const Bytes& record : context_records) {
      if (tagged(record, 0xF8, 0x01) && record.size() <= kMaxContext) context = record;
    }
  }

  std::vector<Bytes> parts;
  // Wraps the records with the context in an F401 record. The limit applies to the finished part,
  // and one above it is dropped whole, since cutting it would break its records.
  auto add = [&](const std::vector<Bytes>& records) {
    Bytes part = tlv("F401", {context, cat(records)});
    if (part.size() <= kMaxPart) parts.push_back(std::move(part));
  };
  for (const Bytes& record : geometry) add({record});
  for (const Bytes& definition : definitions) {
    std::vector<Bytes> records{tlv("F901", {tlv("7017", {tlv("7117", definition)})})};
    // The id bytes are copied as found, so the placement refers to the definition whatever their
    // width. A definition without a findable id still becomes a part, just with no placement.
    if (auto id = definition_id(definition)) {
      records.push_back(tlv("F601", {tlv("6419", {tlv("6719", *id),
                                                  tlv("6619", transform(1, 0, 0, 0))})}));
    }
    add(records);
  }
  if (model.size() <= kMaxPart) parts.push_back(model);
  // An even spread when there are too many, so large files do not crowd the corpus.
  if (parts.size() > kMaxPartsPerFile) {
    std::vector<Bytes> spread;
    for (std::size_t k = 0; k < kMaxPartsPerFile; ++k) {
      // Multiplying before dividing spaces the picks over the whole list: 100 parts give 0, 2, 5,
      // 7 and so on up to 97. With more parts than picks no index repeats.
      spread.push_back(parts[k * parts.size() / kMaxPartsPerFile]);
    }
    parts = std::move(spread);
  }
  return parts;
}

void import_files(const fs::path& from, const fs::path& out) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(from)) {
    // The extension must match in case, and subfolders are not searched.
    if (entry.is_regular_file() && entry.path().extension() == ".skp") files.push_back(entry.path());
  }
  for (const auto& file : files) {
    const Bytes bytes = read_bytes(file);
    const std::string name = file.stem().string();
    save(out / "skp", name + ".skp", bytes);
    // A file goes one of two ways: a legacy archive is saved as it is, a modern model is split
    // into parts. One that is neither still counts as a whole-file seed, saved just above.
    if (auto legacy = fuzzing::legacy_input(bytes)) {
      save(out / "legacy", name + ".bin", *legacy);
    } else if (auto model = fuzzing::model_of(bytes)) {
      const std::vector<Bytes> parts = model_parts(*model);
      for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::string part = name + "-part" + std::to_string(k);
        save(out / "model_dat", part + ".dat", parts[k]);
        // A few as whole files too: small modern files with real records for the file target.
        if (k % 8 == 0) save(out / "skp", part + ".skp", fuzzing::modern_file(parts[k]));
      }
    }
  }
  std::printf("imported %zu files from %s\n", files.size(), from.string().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // The argument count is checked before argv[1] is read. Status 0 means the seeds were written,
    // 1 that an exception stopped the work, possibly with some files already saved, and 2 that the
    // arguments fit neither form.
    if (argc == 4 && std::string(argv[1]) == "--import") {
      import_files(argv[2], argv[3]);
      return 0;
    }
    if (argc == 2) {
      write_seeds(argv[1]);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz_seeds: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: fuzz_seeds OUT | fuzz_seeds --import SKP_FOLDER OUT\n");
  return 2;
}
