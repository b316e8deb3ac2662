/*
 * Finds the axis-aligned box around the placed meshes by walking the instance tree and carrying
 * each node's world matrix down to its children. A mesh's vertices are scanned once, however often
 * it is placed; each placement then transforms only the eight corners of that local box. Under
 * rotation the result can therefore be larger than the tightest box around the vertices.
 */
#include "quorvel/scene/world_bounds.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "quorvel/geometry/transforms.hpp"

namespace quorvel {

namespace {

using Box = std::pair<std::array<double, 3>, std::array<double, 3>>;

std::optional<Box> local_box(const InstancedMeshResource& mesh) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  Box box{{inf, inf, inf}, {-inf, -inf, -inf}};
  bool any = false;
  for (const LocalPrimitive& prim : mesh.primitives) {
    for (std::size_t i = 0; i + 2 < prim.positions.size(); i += 3) {
      for (int k = 0; k < 3; ++k) {
        box.first[k] = std::min(box.first[k], static_cast<double>(prim.positions[i + k]));
        box.second[k] = std::max(box.second[k], static_cast<double>(prim.positions[i + k]));
      }
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return box;
}

}  // namespace

std::optional<SceneBounds> world_bounds(const InstancedScene& scene) {
  // Outer level empty: mesh not scanned yet. Inner level empty: scanned, but it has no vertices.
  std::vector<std::optional<std::optional<Box>>> box_cache(scene.meshes.size());

  constexpr double inf = std::numeric_limits<double>::infinity();
  std::array<double, 3> lo{inf, inf, inf}, hi{-inf, -inf, -inf};

  auto add = [&](const InstancedNode& node, const Matrix4& world) {
    if (node.mesh >= scene.meshes.size()) return;
    auto& cached = box_cache[node.mesh];
    if (!cached) cached = local_box(scene.meshes[node.mesh]);
    if (!*cached) return;
    const auto& [bmin, bmax] = **cached;
    // Each bit of corner picks max or min on one axis: corner 5 (binary 101) takes max x, min y,
    // max z.
    for (int corner = 0; corner < 8; ++corner) {
      const double x = corner & 1 ? bmax[0] : bmin[0];
      const double y = corner & 2 ? bmax[1] : bmin[1];
      const double z = corner & 4 ? bmax[2] : bmin[2];
      for (int k = 0; k < 3; ++k) {
        // The matrix is column-major, with the translation in elements 12 to 14.
        const double v = world[k] * x + world[4 + k] * y + world[8 + k] * z + world[12 + k];
        lo[k] = std::min(lo[k], v);
        hi[k] = std::max(hi[k], v);
      }
    }
  };

  // One frame per level, not per node: trees are as deep as the file's definition nesting and a
  // node may hold a million children.
  struct Frame {
    const InstancedNode* node;
    Matrix4 world;
    std::size_t next = 0;
  };
  std::vector<Frame> stack{{&scene.root, multiply_matrix4(kIdentityGltf, scene.root.transform)}};
  add(scene.root, stack.back().world);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.node->children.size()) {
      stack.pop_back();
      continue;
    }
    const InstancedNode& child = top.node->children[top.next++];
    // Computed before the push below, which may reallocate the stack and leave top dangling; child
    // points into the scene's tree, so it stays valid.
    const Matrix4 world = multiply_matrix4(top.world, child.transform);
    add(child, world);
    if (!child.children.empty()) stack.push_back({&child, world});
  }
  // With no vertex placed, lo is still infinite, and the subtraction below would give a size of
  // minus infinity.
  if (!std::isfinite(lo[0])) return std::nullopt;
  SceneBounds b;
  for (int k = 0; k < 3; ++k) {
    b.min[k] = lo[k];
    b.max[k] = hi[k];
    b.size[k] = hi[k] - lo[k];
    b.center[k] = (lo[k] + hi[k]) * 0.5;
  }
  return b;
}

}  // namespace quorvel
