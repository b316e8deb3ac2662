/*
 * Walks the scene's node tree with an explicit stack and adds up the triangles and materials shown
 * at each node that has a mesh.
 */
#include "support/drawn_totals.hpp"

#include <set>
#include <vector>

namespace testing_support {

DrawnTotals drawn_totals(const quorvel::InstancedScene& scene) {
  DrawnTotals out;
  std::vector<const quorvel::InstancedNode*> open{&scene.root};
  while (!open.empty()) {
    const quorvel::InstancedNode* node = open.back();
    open.pop_back();
    // A mesh index past the end means the node draws nothing itself; its children are still
    // visited.
    if (node->mesh < scene.meshes.size()) {
      std::set<std::size_t> materials;
      for (const quorvel::LocalPrimitive& p : scene.meshes[node->mesh].primitives) {
        const auto m = quorvel::shown_material(scene, *node, p);
        if (!m) continue;
        out.triangles += p.indices.size() / 3;
        // Two primitives shown in the same material count once for this node.
        materials.insert(*m);
      }
      out.primitives += materials.size();
    }
    for (const auto& child : node->children) open.push_back(&child);
  }
  return out;
}

}  // namespace testing_support
