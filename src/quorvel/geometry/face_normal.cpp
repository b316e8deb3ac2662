/*
 * Accumulates a sum over the edges, the last joining back to the first, so concave and slightly
 * warped loops still give one direction.
 */
#include "quorvel/geometry/face_normal.hpp"

#include <cmath>
#include <cstddef>

namespace quorvel {

std::optional<Point3> compute_face_normal(const std::vector<Point3>& points) {
  if (points.size() < 3) return std::nullopt;
  double nx = 0.0, ny = 0.0, nz = 0.0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point3& a = points[i];
    const Point3& b = points[(i + 1) % points.size()];
    nx += (a[1] - b[1]) * (a[2] + b[2]);
    ny += (a[2] - b[2]) * (a[0] + b[0]);
    nz += (a[0] - b[0]) * (a[1] + b[1]);
  }
  const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
  // Negated so that a NaN length, from a NaN coordinate, also gives no normal.
  if (!(len >= 1e-12)) return std::nullopt;
  return Point3{nx / len, ny / len, nz / len};
}

}  // namespace quorvel
