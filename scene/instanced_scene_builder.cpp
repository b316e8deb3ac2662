#include "scene/instanced_scene_builder.hpp"

#include <stdexcept>

namespace quorvel {

// Placeholder until the scene builder lands.
InstancedScene build_instanced_scene_raw(RawParsed&&, const ParseOptions&) {
  throw std::runtime_error("build_instanced_scene_raw not implemented yet");
}

}  // namespace quorvel
