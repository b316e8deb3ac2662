#pragma once
// World-space box of every placed mesh of an instanced scene.
#include <optional>

#include "quorvel/scene/instanced_scene.hpp"

namespace quorvel {

// Corners of each mesh's local box through the node's world matrix; absent when nothing is placed.
std::optional<SceneBounds> world_bounds(const InstancedScene& scene);

}  // namespace quorvel
