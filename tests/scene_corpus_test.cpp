/*
 * Builds each modern corpus file into an instanced scene and checks that its parts agree with one
 * another and with the parsed model. Triangle counts are held against a bound that is worked out
 * from the raw co-edges, so an error in the library's loop grouping cannot hide in both figures. A
 * mesh key carries one context colour, which stands in for either side of a face, and nodes refer
 * to meshes by id text, which the test looks up among the ids it has collected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <set>

#include "geometry/materials.hpp"
#include "modern/full_parse.hpp"
#include "scene/instanced_scene_builder.hpp"
#include "support/corpus.hpp"

using namespace quorvel;
using namespace testing_support;

namespace {

// Triangles a fully triangulated face has: n vertices over all loops and h holes give n + 2h - 2.
// Loops are resolved here from the co-edges on their own, without the library's grouping code.
std::size_t face_bound(const GeometryBuilder& g, const RawFace& face) {
  std::size_t n = 0, loops = 0;
  for (const auto& coedges : face.loops) {
    std::vector<std::int64_t> ids;
    for (const CoEdge& ce : coedges) {
      auto e = g.edges.find(ce.edge_id);
      if (e == g.edges.end()) continue;
      // Each co-edge contributes the vertex it sets out from: the edge's start when it runs
      // forward, its end when it runs backward.
      auto end = ce.direction == 1 ? e->second.start : e->second.end;
      if (end && (ids.empty() || ids.back() != *end)) ids.push_back(*end);
    }
    // A loop that names its first vertex again at the end, such as 1, 2, 3, 1, must count three
    // corners. The size test keeps a loop of one vertex from being emptied.
    if (ids.size() > 1 && ids.front() == ids.back()) ids.pop_back();
    // A loop with no usable vertex must not count as a hole, as it would add two triangles to the
    // bound.
    if (ids.empty()) continue;
    n += ids.size();
    ++loops;
  }
  // A square with a triangular hole gives 7 + 2 - 2 = 7. Zero loops or too few vertices are caught
  // first, since the unsigned subtraction would wrap.
  return loops == 0 || n + 2 * (loops - 1) < 2 ? 0 : n + 2 * (loops - 1) - 2;
}

Rgba key_color(const std::string& key) {
  Rgba c{};
  // Reads the four numbers after the bar; "5|10,20,30,255" gives 10, 20, 30, 255, and the id in
  // front is skipped.
  std::sscanf(key.substr(key.find('|') + 1).c_str(), "%d,%d,%d,%d", &c[0], &c[1], &c[2], &c[3]);
  return c;
}

// Triangles the mesh of a geometry should hold in a colour context: each face once, or twice
// when its two sides differ in colour.
std::size_t mesh_bound(const RawParsed& parsed, const GeometryBuilder& g, const Rgba& fallback) {
  std::size_t total = 0;
  for (const auto& [id, face] : g.faces) {
    // Both sides fall back to the same colour, so a bare face counts once, and a face painted on
    // one side counts twice unless its paint matches the context.
    const Rgba front = material_color(find_material(parsed, face.front_material)).value_or(fallback);
    const Rgba back = material_color(find_material(parsed, face.back_material)).value_or(fallback);
    total += face_bound(g, face) * (front == back ? 1 : 2);
  }
  return total;
}

}  // namespace

TEST(SceneCorpus, ModernFilesBuildConsistentScenes) {
  SKIP_WITHOUT_CORPUS();
  const auto files = corpus_files("modern-");
  if (files.empty()) GTEST_SKIP() << "no modern files";
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const RawParsed parsed = full_parse(read_file(path), {});
    // The build uses up its input, while the bounds are still counted from parsed.
    RawParsed copy = parsed;
    const InstancedScene scene = build_instanced_scene_raw(std::move(copy), {});

    std::set<std::string> keys;
    std::map<std::string, std::size_t> index_of;
    std::size_t triangles = 0, bound = 0;
    for (std::size_t i = 0; i < scene.meshes.size(); ++i) {
      const auto& mesh = scene.meshes[i];
      EXPECT_EQ(mesh.id, "mesh_" + std::to_string(i));
      EXPECT_TRUE(keys.insert(mesh.key).second) << "mesh built twice for " << mesh.key;
      index_of[mesh.id] = i;
      std::size_t mesh_triangles = 0;
      for (const auto& prim : mesh.primitives) {
        const std::size_t n = prim.positions.size() / 3;
        ASSERT_EQ(prim.positions.size(), 3 * n);
        ASSERT_EQ(prim.normals.size(), 3 * n);
        ASSERT_EQ(prim.uvs.size(), 2 * n);
        ASSERT_EQ(prim.indices.size() % 3, 0u);
        ASSERT_LT(prim.material, scene.materials.size());
        // An index of n or more would read past the vertex arrays.
        for (auto idx : prim.indices) ASSERT_LT(idx, n);
        for (std::size_t v = 0; v < n; ++v) {
          const double len = std::hypot(prim.normals[3 * v], prim.normals[3 * v + 1], prim.normals[3 * v + 2]);
          ASSERT_NEAR(len, 1.0, 1e-5);
        }
        mesh_triangles += prim.indices.size() / 3;
      }
      const GeometryBuilder& g =
          mesh.definition_id ? parsed.definitions.at(*mesh.definition_id).geometry : parsed.root;
      const std::size_t expected = mesh_bound(parsed, g, key_color(mesh.key));
      // Checked per mesh, so a surplus in one cannot make up for a shortfall in another.
      EXPECT_LE(mesh_triangles, expected) << mesh.key;
      triangles += mesh_triangles;
      bound += expected;
    }
    for (const auto& m : scene.materials) {
      if (m.texture) EXPECT_LT(*m.texture, scene.textures.size());
    }

    // Every mesh id on a node names a mesh; bounds exist exactly when a mesh is placed.
    bool placed = false;
    std::vector<const InstancedNode*> stack{&scene.root};
    while (!stack.empty()) {
      const InstancedNode* node = stack.back();
      stack.pop_back();
      if (node->mesh_id) {
        placed = true;
        // Indices were collected from the meshes above, so this fails for a node that names a mesh
        // the scene does not hold.
        EXPECT_TRUE(index_of.count(*node->mesh_id)) << *node->mesh_id;
      }
      for (const auto& child : node->children) stack.push_back(&child);
    }
    // A scene may hold no placed mesh at all, and then it must have no bounds rather than empty
    // ones.
    EXPECT_EQ(scene.bounds.has_value(), placed);
    if (scene.bounds) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(std::isfinite(scene.bounds->min[k]) && std::isfinite(scene.bounds->max[k]));
        EXPECT_LE(scene.bounds->min[k], scene.bounds->max[k]);
      }
    }
    // Faces that lose triangles are rare: near-collinear slivers and loops that touch themselves.
    EXPECT_GE(static_cast<double>(triangles), 0.97 * static_cast<double>(bound));
    std::cout << path.filename().string() << ": " << scene.meshes.size() << " meshes, " << triangles
              << " of " << bound << " triangles\n";
  }
}
