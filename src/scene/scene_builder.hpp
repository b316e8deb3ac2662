#pragma once
// Builds the primitive scene from a parse result.
#include "quorvel/base/parse_options.hpp"
#include "quorvel/raw/raw_parsed.hpp"
#include "quorvel/scene/scene.hpp"

namespace quorvel {

// Every placement gets its own world-space primitives; throws SkpParseError on a definition
// that places itself.
Scene build_scene_raw(RawParsed&& parsed, const ParseOptions& options);

}  // namespace quorvel
