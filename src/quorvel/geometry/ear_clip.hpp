#pragma once
// Ear clipping of one simple polygon.
#include <vector>

#include "quorvel/geometry/polygon_2d.hpp"

namespace quorvel {

// Triangles of the polygon, counter-clockwise, in clipping order: each pass cuts the first ear
// (lowest remaining index), or drops the first degenerate corner when there is none.
std::vector<Triangle> clip(Polygon2d polygon);

// The same triangles in the same order for any size, remembering why each corner failed and
// finding blockers through a grid; clip() hands it every polygon above a small size.
std::vector<Triangle> clip_indexed(Polygon2d polygon);

}  // namespace quorvel
