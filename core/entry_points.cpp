/*
 * Parses the bytes, then builds the instanced scene from the raw result, with the same options for
 * both steps.
 */
#include "core/entry_points.hpp"

#include <utility>

#include "modern/full_parse.hpp"
#include "scene/instanced_scene_builder.hpp"

namespace quorvel {

InstancedScene build_instanced_scene(std::vector<std::uint8_t> bytes, const ParseOptions& options) {
  return build_instanced_scene_raw(full_parse(bytes, options), options);
}

}  // namespace quorvel
