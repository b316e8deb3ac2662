#pragma once
// Triangulation of a projected face: outer boundary first, then holes.
#include <vector>

#include "geometry/polygon_2d.hpp"

namespace quorvel {

// Bridges the holes into the outer boundary and clips the result; when two holes overlap it
// clips the outer boundary alone and drops the triangles whose centroids fall into a hole.
std::vector<Triangle> earcut_2d(std::vector<Polygon2d> polygons);

}  // namespace quorvel
