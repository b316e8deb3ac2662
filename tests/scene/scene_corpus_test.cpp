/*
 * Runs the parser, the scene builder and the face triangulator over a corpus of model files and
 * checks rules that should hold for any model, since no expected output is stored. The first test
 * builds an instanced scene from each modern file, checks its meshes, materials and bounds, then
 * walks the node tree to see that every index it uses exists. The second flattens faces with
 * pinched loops into their own plane and compares triangle area with loop area. Both skip when
 * there is no corpus.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <set>

#include "quorvel/scene/materials.hpp"
#include "quorvel/geometry/triangulate_face.hpp"
#include "quorvel/api/full_parse.hpp"
#include "quorvel/scene/instanced_scene_builder.hpp"
#include "support/corpus.hpp"
#include "support/face_cover.hpp"

using namespace quorvel;
using namespace testing_support;

namespace {

// Triangles a fully triangulated face has: n vertices over all loops and h holes give n + 2h - 2.
std::size_t face_bound(const GeometryStore& g, std::uint32_t face) {
  // A square with a square hole has n = 8 and h = 1, so 8 + 2 - 2 = 8 triangles. Testing for no
  // loops first, and for a sum below 2, keeps the unsigned subtractions from wrapping to huge
  // counts.
  const auto loops = loop_indices(g, face);
  std::size_t n = 0;
  for (const auto& ids : loops) n += ids.size();
  return loops.empty() || n + 2 * (loops.size() - 1) < 2 ? 0 : n + 2 * (loops.size() - 1) - 2;
}

// Triangles the mesh of a geometry should hold: each face once when both sides have one colour
// of their own, else once per side.
std::size_t mesh_bound(const RawParsed& parsed, const GeometryStore& g) {
  std::size_t total = 0;
  for (std::uint32_t f = 0; f < g.faces.size(); ++f) {
    const auto front = material_color(find_material(parsed, g.faces[f].front_material_id()));
    const auto back = material_color(find_material(parsed, g.faces[f].back_material_id()));
    // Two empty optionals compare equal, so front is tested as well: sides without a colour of
    // their own count as two.
    total += face_bound(g, f) * (front && front == back ? 1 : 2);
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
    // The builder consumes its input, and the untouched original is needed below to work out how
    // many triangles each mesh should have.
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
        // The division rounds down, so the next check catches a position count that is not a
        // multiple of three. These are ASSERTs because the loops below index by n.
        const std::size_t n = prim.positions.size() / 3;
        ASSERT_EQ(prim.positions.size(), 3 * n);
        ASSERT_EQ(prim.normals.size(), 3 * n);
        ASSERT_EQ(prim.uvs.size(), 2 * n);
        ASSERT_EQ(prim.indices.size() % 3, 0u);
        // The material index is checked only for primitives that carry their own paint; the others
        // are resolved per node further down.
        if (prim.paint == Paint::own) ASSERT_LT(prim.material, scene.materials.size());
        for (auto idx : prim.indices) ASSERT_LT(idx, n);
        for (std::size_t v = 0; v < n; ++v) {
          const double len = std::hypot(prim.normals[3 * v], prim.normals[3 * v + 1], prim.normals[3 * v + 2]);
          ASSERT_NEAR(len, 1.0, 1e-5);
        }
        mesh_triangles += prim.indices.size() / 3;
      }
      // A mesh without a definition id holds the geometry of the model's root.
      const GeometryStore& g =
          mesh.definition_id ? parsed.definitions.at(*mesh.definition_id).geometry : parsed.root;
      const std::size_t expected = mesh_bound(parsed, g);
      // The bound is an upper limit for each mesh; how much may be missing is judged over the
      // whole file at the end.
      EXPECT_LE(mesh_triangles, expected) << mesh.key;
      triangles += mesh_triangles;
      bound += expected;
    }
    for (const auto& m : scene.materials) {
      if (m.texture) {
        EXPECT_LT(*m.texture, scene.textures.size());
      }
    }

    // Every node's mesh, layer and definition are in the scene; bounds exist exactly when a mesh
    // is placed.
    bool placed = false;
    // An explicit stack keeps deep nesting off the call stack. The pointers stay valid because the
    // scene is const and its child lists cannot move.
    std::vector<const InstancedNode*> stack{&scene.root};
    while (!stack.empty()) {
      const InstancedNode* node = stack.back();
      stack.pop_back();
      if (node->mesh != kNoIndex) {
        placed = true;
        ASSERT_LT(node->mesh, scene.meshes.size());
        // Every side is shown in a material of the scene; a bare face's back is left out only
        // where its front shows both sides.
        bool both_shown = false;
        for (const auto& prim : scene.meshes[node->mesh].primitives) {
          const auto shown = shown_material(scene, *node, prim);
          // The bare front has to come before its back in the list, since the back's check reads
          // what was noted here. The flag starts afresh for each node because the shown material
          // depends on the node.
          if (prim.paint == Paint::bare) both_shown = shown && scene.materials.at(*shown).double_sided;
          if (!shown) {
            EXPECT_EQ(prim.paint, Paint::bare_behind);
            EXPECT_TRUE(both_shown);
          } else {
            EXPECT_LT(*shown, scene.materials.size());
          }
        }
      }
      if (node->layer != kNoIndex) {
        EXPECT_LT(node->layer, scene.layers.size());
      }
      if (node->definition != kNoIndex) {
        EXPECT_LT(node->definition, scene.definitions.size());
      }
      if (node->material != kNoIndex) {
        EXPECT_LT(node->material, scene.placement_materials.size());
      }
      for (const auto& child : node->children) stack.push_back(&child);
    }
    EXPECT_EQ(scene.bounds.has_value(), placed);
    if (scene.bounds) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(std::isfinite(scene.bounds->min[k]) && std::isfinite(scene.bounds->max[k]));
        // Equality is allowed, so a model that is flat along one axis passes.
        EXPECT_LE(scene.bounds->min[k], scene.bounds->max[k]);
      }
    }
    // Faces that lose triangles are rare: near-collinear slivers and loops that touch themselves.
    EXPECT_GE(static_cast<double>(triangles), 0.97 * static_cast<double>(bound));
    std::cout << path.filename().string() << ": " << scene.meshes.size() << " meshes, " << triangles
              << " of " << bound << " triangles\n";
  }
}

namespace {

// A set drops repeats, so a smaller set means some index occurs twice. Two vertices with different
// indices at the same position do not count.
bool passes_a_vertex_twice(const std::vector<std::uint32_t>& loop) {
  return std::set<std::uint32_t>(loop.begin(), loop.end()).size() != loop.size();
}

}  // namespace

TEST(SceneCorpus, PinchedFacesAreCoveredExactly) {
  // Faces whose loops pass through a vertex more than once: the triangles, projected onto the
  // face plane, must add up to the area the loops enclose (even-odd) and lie inside them.
  SKIP_WITHOUT_CORPUS();
  std::size_t pinched = 0;
  for (const auto& path : corpus_files("")) {
    SCOPED_TRACE(path.filename().string());
    const RawParsed parsed = full_parse(read_file(path), {});
    std::vector<const GeometryStore*> geometries{&parsed.root};
    for (const auto& [id, d] : parsed.definitions) geometries.push_back(&d.geometry);
    for (const GeometryStore* g : geometries) {
      for (std::uint32_t f = 0; f < g->faces.size(); ++f) {
        const StoredFace& face = g->faces[f];
        const auto loops = loop_indices(*g, f);
        // Each loop is judged by itself: a vertex shared between two loops does not make a face
        // pinched.
        if (std::none_of(loops.begin(), loops.end(), passes_a_vertex_twice)) continue;
        ++pinched;
        SCOPED_TRACE("face " + std::to_string(g->face_ids[f]));
        // Any right-handed basis of the face plane does: areas and containment do not change.
        const double len = std::hypot(face.normal[0], face.normal[1], face.normal[2]);
        const Point3 n{face.normal[0] / len, face.normal[1] / len, face.normal[2] / len};
        // The helper axis must not be nearly parallel to the normal, or the cross product would be
        // close to zero and its division unstable. At |n.x| of 0.9 or more, |n.y| is at most about
        // 0.44, so the y axis will do.
        const Point3 r = std::abs(n[0]) < 0.9 ? Point3{1, 0, 0} : Point3{0, 1, 0};
        Point3 u{n[1] * r[2] - n[2] * r[1], n[2] * r[0] - n[0] * r[2], n[0] * r[1] - n[1] * r[0]};
        const double ul = std::hypot(u[0], u[1], u[2]);
        u = {u[0] / ul, u[1] / ul, u[2] / ul};
        // As v = n x u, u x v points along n, so counter-clockwise in the flat picture means
        // counter-clockwise seen from the normal's side. For n = (0, 0, 1), u is (0, 1, 0) and v
        // is (-1, 0, 0).
        const Point3 v{n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
        std::map<std::int64_t, EarPoint> flat;
        std::vector<Polygon2d> polygons;
        double area = 0;
        for (std::size_t i = 0; i < loops.size(); ++i) {
          Polygon2d& polygon = polygons.emplace_back();
          for (std::uint32_t index : loops[i]) {
            const Point3& p = g->positions.at(index);
            polygon.push_back({p[0] * u[0] + p[1] * u[1] + p[2] * u[2], p[0] * v[0] + p[1] * v[1] + p[2] * v[2], index});
            // Triangles name vertices by index, so this map leads back to flat points. A pinched
            // vertex is stored again with the same value.
            flat[index] = polygon.back();
          }
          // The first loop is the outline and the rest are holes. Taking absolute values makes the
          // direction of each loop irrelevant.
          area += (i == 0 ? 1 : -1) * std::abs(signed_area(polygon));
        }
        double covered = 0;
        for (const auto& t : triangulate_face_3d(g->positions, loops, face.normal)) {
          const EarPoint &a = flat.at(t[0]), &b = flat.at(t[1]), &c = flat.at(t[2]);
          // Twice the signed area; a negative value would be a triangle turned away from the
          // normal, which could also cancel out overlap in the sum.
          const double twice = corner_cross(a, b, c);
          EXPECT_GE(twice, 0.0);
          covered += twice / 2;
          bool inside = false;
          for (const auto& polygon : polygons) {
            // Toggling gives the even-odd rule: a centroid in the outline alone ends true, one
            // that is also in a hole ends false. Slivers are excused below, as rounding can put
            // their centroid on either side.
            inside ^= point_in_polygon((a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, polygon);
          }
          EXPECT_TRUE(inside || twice < 1e-9 * area);
        }
        EXPECT_NEAR(covered, area, 1e-9 * area);
      }
    }
  }
  std::cout << pinched << " pinched faces\n";
}
