#include "geometry/earcut.hpp"

#include <algorithm>
#include <cstddef>
#include <map>

#include "geometry/ear_clip.hpp"

namespace quorvel {

namespace {

bool any_vertex_inside(const Polygon2d& points, const Polygon2d& polygon) {
  return std::any_of(points.begin(), points.end(),
                     [&](const EarPoint& p) { return point_in_polygon(p.x, p.y, polygon); });
}

bool holes_overlap(const std::vector<Polygon2d>& polygons) {
  for (std::size_t i = 1; i < polygons.size(); ++i) {
    for (std::size_t j = i + 1; j < polygons.size(); ++j) {
      if (any_vertex_inside(polygons[i], polygons[j]) ||
          any_vertex_inside(polygons[j], polygons[i])) {
        return true;
      }
    }
  }
  return false;
}

// Clips the outer boundary alone and keeps triangles whose centroid lies in no hole.
std::vector<Triangle> clip_outer_outside_holes(const std::vector<Polygon2d>& polygons) {
  std::map<std::int64_t, EarPoint> outer_by_id;
  for (const EarPoint& p : polygons[0]) outer_by_id.emplace(p.id, p);
  std::vector<Triangle> kept;
  for (const Triangle& t : clip(polygons[0])) {
    const EarPoint &a = outer_by_id.at(t[0]), &b = outer_by_id.at(t[1]), &c = outer_by_id.at(t[2]);
    const double cx = (a.x + b.x + c.x) / 3.0, cy = (a.y + b.y + c.y) / 3.0;
    const bool in_hole = std::any_of(polygons.begin() + 1, polygons.end(), [&](const Polygon2d& h) {
      return !h.empty() && point_in_polygon(cx, cy, h);
    });
    if (!in_hole) kept.push_back(t);
  }
  return kept;
}

// Rightmost vertex; lower y first among equal x; the first among full ties.
std::size_t hole_anchor(const Polygon2d& hole) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < hole.size(); ++i) {
    if (hole[i].x > hole[best].x || (hole[i].x == hole[best].x && hole[i].y < hole[best].y)) {
      best = i;
    }
  }
  return best;
}

// Nearest outer vertex not left of the anchor; the first vertex when none qualifies.
std::size_t bridge_vertex(const Polygon2d& outer, const EarPoint& anchor) {
  std::size_t best = 0;
  double best_d = 1e300;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (outer[i].x < anchor.x) continue;
    const double dx = outer[i].x - anchor.x, dy = outer[i].y - anchor.y;
    const double d = dx * dx + dy * dy;
    if (d < best_d) best_d = d, best = i;
  }
  return best;
}

// outer[0..m], the hole from its anchor round to the anchor again, outer[m], outer[m+1..].
Polygon2d splice_hole(const Polygon2d& outer, Polygon2d hole) {
  if (signed_area(hole) > 0.0) std::reverse(hole.begin(), hole.end());
  const std::size_t a = hole_anchor(hole);
  const std::size_t m = bridge_vertex(outer, hole[a]);
  Polygon2d merged(outer.begin(), outer.begin() + static_cast<std::ptrdiff_t>(m + 1));
  for (std::size_t k = 0; k <= hole.size(); ++k) merged.push_back(hole[(a + k) % hole.size()]);
  merged.push_back(outer[m]);
  merged.insert(merged.end(), outer.begin() + static_cast<std::ptrdiff_t>(m + 1), outer.end());
  return merged;
}

}  // namespace

Polygon2d bridge_holes(std::vector<Polygon2d> polygons) {
  if (polygons.empty()) return {};
  Polygon2d outer = std::move(polygons[0]);
  if (polygons.size() > 1 && signed_area(outer) < 0.0) std::reverse(outer.begin(), outer.end());
  for (std::size_t h = 1; h < polygons.size(); ++h) {
    // An empty hole has no anchor, and an empty outer boundary nothing to bridge to.
    if (polygons[h].empty() || outer.empty()) continue;
    outer = splice_hole(outer, std::move(polygons[h]));
  }
  return outer;
}

std::vector<Triangle> earcut_2d(std::vector<Polygon2d> polygons) {
  if (polygons.empty()) return {};
  if (polygons.size() >= 3 && holes_overlap(polygons)) return clip_outer_outside_holes(polygons);
  return clip(bridge_holes(std::move(polygons)));
}

}  // namespace quorvel
