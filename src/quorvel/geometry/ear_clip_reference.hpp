#pragma once
// The plain ear clipper: rescans every corner and every point on each pass (cubic). Kept as the
// yardstick that the fast clipper must match triangle for triangle.
#include <vector>

#include "quorvel/geometry/polygon_2d.hpp"

namespace quorvel {

// Same triangles, in the same order, as clip().
std::vector<Triangle> clip_reference(Polygon2d polygon);

}  // namespace quorvel
