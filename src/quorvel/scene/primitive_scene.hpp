#pragma once
// The primitive scene, unfolded from an instanced scene.
#include "quorvel/scene/instanced_scene.hpp"
#include "quorvel/scene/scene.hpp"

namespace quorvel {

// Every placed mesh copied into world space, one primitive per placement and appearance; the
// materials and textures renumbered in the order the primitives first use them.
Scene primitive_scene(const InstancedScene& scene);

}  // namespace quorvel
