/*
 * Builds model.dat from the inside out as nested tagged records, then has SkpFixture pack it with
 * one material.xml per material. One running counter, next_id, is passed by reference through the
 * definitions and also numbers the top-level placements, so the order of calls decides the ids.
 * Definitions take ids from a range of their own, which lets a definition refer to the next one
 * before that one is built. The output depends only on the SyntheticModel, so equal settings give
 * equal model.dat bytes.
 */
#include "synthetic_skp.hpp"

#include <array>
#include <cmath>
#include <fstream>
#include <string>

#include "support/skp_fixture.hpp"

using namespace testing_support;

namespace bench_support {
namespace {

// Counts both the vertices and the edges of a definition, however many faces it has; from face 32
// on, faces reuse the edge triples of earlier ones.
constexpr int kRing = 32;

Bytes id_of(std::uint32_t id) { return tlv("DC05", {tlv("DE05", u32(id))}); }

constexpr std::uint32_t kBrick = 7;
// Ids of the extra face materials; below the first entity id.
constexpr std::uint32_t kFirstMaterial = 100;

// x is written twice, as the placement's translation and as the value of its lenx attribute, so
// attributes differ between placements with different x.
Bytes instance(std::uint32_t id, std::uint32_t definition, double x, double y,
               double scale = 1.0, std::uint32_t material = 0) {
  Bytes attributes = cat({tlv("DE05", u32(id)),
                          tlv("DD05", {tlv("B436", text("dynamic_attributes")),
                                       tlv("B536", {tlv("B636", text("lenx")),
                                                    tlv("A438", {tlv("AF38", f64(x))})})})});
  std::vector<Bytes> drawing{tlv("DC05", attributes), tlv("D207", u8(1))};
  // Zero stands for unpainted, and the record is then left out rather than written with a zero.
  if (material) drawing.push_back(tlv("D107", u32(material)));
  return tlv("6419", {tlv_children("D007", drawing), tlv("6519", text("part")),
                      tlv("6619", f64s({scale, 0, 0, 0, scale, 0, 0, 0, scale, x, y, 0, 1})),
                      tlv("6719", u32(definition)), tlv("6819", Bytes(16, 0xAB))});
}

// Face f of a definition: no material for f % (N + 1) == 0, else material f % (N + 1).
std::uint32_t face_material(int f, int materials) {
  // Without this case slot would be f % 1, which is 0 for every face, and no face would have a
  // material.
  if (materials == 0) return kBrick;
  const int slot = f % (materials + 1);
  // With two materials, faces 0, 1, 2, 3 get 0, 100, 101, 0.
  return slot == 0 ? 0 : kFirstMaterial + slot - 1;
}

// Faces are triangles of three consecutive ring corners, so every face is a real triangle.
Bytes definition(std::uint32_t& next_id, std::uint32_t own, int faces, int materials,
                 std::uint32_t child) {
  std::vector<Bytes> vertices, edges, face_records;
  // Both starts are fixed before the loops draw any ids: from 1000, vertices get 1000 to 1031 and
  // edges 1032 to 1063. Drawing another id before or between the two loops would make the
  // references below miss.
  const std::uint32_t first_vertex = next_id, first_edge = next_id + kRing;
  for (int v = 0; v < kRing; ++v) {
    double angle = 2 * M_PI * v / kRing;
    vertices.push_back(tlv(
        "C409", {id_of(next_id++), tlv("C509", f64s({10 * std::cos(angle), 10 * std::sin(angle),
                                                     double(v % 4)}))}));
  }
  for (int e = 0; e < kRing; ++e) {
    edges.push_back(tlv("B80B", {id_of(next_id++), tlv("B90B", u32(first_vertex + e)),
                                 tlv("BA0B", u32(first_vertex + (e + 1) % kRing)),
                                 tlv("D007", {tlv("D307", u8(0))})}));
  }
  for (int f = 0; f < faces; ++f) {
    std::vector<Bytes> uses;
    for (int k = 0; k < 3; ++k) {
      // The index wraps around the ring, so face 31 uses edges 31, 0 and 1.
      uses.push_back(tlv("A00F", cat({tlv("A10F", u32(first_edge + (f + k) % kRing)),
                                      tlv("A20F", u8(k == 2))})));
    }
    std::vector<Bytes> drawing{id_of(next_id++)};
    if (std::uint32_t m = face_material(f, materials)) drawing.push_back(tlv("D107", u32(m)));
    face_records.push_back(tlv("AC0D", {tlv_children("D007", drawing),
                                        tlv("AD0D", f64s({0, 0, 1, 0})),
                                        tlv("AE0D", {tlv("9411", {tlv_children("9511", uses)})})}));
  }
  std::vector<Bytes> list{tlv("D007", {id_of(own)}), tlv_children("8913", vertices),
                          tlv_children("8A13", edges), tlv_children("8B13", face_records)};
  if (child) list.push_back(tlv("4C1D", {instance(next_id++, child, 3, 0)}));
  return tlv("7C15", {tlv_children("8813", list), tlv("7D15", Bytes(16, 0x11)),
                      tlv("7E15", text("Definition " + std::to_string(own)))});
}

}  // namespace

SyntheticSkp make_synthetic_skp(const SyntheticModel& model) {
  std::uint32_t next_id = 1000;
  std::vector<Bytes> defs, placements;
  // Must stay above every id the running counter reaches, or a definition would share its id with
  // another entity.
  const std::uint32_t first_definition = 100000000;
  int placed = 0;
  for (int d = 0; d < model.definitions; ++d) {
    std::uint32_t own = first_definition + d;
    // The last definition gets 0, meaning no child, so the chain ends there and never loops back.
    std::uint32_t child = model.chain && d + 1 < model.definitions ? own + 1 : 0;
    defs.push_back(
        definition(next_id, own, model.faces_per_definition, model.face_materials, child));
    for (int p = 0; p < model.placements_per_definition; ++p, ++placed) {
      // placed counts across all definitions, so scales keep cycling even with a single placement
      // per definition.
      const double scale = model.mixed_scales ? std::array{1.0, 2.0, 0.5}[placed % 3] : 1.0;
      std::uint32_t paint = 0;
      // With painted_every 4, placements 3, 7 and 11 are painted; their rounds 0, 1 and 2 give
      // materials 100, 101 and 100 when there are two.
      if (model.painted_every > 0 && placed % model.painted_every == model.painted_every - 1) {
        const int round = placed / model.painted_every;
        paint = model.face_materials ? kFirstMaterial + round % model.face_materials : kBrick;
      }
      placements.push_back(instance(next_id++, own, 25.0 * d, 25.0 * p, scale, paint));
    }
  }
  Bytes layers =
      tlv("993A", {tlv("8C3C", {id_of(1), tlv("8D3C", text("Layer0")), tlv("8E3C", u8(0))})});
  std::vector<Bytes> materials{tlv("C832", {id_of(kBrick), tlv("CC32", text("Brick"))})};
  for (int m = 0; m < model.face_materials; ++m) {
    materials.push_back(tlv("C832", {id_of(kFirstMaterial + m),
                                     tlv("CC32", text("M" + std::to_string(m)))}));
  }
  SyntheticSkp out;
  out.model_dat = tlv("F401", {tlv("F801", {layers, cat(materials)}),
                               tlv("F901", {tlv("7017", {tlv_children("7117", defs)})}),
                               tlv("F601", {tlv_children("4C1D", placements)})});
  // model_dat holds these bytes by now, so the pieces are released before the container is built.
  defs.clear();
  placements.clear();
  SkpFixture f;
  f.model.reset();
  f.entries.push_back({"model.dat", out.model_dat, true});
  f.add("materials/Brick/material.xml", "<material name='Brick' colorRed='200'>");
  for (int m = 0; m < model.face_materials; ++m) {
    // Has to match the name written into model.dat for the same m above.
    const std::string name = "M" + std::to_string(m);
    // The remainder keeps each channel within 0 to 255, and since the factors are odd, no channel
    // value repeats within the first 256 materials.
    f.add("materials/" + name + "/material.xml",
          "<material name='" + name + "' colorRed='" + std::to_string(37 * m % 256) +
              "' colorGreen='" + std::to_string(91 * m % 256) + "' colorBlue='" +
              std::to_string(53 * m % 256) + "'>");
  }
  out.skp = f.build();
  return out;
}

long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Matches only at the start of a line. The field must include its colon, since std::stol skips
    // the blanks after it and stops at the unit, but throws on a colon.
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  // Also the result when the file cannot be opened.
  return 0;
}

}  // namespace bench_support
