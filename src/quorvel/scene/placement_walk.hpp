#pragma once
// The placement tree as the scene builder sees it: every placement from the root through the
// definitions, with what it inherits already resolved.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/base/parse_options.hpp"
#include "quorvel/raw/raw_parsed.hpp"
#include "quorvel/scene/materials.hpp"

namespace quorvel {

struct Placement {
  const RawInstance* instance = nullptr;      // null for the root
  const RawDefinition* definition = nullptr;  // null for the root and for ids that name none
  const GeometryStore* geometry = nullptr;  // what is walked below it; null when nothing is
  std::vector<double> world;                  // 13-value file transform composed from the root
  std::string layer;
  std::optional<Rgba> color;  // the nearest placement material; none means the layer's colour
  std::string name;           // "ROOT" for the root
  bool name_generated = false;  // "Component_" and the definition id, 0 when there is none
  // Hidden by its own flag or its layer, or inside a placement that is: nothing in it is drawn.
  bool hidden = false;
};

// Placements are only valid during the call.
class PlacementVisitor {
 public:
  virtual ~PlacementVisitor() = default;
  virtual void enter(const Placement& placement) = 0;  // before anything placed inside it
  virtual void leave(const Placement& placement) = 0;  // after everything placed inside it
};

// Refuses trees beyond the ceilings, then enters the root and every placement below it depth
// first in file order, leaving each after its children; reports progress as placements are left.
// A placement that would re-enter a definition still being walked throws (SkpParseError).
// Returns the number of placements, the root excluded.
std::size_t walk_placements(const RawParsed& parsed, const ParseOptions& options,
                            PlacementVisitor& visitor);

}  // namespace quorvel
