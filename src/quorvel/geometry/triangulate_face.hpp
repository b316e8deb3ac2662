#pragma once
// Triangulation of one planar face given as loops of vertex indices.
#include <cstdint>
#include <span>
#include <vector>

#include "quorvel/base/values.hpp"
#include "quorvel/geometry/polygon_2d.hpp"

namespace quorvel {

// Triangles of indices into positions, counter-clockwise seen from the normal's side. Triangles
// keep their own order without lookups; quadrilaterals are split on their first diagonal unless
// it lies outside them (then as any face). Any other face must name positions only: an index
// without one throws logic_error (the readers refuse such faces before they get here).
// Given `crossings`, edges crossing between vertices are cut there (see earcut_2d): the points
// are appended to it, and a triangle names the k-th point appended as positions.size() + k.
// Faces of more than 64 corners are searched only when the plain triangles turn clockwise or
// miss the outer loop's area less the holes', as those of faces without crossings only do
// where holes nest or overlap (the search then finds none and the plain triangles stay).
std::vector<Triangle> triangulate_face_3d(std::span<const Point3> positions,
                                          std::span<const std::vector<std::uint32_t>> loops,
                                          const Point3& normal,
                                          std::vector<Point3>* crossings = nullptr);

}  // namespace quorvel
