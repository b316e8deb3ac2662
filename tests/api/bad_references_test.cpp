// References that point nowhere, in files of both readers: geometry that cannot be built refuses
// the file, naming what is missing and where; a material or layer that is not there falls back
// to the default with a warning, and the model stays whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "brantlow/scene_counts.hpp"
#include "quorvel/api/entry_points.hpp"
#include "support/legacy_archive_writer.hpp"
#include "support/skp_fixture.hpp"

using namespace quorvel;
using namespace testing_support;

namespace {

enum class Bad {
  none,
  vertex,              // the last corner's vertex is never given
  edge,                // the loop's last co-edge names an edge never given
  edge_end,            // the first edge names no end vertex
  loose_edge,          // an edge of no face names a vertex never given
  face_material,       // the face's material is never given
  placement_material,  // the placement's material is never given
  layer,               // the placement's layer is never given
  definition,          // the placement's definition is never given
};

// ---- 2021+ files: one definition (500) with one face (30) of n corners, placed once.

Bytes id_of(std::uint32_t id) { return tlv("DE05", u32(id)); }

constexpr std::uint32_t kDefinition = 500, kFace = 30, kPaint = 7;

Bytes modern_file(std::size_t corners, Bad bad) {
  std::vector<Bytes> vertices, edges, uses;
  auto vertex_id = [&](std::size_t k) {
    k %= corners;
    return bad == Bad::vertex && k == corners - 1 ? 42u : static_cast<std::uint32_t>(10 + k);
  };
  for (std::size_t k = 0; k < corners; ++k) {
    const double angle = 6.283185307179586 * static_cast<double>(k) / static_cast<double>(corners);
    if (vertex_id(k) != 42) {
      vertices.push_back(tlv("C409", {tlv("DC05", {id_of(vertex_id(k))}),
                                      tlv("C509", f64s({std::cos(angle), std::sin(angle), 0}))}));
    }
    const auto edge = static_cast<std::uint32_t>(20 + k);
    std::vector<Bytes> parts{tlv("DC05", {id_of(edge)}), tlv("B90B", u32(vertex_id(k)))};
    if (!(bad == Bad::edge_end && k == 0)) parts.push_back(tlv("BA0B", u32(vertex_id(k + 1))));
    parts.push_back(tlv("D007", {tlv("D307", u8(0))}));
    edges.push_back(tlv_children("B80B", parts));
    const std::uint32_t used = bad == Bad::edge && k == corners - 1 ? 77 : edge;
    uses.push_back(tlv("A00F", cat({tlv("A10F", u32(used)), tlv("A20F", u8(0))})));
  }
  if (bad == Bad::loose_edge) {
    edges.push_back(tlv("B80B", {tlv("DC05", {id_of(90)}), tlv("B90B", u32(10)),
                                 tlv("BA0B", u32(43)), tlv("D007", {tlv("D307", u8(0))})}));
  }
  const std::uint32_t face_paint = bad == Bad::face_material ? 99 : kPaint;
  const Bytes face =
      tlv("AC0D",
          {tlv("D007", {tlv("DC05", {id_of(kFace)}), tlv("D107", u32(face_paint))}),
           tlv("AD0D", f64s({0, 0, 1})), tlv("AE0D", {tlv("9411", {tlv_children("9511", uses)})})});
  const Bytes definition =
      tlv("7C15", {tlv("8813", {tlv("D007", {tlv("DC05", {id_of(kDefinition)})}),
                                tlv_children("8913", vertices), tlv_children("8A13", edges),
                                tlv("8B13", {face})}),
                   tlv("7D15", Bytes(16, 0x11)), tlv("7E15", text("Panel"))});
  const Bytes placement = tlv(
      "6419",
      {tlv("D007", {tlv("DC05", {id_of(40)}), tlv("D207", u8(bad == Bad::layer ? 9 : 1)),
                    tlv("D107", u32(bad == Bad::placement_material ? 98 : kPaint))}),
       tlv("6519", text("panel")), tlv("6619", f64s({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1})),
       tlv("6719", u32(bad == Bad::definition ? 501 : kDefinition)), tlv("6819", Bytes(16, 0xA1))});
  const Bytes layers = tlv(
      "993A",
      {tlv("8C3C", {tlv("DC05", {id_of(1)}), tlv("8D3C", text("Layer0")), tlv("8E3C", u8(0))})});
  const Bytes materials = tlv("C832", {tlv("DC05", {id_of(kPaint)}), tlv("CC32", text("Oak"))});
  SkpFixture f;
  f.model = tlv("F401", {tlv("F801", {layers, materials}),
                         tlv("F901", {tlv("7017", {tlv("7117", {definition})})}),
                         tlv("F601", {tlv("8813", {tlv("4C1D", {placement})})})});
  f.add("materials/Oak/material.xml",
        "<material name='Oak' colorRed='150' colorGreen='100' colorBlue='50'>");
  return f.build();
}

// ---- Legacy files: the same model as an object archive; slots stand for ids.

struct LegacyModel {
  Bytes bytes;
  std::uint32_t definition = 0, face = 0;
};

// A face of n corners in the definition being written, each edge new; what a damaged reference
// names instead is the layer's slot, which holds no vertex or edge.
std::uint32_t legacy_face(LegacyArchiveWriter& w, std::size_t corners, Bad bad, std::uint16_t paint,
                          std::uint32_t layer) {
  const std::uint32_t slot = w.begin("CFace");
  w.preamble();
  w.draw(bad == Bad::face_material ? 999 : paint);
  w.doubles({0, 0, 1, 0});
  w.u32(1);
  const std::uint32_t loop = w.begin("CLoop");
  w.preamble();
  w.u16(0);
  std::vector<std::uint32_t> vertices(corners, 0);
  auto vertex_at = [&](std::size_t k) {
    if (bad == Bad::vertex && k == corners - 1) return w.back(layer);
    if (vertices[k] != 0) return w.back(vertices[k]);
    const double angle = 6.283185307179586 * static_cast<double>(k) / static_cast<double>(corners);
    vertices[k] = w.vertex({std::cos(angle), std::sin(angle), 0});
  };
  for (std::size_t k = 0; k < corners; ++k) {
    w.begin("CEdgeUse");
    w.preamble();
    if (bad == Bad::edge && k == corners - 1) {
      w.back(layer);
    } else {
      w.begin("CEdge");
      w.preamble();
      w.draw();
      vertex_at(k);
      vertex_at((k + 1) % corners);
      w.null();
    }
    w.u8(0);
    w.back(loop);
  }
  w.u16(0);
  w.u16(0);
  return slot;
}

LegacyModel legacy_file(std::size_t corners, Bad bad) {
  LegacyModel out;
  LegacyArchiveWriter w(17, 41);
  w.u32(1);
  const auto paint = static_cast<std::uint16_t>(w.material("Oak", {150, 100, 50, 255}));
  w.u32(0);
  w.u8(0);
  w.u32(1);
  const std::uint32_t layer = w.layer("Layer0", {10, 20, 30});
  w.back(layer);
  w.u32(1);  // definitions
  out.definition = w.definition("Panel", [&] {
    out.face = legacy_face(w, corners, bad, paint, layer);
    if (bad != Bad::loose_edge) return 1u;
    w.begin("CEdge");
    w.preamble();
    w.draw();
    w.vertex({5, 5, 0});
    w.back(layer);
    w.null();
    return 2u;
  });
  w.u32(1);  // top-level entities
  // Slot 5 comes before the model: nothing is read there.
  w.instance("CComponentInstance", bad == Bad::definition ? 5 : out.definition, "panel",
             bad == Bad::placement_material ? 998 : paint, bad == Bad::layer ? 997 : 0);
  model_tail(w);
  out.bytes = testing_support::legacy_file(17, w.bytes);
  return out;
}

struct Outcome {
  std::string error;  // empty when converted
  std::uint64_t triangles = 0;
  std::vector<std::string> warnings;
};

Outcome convert(const Bytes& bytes) {
  Outcome out;
  ParseOptions options;
  options.on_log = [&](LogLevel level, std::string_view message) {
    if (level == LogLevel::warning) out.warnings.emplace_back(message);
  };
  try {
    out.triangles = count_scene(build_instanced_scene(bytes, options)).triangles;
  } catch (const SkpParseError& e) {
    out.error = e.what();
  }
  return out;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

TEST(BadReferences, RefusedOrToleratedAsTheReadmeSays) {
  struct Case {
    Bad bad;
    bool legacy_too;
    // Refused: the message's reason from the face or placement on; tolerated: the warning's
    // start.
    const char* refused;
    const char* warning;
  };
  const Case cases[] = {
      {Bad::none, true, nullptr, nullptr},
      {Bad::vertex, true, "cannot be built: its edge ", nullptr},
      {Bad::edge, true, " names edge ", nullptr},
      {Bad::edge_end, false, "cannot be built: its edge 20 names no vertex at its end", nullptr},
      {Bad::loose_edge, true, " names vertex ", nullptr},
      {Bad::definition, true, "Placement 1 names definition ", nullptr},
      {Bad::face_material, true, nullptr, "1 material reference(s) name no material"},
      {Bad::placement_material, true, nullptr, "1 material reference(s) name no material"},
      {Bad::layer, true, nullptr, "1 layer reference(s) name no layer: "},
  };
  for (std::size_t corners = 3; corners <= 6; ++corners) {
    for (const Case& c : cases) {
      for (bool legacy : {false, true}) {
        if (legacy && !c.legacy_too) continue;
        SCOPED_TRACE(std::to_string(corners) + " corners, case " +
                     std::to_string(static_cast<int>(c.bad)) + (legacy ? ", legacy" : ", 2021+"));
        const LegacyModel old = legacy ? legacy_file(corners, c.bad) : LegacyModel{};
        const Outcome got = convert(legacy ? old.bytes : modern_file(corners, c.bad));
        const std::string face = "Face " + std::to_string(legacy ? old.face : kFace);
        const std::string stage = legacy ? " | stage=legacy_defs" : " | stage=tlv_walk";
        const std::string definition =
            " | definitionId=" + std::to_string(legacy ? old.definition : kDefinition);
        if (c.refused) {
          EXPECT_EQ(got.triangles, 0u);
          const bool placement = c.bad == Bad::definition;
          // The definition the placement sits in is the top level, which has no id.
          const std::string where = placement ? stage : stage + definition;
          const std::string first = placement                  ? c.refused
                                    : c.bad == Bad::loose_edge ? "Edge "
                                                               : face + " ";
          EXPECT_TRUE(got.error.starts_with(first)) << got.error;
          EXPECT_TRUE(has(got.error, c.refused)) << got.error;
          EXPECT_TRUE(has(got.error, "which the file never gives") || c.bad == Bad::edge_end)
              << got.error;
          EXPECT_TRUE(got.error.ends_with(where)) << got.error;
          continue;
        }
        ASSERT_EQ(got.error, "");
        // Whole: every triangle of the face, its bare sides kept apart (the face's own paint
        // gone, each placement paints them).
        EXPECT_EQ(got.triangles, (corners - 2) * 2);
        std::size_t told = 0;
        for (const std::string& warning : got.warnings)
          told += has(warning, " reference(s) name no ");
        EXPECT_EQ(told, c.warning ? 1u : 0u);
        if (c.warning) {
          EXPECT_TRUE(std::any_of(got.warnings.begin(), got.warnings.end(),
                                  [&](const std::string& w) { return w.starts_with(c.warning); }));
        }
      }
    }
  }
}
