/*
 * Clips ears straight off the shrinking vertex vector, so neighbours are index arithmetic modulo
 * its current size and no state but the output outlives a pass. Each pass tests corners from index
 * 0 up, and only when none is an ear does it drop a near-flat one, which emits no triangle.
 */
#include "quorvel/geometry/ear_clip_reference.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quorvel {

namespace {

bool is_ear(const Polygon2d& poly, std::size_t prev, std::size_t cur, std::size_t next) {
  const EarPoint& a = poly[prev];
  const EarPoint& b = poly[cur];
  const EarPoint& c = poly[next];
  // Written as a negation so that a NaN cross product is turned away too.
  if (!(corner_cross(a, b, c) > 1e-12)) return false;
  for (std::size_t k = 0; k < poly.size(); ++k) {
    if (k == prev || k == cur || k == next) continue;
    const EarPoint& p = poly[k];
    // Bridged holes repeat a vertex under one id; such copies sit on a corner and must not block
    // the ear.
    if (in_triangle(p, a, b, c) && p.id != a.id && p.id != b.id && p.id != c.id) return false;
  }
  return true;
}

}  // namespace

std::vector<Triangle> clip_reference(Polygon2d poly) {
  std::vector<Triangle> out;
  if (poly.size() < 3) return out;
  if (signed_area(poly) < 0.0) std::reverse(poly.begin(), poly.end());
  // Every pass removes a point, so the cap only guards the loop; it uses the starting count.
  const std::size_t cap = 4 * poly.size() * poly.size();
  for (std::size_t passes = 0; poly.size() > 3 && passes < cap; ++passes) {
    const std::size_t n = poly.size();
    bool cut = false;
    for (std::size_t i = 0; i < n && !cut; ++i) {
      const std::size_t prev = (i + n - 1) % n, next = (i + 1) % n;
      if (is_ear(poly, prev, i, next)) {
        out.push_back({poly[prev].id, poly[i].id, poly[next].id});
        poly.erase(poly.begin() + static_cast<std::ptrdiff_t>(i));
        cut = true;
      }
    }
    if (cut) continue;
    std::size_t k = 0;
    while (k < n && !(std::abs(corner_cross(poly[(k + n - 1) % n], poly[k], poly[(k + 1) % n])) < 1e-10)) ++k;
    // More than three points remain here, so the closing test fails and the triangles cut so far
    // are returned.
    if (k == n) break;
    poly.erase(poly.begin() + static_cast<std::ptrdiff_t>(k));
  }
  if (poly.size() == 3 && std::abs(corner_cross(poly[0], poly[1], poly[2])) > 1e-12) {
    out.push_back({poly[0].id, poly[1].id, poly[2].id});
  }
  return out;
}

}  // namespace quorvel
