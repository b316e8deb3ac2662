/*
 * Takes each corpus file through open, parse, scene build and JSON export, then checks that the
 * in-memory model, the built scene and the exported document read back from disk all agree.
 * Recursive counters supply the tree sizes, one helper compares a definition with its JSON, and
 * another checks the arrays and indices of the scene. The export receives both model and scene, so
 * both have to be built first. At the end the triangle and primitive counts are compared with
 * those of the instanced scene.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/api/entry_points.hpp"
#include "quorvel/base/text.hpp"
#include "quorvel/export/model_json.hpp"
#include "quorvel/scene/instanced_scene.hpp"
#include "support/corpus.hpp"
#include "support/drawn_totals.hpp"
#include "support/json_reader.hpp"
#include "support/skp_fixture.hpp"

using namespace quorvel;
using testing_support::Json;

namespace {

std::size_t count_nodes(const InstanceNode& node) {
  std::size_t n = 1;
  for (const auto& child : node.children) n += count_nodes(child);
  return n;
}

std::size_t count_json_nodes(const Json& node) {
  std::size_t n = 1;
  for (const auto& child : node["children"].items) n += count_json_nodes(child);
  return n;
}

// Counts instances as if every definition were expanded in place, so shared contents count once
// per placement: two placements of a definition that holds three leaf instances give 2 + 2 * 3 =
// 8. An instance whose definition is absent or unknown still counts as one. The depth limit ends
// the recursion when a definition contains itself; instances at depth 65 are counted but not
// followed.
std::size_t count_placements(const SkpModel& model, const Definition& d, int depth = 0) {
  std::size_t n = 0;
  for (const auto& instance : d.instances) {
    ++n;
    if (!instance.definition_id || depth > 64) continue;
    auto found = model.definitions.find(*instance.definition_id);
    if (found != model.definitions.end()) n += count_placements(model, found->second, depth + 1);
  }
  return n;
}


// Each stated count and the length of its array are checked separately against the model, so a
// stale count cannot hide behind a correct array. The EXPECT forms let the remaining fields be
// compared after a mismatch.
void expect_definition_matches(const Json& json, const Definition& d) {
  EXPECT_EQ(json["id"].integer, d.id);
  EXPECT_EQ(json["name"].string, d.name);
  EXPECT_EQ(json["vertex_count"].integer, static_cast<std::int64_t>(d.vertices.size()));
  EXPECT_EQ(json["edge_count"].integer, static_cast<std::int64_t>(d.edges.size()));
  EXPECT_EQ(json["face_count"].integer, static_cast<std::int64_t>(d.faces.size()));
  EXPECT_EQ(json["vertices"].items.size(), d.vertices.size());
  EXPECT_EQ(json["edges"].items.size(), d.edges.size());
  EXPECT_EQ(json["faces"].items.size(), d.faces.size());
  EXPECT_EQ(json["instances"].items.size(), d.instances.size());
}

// A failed ASSERT leaves only this helper, and the calling test carries on with its later checks.
void expect_scene_invariants(const Scene& scene) {
  for (const auto& p : scene.primitives) {
    ASSERT_TRUE(scene.meshes.count(p.name)) << p.name;
    const std::size_t n = p.positions.size() / 3;
    // The division above rounds down, so this catches a partial vertex: 10 floats give n = 3, and
    // 9 differs from 10.
    ASSERT_EQ(p.positions.size(), 3 * n);
    ASSERT_EQ(p.normals.size(), 3 * n);
    ASSERT_EQ(p.uvs.size(), 2 * n);
    ASSERT_EQ(p.indices.size() % 3, 0u);
    for (auto i : p.indices) ASSERT_LT(i, n);
    ASSERT_LT(p.material, scene.materials.size());
    for (std::size_t k = 0; k < n; ++k) {
      const float x = p.normals[3 * k], y = p.normals[3 * k + 1], z = p.normals[3 * k + 2];
      // Normals must have unit length to within 0.001, so a zero normal left by a degenerate face
      // fails here too.
      ASSERT_NEAR(std::sqrt(x * x + y * y + z * z), 1.0, 1e-3);
    }
  }
  // Every primitive name was found in the meshes above; equal sizes add that no mesh is left over
  // as long as the names are distinct.
  EXPECT_EQ(scene.meshes.size(), scene.primitives.size());
  for (const auto& m : scene.materials) {
    if (m.texture) {
      ASSERT_LT(*m.texture, scene.textures.size());
    }
  }
}

}  // namespace

TEST(ModelCorpus, EveryFileParsesBuildsAndExportsConsistentJson) {
  SKIP_WITHOUT_CORPUS();
  testing_support::TempDir dir;
  for (const auto& path : testing_support::corpus_files()) {
    SCOPED_TRACE(path.filename().string());
    // The measured time runs until the JSON has been read back and parsed, so it covers more than
    // the parse of the drawing.
    const auto started = std::chrono::steady_clock::now();
    const SkpFile file = SkpFile::open(path);
    const SkpModel model = file.parse({});
    const Scene scene = file.build_scene({});
    const auto json_path = dir / (path.stem().string() + ".json");
    export_json(model, json_path, &scene, 1);
    const auto bytes = testing_support::read_file(json_path);
    const std::string text(bytes.begin(), bytes.end());
    // Strict readers refuse the whole document for one bad sequence.
    EXPECT_TRUE(valid_utf8(text) == text) << "the model JSON is not valid UTF-8";
    const Json doc = testing_support::parse_json(text);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%-45s defs %5zu layers %3zu materials %4zu primitives %6zu json %9zu B %.2f s\n",
                path.filename().string().c_str(), model.definitions.size(), model.layers.size(),
                model.materials.size(), scene.primitives.size(), bytes.size(), seconds);

    EXPECT_EQ(doc["sketchup_version"].string, model.version);
    EXPECT_EQ(doc.has("units"), model.units.has_value());
    EXPECT_EQ(doc["total_definitions"].integer,
              static_cast<std::int64_t>(model.definitions.size()));
    EXPECT_EQ(doc["definitions"].members.size(), model.definitions.size());
    for (const auto& [key, json] : doc["definitions"].members) {
      // Member keys are definition ids in decimal. An id the model lacks makes at() throw, and
      // with the equal sizes checked above the two sets of ids have to match.
      expect_definition_matches(json, model.definitions.at(std::stoll(key)));
    }
    expect_definition_matches(doc["root"], model.root());
    EXPECT_EQ(doc["total_layers"].integer, static_cast<std::int64_t>(model.layers.size()));
    EXPECT_EQ(doc["layers"].items.size(), model.layers.size());
    EXPECT_EQ(doc["materials"].items.size(), model.materials.size());
    EXPECT_EQ(doc["total_meshes"].integer, static_cast<std::int64_t>(scene.meshes.size()));
    EXPECT_EQ(doc["mesh_index"].members.size(), scene.meshes.size());
    EXPECT_EQ(count_json_nodes(doc["scene_hierarchy"]), count_nodes(scene.root));
    // The extra 1 is the root node, which exists without being placed by any instance.
    EXPECT_EQ(count_nodes(scene.root), 1 + count_placements(model, model.root()));

    EXPECT_FALSE(model.layers.empty());
    // Several ids may lead to one position, so the id stored in the material can be lower than the
    // key but not higher.
    for (const auto& [id, at] : model.material_index) {
      ASSERT_LT(at, model.materials.size());
      EXPECT_LE(*model.materials[at].id, id);  // the lowest id names the material
    }
    expect_scene_invariants(scene);

    // Both scene builders place the same groups: per-placement primitives add up to the
    // instanced scene's shared meshes times their placements.
    std::size_t triangles = 0;
    for (const auto& p : scene.primitives) triangles += p.indices.size() / 3;
    const testing_support::DrawnTotals drawn = testing_support::drawn_totals(file.build_instanced_scene({}));
    // For example, a shared mesh of 12 triangles placed 5 times has to appear as 60 triangles on
    // both sides.
    EXPECT_EQ(triangles, drawn.triangles);
    EXPECT_EQ(scene.primitives.size(), drawn.primitives);
  }
}
