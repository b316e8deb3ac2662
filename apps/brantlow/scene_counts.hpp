#pragma once
// The totals the command reports for a converted scene.
#include <cstdint>

#include "quorvel/scene/instanced_scene.hpp"

namespace quorvel {

struct SceneCounts {
  std::uint64_t mesh_resources = 0;
  std::uint64_t placed_nodes = 0;  // nodes that carry a mesh
  std::uint64_t nodes = 0;         // root included
  std::uint64_t triangles = 0;
};

SceneCounts count_scene(const InstancedScene& scene);

}  // namespace quorvel
