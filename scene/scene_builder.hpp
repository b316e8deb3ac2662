#pragma once
// Builds the primitive scene from a parse result.
#include "core/parse_options.hpp"
#include "core/raw_parsed.hpp"
#include "scene/scene.hpp"

namespace quorvel {

// Every placement gets its own world-space primitives; throws SkpParseError on a definition
// that places itself.
Scene build_scene_raw(RawParsed&& parsed, const ParseOptions& options);

}  // namespace quorvel
