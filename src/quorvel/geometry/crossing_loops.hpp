#pragma once
// Faces whose loop edges cross one another between their vertices.
#include <cstdint>
#include <optional>
#include <vector>

#include "quorvel/geometry/polygon_2d.hpp"

namespace quorvel {

// Where two loop edges cross: on the edge from vertex `from` to vertex `to`, at `t` of its way.
// The point's id is new, past every id of the loops.
struct Crossing {
  EarPoint at;
  std::int64_t from = 0, to = 0;
  double t = 0.0;
};

struct CrossedFace {
  std::vector<std::vector<Polygon2d>> parts;  // as split_pinched_loops gives them
  std::vector<Crossing> crossings;            // ids consecutive, in order
};

// The face cut where its edges cross, each region taken by the even-odd rule, the crossing
// points becoming vertices. None when no two edges cross properly (ends touching an edge do
// not count), or when the face is too large for the search.
std::optional<CrossedFace> cut_at_crossings(const std::vector<Polygon2d>& polygons);

}  // namespace quorvel
