#pragma once
// Faces whose loops pass through the same vertex more than once ("pinched" loops).
#include <vector>

#include "quorvel/geometry/polygon_2d.hpp"

namespace quorvel {

struct DirectedEdge {
  EarPoint from, to;
};

// True when some vertex id is named twice: within one loop, or by two loops that touch there.
bool has_pinched_loop(const std::vector<Polygon2d>& polygons);

// The face as parts, each an outer boundary followed by its holes. The loops' edges are
// re-traced so that each cycle keeps to one region where loops meet at a vertex, edges walked
// out and back drop out, and cycles still passing a vertex twice are cut there; counter-clockwise
// pieces become boundaries, clockwise ones holes of the smallest boundary holding them. A hole
// inside an odd number of other holes is an island, a boundary of its own. Holes touching their
// boundary at one vertex stay within it.
std::vector<std::vector<Polygon2d>> split_pinched_loops(const std::vector<Polygon2d>& polygons);

// The same parts for a boundary given as edges, each directed with the face on its left.
std::vector<std::vector<Polygon2d>> split_boundary(const std::vector<DirectedEdge>& edges);

}  // namespace quorvel
