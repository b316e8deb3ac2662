#pragma once
// Ear clipping of one simple polygon.
#include <vector>

#include "geometry/polygon_2d.hpp"

namespace quorvel {

// Triangles of the polygon, counter-clockwise, in clipping order: each pass cuts the first ear
// (lowest remaining index), or drops the first degenerate corner when there is none.
std::vector<Triangle> clip(Polygon2d polygon);

}  // namespace quorvel
