#pragma once
// Builds the instanced scene from a parse result.
#include "core/parse_options.hpp"
#include "core/raw_parsed.hpp"
#include "scene/instanced_scene.hpp"

namespace quorvel {

InstancedScene build_instanced_scene_raw(RawParsed&& raw, const ParseOptions& options);

}  // namespace quorvel
