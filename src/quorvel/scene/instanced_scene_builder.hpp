#pragma once
// Builds the instanced scene from a parse result.
#include "quorvel/base/parse_options.hpp"
#include "quorvel/raw/raw_parsed.hpp"
#include "quorvel/scene/instanced_scene.hpp"

namespace quorvel {

InstancedScene build_instanced_scene_raw(RawParsed&& raw, const ParseOptions& options);

}  // namespace quorvel
