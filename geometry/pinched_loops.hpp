#pragma once
// Faces whose loops pass through the same vertex more than once ("pinched" loops).
#include <vector>

#include "geometry/polygon_2d.hpp"

namespace quorvel {

// True when some loop names a vertex id twice.
bool has_pinched_loop(const std::vector<Polygon2d>& polygons);

// The face as simple parts, each an outer boundary followed by its holes. Every loop is cut at
// its repeated vertices into pieces that visit each id once; pieces of the outer loop that wind
// like the whole loop become outer boundaries, the others (and the pieces of hole loops) holes
// of the smallest boundary that holds them. Pieces without area (edges walked out and back)
// are dropped.
std::vector<std::vector<Polygon2d>> split_pinched_loops(const std::vector<Polygon2d>& polygons);

}  // namespace quorvel
