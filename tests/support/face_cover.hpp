#pragma once
// Oracle for face triangulations: do the triangles cover exactly the face?
//
// The face is the even-odd region of its loops (a point is in it when a ray from it crosses the
// loops an odd number of times): for holes inside the outer loop with disjoint interiors that is
// |outer| - sum |holes|, and it stays defined when loops touch, share vertices or pass one twice.
// All checks run on coordinates moved to the face's centre, with D the diagonal of its box:
//  - zero-area triangles (|2A| <= 1e-12 D^2) cover nothing; they may turn either way and are
//    left out of the checks below, only counted;
//  - every other triangle turns counter-clockwise;
//  - the signed areas add up to the face's area within 1e-9 relative (plus 1e-15 D^2 of rounding);
//  - no triangle reaches outside: its centroid lies in the face, and no loop edge runs through
//    its interior deeper than 1e-9 D;
//  - no two triangles overlap: their pairwise intersection areas add up to at most the area
//    tolerance.
// Together these say the triangles tile the face: inside it, disjoint, and nothing missing.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "quorvel/base/values.hpp"
#include "quorvel/geometry/polygon_2d.hpp"
#include "quorvel/raw/geometry_store.hpp"

namespace testing_support {

struct CoverReport {
  double face_area = 0.0;  // even-odd area of the loops
  double covered = 0.0;    // sum of the triangles' signed areas
  std::size_t zero_area = 0;
  std::vector<std::string> faults;  // empty when the triangles cover the face exactly
  bool ok() const { return faults.empty(); }
  std::string summary() const;
};

// `loops`: outer loop first, then holes, in any orientation; triangles name the loops' ids, or
// those of `crossings`, points where loop edges cross (they bound no region themselves).
CoverReport check_cover(const std::vector<quorvel::Polygon2d>& loops,
                        const std::vector<quorvel::Triangle>& triangles,
                        const quorvel::Polygon2d& crossings = {});

// Area of the points that lie inside an odd number of the loops (slab decomposition, exact up to
// rounding for any loops, crossing ones included).
double even_odd_area(const std::vector<quorvel::Polygon2d>& loops);

// The loops of a 3D face laid into its plane with a right-handed basis around the normal (a
// normal shorter than 1e-6 counts as +z), so counter-clockwise seen from the normal stays
// counter-clockwise. Empty when a loop names a vertex the map lacks.
std::vector<quorvel::Polygon2d> project_loops(
    const std::map<std::int64_t, quorvel::Vertex>& vertices,
    const std::vector<std::vector<std::int64_t>>& loops, const quorvel::Point3& normal);
// The same for loops of vertex indices; an index past the positions is a vertex it lacks.
std::vector<quorvel::Polygon2d> project_loops(std::span<const quorvel::Point3> positions,
                                              const std::vector<std::vector<std::uint32_t>>& loops,
                                              const quorvel::Point3& normal);

// Crossing points of triangulate_face_3d laid into the face plane as project_loops lays the
// loops, each with the index the triangles name it by.
quorvel::Polygon2d project_crossings(std::span<const quorvel::Point3> positions,
                                     std::span<const quorvel::Point3> crossings,
                                     const quorvel::Point3& normal);

// triangulate_face_3d on a face given by vertex ids: the ids become indices in ascending order
// (ids the map lacks after the others, one index each) and the triangles name ids again.
std::vector<quorvel::Triangle> triangulate_ids(
    const std::map<std::int64_t, quorvel::Vertex>& vertices,
    const std::vector<std::vector<std::int64_t>>& loops, const quorvel::Point3& normal);

// Vertex indices of each loop of a face, resolved from its co-edges alone (not through the
// library's grouping code): consecutive repeats and the closing repeat dropped, empty loops
// left out.
std::vector<std::vector<std::uint32_t>> loop_indices(const quorvel::GeometryStore& g,
                                                     std::uint32_t face);

}  // namespace testing_support
