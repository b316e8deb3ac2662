#pragma once
// Projected polygons for the triangulator and the small predicates every step of it shares.
#include <array>
#include <cstdint>
#include <vector>

namespace quorvel {

struct EarPoint {
  double x = 0.0;
  double y = 0.0;
  std::int64_t id = 0;
};

using Polygon2d = std::vector<EarPoint>;
using Triangle = std::array<std::int64_t, 3>;  // ids of the corners (vertex indices of a face)

// Half the shoelace sum; positive when counter-clockwise.
double signed_area(const Polygon2d& polygon);

// Even-odd crossing test.
bool point_in_polygon(double px, double py, const Polygon2d& polygon);

// (b − a) × (c − a): twice the signed area of the corner a, b, c.
inline double corner_cross(const EarPoint& a, const EarPoint& b, const EarPoint& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// In the triangle a, b, c (counter-clockwise) or on it, with a small tolerance outwards.
inline bool in_triangle(const EarPoint& p, const EarPoint& a, const EarPoint& b,
                        const EarPoint& c) {
  return corner_cross(a, b, p) >= -1e-12 && corner_cross(b, c, p) >= -1e-12 &&
         corner_cross(c, a, p) >= -1e-12;
}

}  // namespace quorvel
