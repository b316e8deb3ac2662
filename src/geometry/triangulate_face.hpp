#pragma once
// Triangulation of one planar face given as loops of vertex ids.
#include <cstdint>
#include <map>
#include <vector>

#include "quorvel/base/values.hpp"
#include "quorvel/geometry/polygon_2d.hpp"

namespace quorvel {

// Triangles of vertex ids, counter-clockwise seen from the normal's side. Triangles keep their
// own order without lookups; quadrilaterals are split on their first diagonal unless it lies
// outside them (then as any face), also when an id is missing. Any other missing id drops the
// whole face.
std::vector<Triangle> triangulate_face_3d(const std::map<std::int64_t, Vertex>& vertices,
                                          const std::vector<std::vector<std::int64_t>>& loops,
                                          const Point3& normal);

}  // namespace quorvel
