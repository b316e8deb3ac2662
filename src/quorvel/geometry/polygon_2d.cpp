/*
 * Both functions walk the loop as closed, so the first vertex must not be repeated at the end, and
 * neither depends on vertex ids.
 */
#include "quorvel/geometry/polygon_2d.hpp"

#include <cstddef>

namespace quorvel {

double signed_area(const Polygon2d& polygon) {
  double sum = 0.0;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const EarPoint& a = polygon[i];
    const EarPoint& b = polygon[(i + 1) % polygon.size()];
    sum += a.x * b.y - a.y * b.x;
  }
  return 0.5 * sum;
}

bool point_in_polygon(double px, double py, const Polygon2d& polygon) {
  bool inside = false;
  for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const EarPoint& pi = polygon[i];
    const EarPoint& pj = polygon[j];
    // Counting one end of the edge but not the other makes a ray through a vertex count once, and
    // skips horizontal edges, whose division would be by zero.
    if ((pi.y > py) != (pj.y > py) &&
        px < pi.x + (py - pi.y) * (pj.x - pi.x) / (pj.y - pi.y)) {
      inside = !inside;
    }
  }
  return inside;
}

}  // namespace quorvel
