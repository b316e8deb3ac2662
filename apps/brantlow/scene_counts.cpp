#include "scene_counts.hpp"

#include <vector>

namespace quorvel {

SceneCounts count_scene(const InstancedScene& scene) {
  SceneCounts counts;
  counts.mesh_resources = scene.meshes.size();
  for (const auto& mesh : scene.meshes) {
    for (const auto& primitive : mesh.primitives) counts.triangles += primitive.indices.size() / 3;
  }
  // Explicit stack: node trees of hostile files may be deeper than the call stack allows.
  std::vector<const InstancedNode*> pending{&scene.root};
  while (!pending.empty()) {
    const InstancedNode* node = pending.back();
    pending.pop_back();
    ++counts.nodes;
    if (node->mesh != kNoIndex) ++counts.placed_nodes;
    for (const auto& child : node->children) pending.push_back(&child);
  }
  return counts;
}

}  // namespace quorvel
