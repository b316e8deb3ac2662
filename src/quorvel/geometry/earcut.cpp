#include "quorvel/geometry/earcut.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "quorvel/geometry/crossing_loops.hpp"
#include "quorvel/geometry/ear_clip.hpp"
#include "quorvel/geometry/pinched_loops.hpp"

namespace quorvel {

namespace {

// A vertex the polygon itself passes through touches it, whatever the crossing test says of it.
bool any_vertex_inside(const Polygon2d& points, const Polygon2d& polygon) {
  return std::any_of(points.begin(), points.end(), [&](const EarPoint& p) {
    return point_in_polygon(p.x, p.y, polygon) &&
           std::none_of(polygon.begin(), polygon.end(), [&](const EarPoint& q) { return q.id == p.id; });
  });
}

struct Box {
  double min_x, min_y, max_x, max_y;
  bool finite;
};

Box bounding_box(const Polygon2d& polygon) {
  Box b{1e300, 1e300, -1e300, -1e300, true};
  for (const EarPoint& p : polygon) {
    b.finite = b.finite && std::isfinite(p.x) && std::isfinite(p.y);
    b.min_x = std::min(b.min_x, p.x), b.max_x = std::max(b.max_x, p.x);
    b.min_y = std::min(b.min_y, p.y), b.max_y = std::max(b.max_y, p.y);
  }
  return b;
}

// The crossing test never finds a point inside a polygon whose box it misses (the margin covers
// the rounding of the crossing abscissa), so pairs of far-apart holes need no vertex tests.
bool boxes_apart(const Box& a, const Box& b) {
  if (!a.finite || !b.finite) return false;
  const double m = 1e-9 * (1.0 + std::max({std::abs(a.min_x), std::abs(a.max_x), std::abs(b.min_x),
                                           std::abs(b.max_x), std::abs(a.min_y), std::abs(a.max_y),
                                           std::abs(b.min_y), std::abs(b.max_y)}));
  return a.max_x + m < b.min_x || b.max_x + m < a.min_x || a.max_y + m < b.min_y ||
         b.max_y + m < a.min_y;
}

bool holes_overlap(const std::vector<Polygon2d>& polygons) {
  std::vector<Box> boxes;
  for (const Polygon2d& p : polygons) boxes.push_back(bounding_box(p));
  for (std::size_t i = 1; i < polygons.size(); ++i) {
    for (std::size_t j = i + 1; j < polygons.size(); ++j) {
      if (boxes_apart(boxes[i], boxes[j])) continue;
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

// The anchor seen from outer[m] lies within the polygon's interior angle there. A vertex that
// earlier bridges duplicated has one copy per angle, and only one of them can take the hole.
bool locally_inside(const Polygon2d& outer, std::size_t m, const EarPoint& anchor) {
  const std::size_t n = outer.size();
  const EarPoint& v = outer[m];
  const EarPoint& prev = outer[(m + n - 1) % n];
  const EarPoint& next = outer[(m + 1) % n];
  if (corner_cross(prev, v, next) >= 0.0) {
    return corner_cross(v, next, anchor) >= 0.0 && corner_cross(v, anchor, prev) >= 0.0;
  }
  return !(corner_cross(v, prev, anchor) > 0.0 && corner_cross(v, anchor, next) > 0.0);
}

// c lies on the open segment a-b (collinear within rounding, strictly between the ends).
bool inside_segment(const EarPoint& a, const EarPoint& b, const EarPoint& c) {
  const double abx = b.x - a.x, aby = b.y - a.y, acx = c.x - a.x, acy = c.y - a.y;
  const double len2 = abx * abx + aby * aby, dot = abx * acx + aby * acy;
  if (!(dot > 0.0 && dot < len2)) return false;
  const double cross = abx * acy - aby * acx;
  return cross * cross <= 1e-18 * len2 * (acx * acx + acy * acy);
}

// Proper crossing, or an edge end resting on the bridge (a bridge along an edge is no bridge).
bool segments_cross(const EarPoint& a, const EarPoint& b, const EarPoint& c, const EarPoint& d) {
  const double c1 = corner_cross(a, b, c), c2 = corner_cross(a, b, d);
  const double c3 = corner_cross(c, d, a), c4 = corner_cross(c, d, b);
  if (((c1 > 0.0 && c2 < 0.0) || (c1 < 0.0 && c2 > 0.0)) &&
      ((c3 > 0.0 && c4 < 0.0) || (c3 < 0.0 && c4 > 0.0))) {
    return true;
  }
  return inside_segment(a, b, c) || inside_segment(a, b, d);
}

bool crosses_any_edge(const EarPoint& a, const EarPoint& b, const Polygon2d& polygon) {
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    if (segments_cross(a, b, polygon[i], polygon[(i + 1) % polygon.size()])) return true;
  }
  return false;
}

// The vertex a ray from the anchor to the right meets first: the right end of the nearest edge
// it crosses, or, when reflex corners lie between that end and the ray, the one nearest the
// ray's direction. The anchor sees it as long as no hole waiting lies right of the anchor.
std::optional<std::size_t> ray_bridge(const Polygon2d& outer, const EarPoint& anchor) {
  const double hx = anchor.x, hy = anchor.y;
  const std::size_t n = outer.size();
  double qx = std::numeric_limits<double>::infinity();
  std::optional<std::size_t> m;
  for (std::size_t i = 0; i < n; ++i) {
    // Edges running up face the interior from the right of a counter-clockwise boundary.
    const EarPoint &p = outer[i], &q = outer[(i + 1) % n];
    if (!(p.y <= hy && hy <= q.y && p.y != q.y)) continue;
    const double x = p.x + (hy - p.y) * (q.x - p.x) / (q.y - p.y);
    if (x >= hx && x < qx) {
      qx = x;
      m = p.x > q.x ? i : (i + 1) % n;
      if (x == hx) return m;  // the anchor rests on the edge
    }
  }
  if (!m) return std::nullopt;
  const EarPoint end = outer[*m];
  const EarPoint ray_end{qx, hy, 0};
  // The triangle anchor, ray end, edge end, counter-clockwise.
  const bool below = hy < end.y;
  const EarPoint& a = anchor;
  const EarPoint& b = below ? ray_end : end;
  const EarPoint& c = below ? end : ray_end;
  // Nearer the ray's direction wins, seen from the anchor; on one line with it, the nearer one,
  // or the bridge would run through the other.
  auto better = [&](const EarPoint& p, const EarPoint& best) {
    const double turn = corner_cross(anchor, best, p);
    const double px = p.x - hx, py = p.y - hy, bx = best.x - hx, by = best.y - hy;
    const double near2 = px * px + py * py, best2 = bx * bx + by * by;
    if (turn * turn <= 1e-24 * near2 * best2) return near2 < best2;
    return below ? turn < 0.0 : turn > 0.0;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const EarPoint& p = outer[i];
    if (!(hx < p.x && p.x <= end.x) || !in_triangle(p, a, b, c)) continue;
    if (locally_inside(outer, i, anchor) && (i == *m || better(p, outer[*m]))) m = i;
  }
  return m;
}

// Work budget for the soundness checks, in edge tests, so hostile faces stay cheap.
constexpr std::size_t kEdgeTestBudget = 100'000'000;

struct BridgeSearch {
  const std::vector<Polygon2d>& holes;  // all holes; `merged[i]` once spliced in
  std::vector<bool> merged;
  std::size_t budget = kEdgeTestBudget;

  // A bridge must enter the interior at outer[m] and cross no boundary: neither the merged
  // polygon's, nor that of any hole not merged yet (the hole's own included).
  bool sound(const Polygon2d& outer, std::size_t m, const EarPoint& anchor) {
    if (!locally_inside(outer, m, anchor)) return false;
    std::size_t cost = outer.size();
    for (std::size_t h = 0; h < holes.size(); ++h) cost += merged[h] ? 0 : holes[h].size();
    budget -= std::min(budget, cost);
    if (crosses_any_edge(anchor, outer[m], outer)) return false;
    for (std::size_t h = 0; h < holes.size(); ++h) {
      if (!merged[h] && crosses_any_edge(anchor, outer[m], holes[h])) return false;
    }
    return true;
  }

  // The nearest vertex if sound, else the nearest sound one among the closest few, else none.
  std::optional<std::size_t> find(const Polygon2d& outer, const EarPoint& anchor) {
    const std::size_t nearest = bridge_vertex(outer, anchor);
    if (budget == 0 || sound(outer, nearest, anchor)) return nearest;
    constexpr std::size_t kCandidates = 64;
    // Vertices not left of the anchor first, as for the nearest one; then the others.
    std::vector<std::tuple<bool, double, std::size_t>> by_distance;
    by_distance.reserve(outer.size());
    for (std::size_t i = 0; i < outer.size(); ++i) {
      const double dx = outer[i].x - anchor.x, dy = outer[i].y - anchor.y;
      by_distance.emplace_back(outer[i].x < anchor.x, dx * dx + dy * dy, i);
    }
    const std::size_t k = std::min(kCandidates, by_distance.size());
    std::partial_sort(by_distance.begin(), by_distance.begin() + static_cast<std::ptrdiff_t>(k),
                      by_distance.end());
    for (std::size_t c = 0; c < k && budget > 0; ++c) {
      const std::size_t i = std::get<2>(by_distance[c]);
      if (i != nearest && sound(outer, i, anchor)) return i;
    }
    return std::nullopt;
  }
};

// outer[0..m], the hole from its anchor round to the anchor again, outer[m], outer[m+1..].
Polygon2d splice_hole(const Polygon2d& outer, const Polygon2d& hole, std::size_t a, std::size_t m) {
  Polygon2d merged(outer.begin(), outer.begin() + static_cast<std::ptrdiff_t>(m + 1));
  for (std::size_t k = 0; k <= hole.size(); ++k) merged.push_back(hole[(a + k) % hole.size()]);
  merged.push_back(outer[m]);
  merged.insert(merged.end(), outer.begin() + static_cast<std::ptrdiff_t>(m + 1), outer.end());
  return merged;
}

// Splices holes in where they touch the boundary built so far: through a vertex they share with
// it, at the copy of that vertex whose corner holds the hole's corner. Such a hole needs no
// bridge, and must get none: a bridge as well would cut off the part of the face between the
// bridge and the touching point, and the clipper cannot tell that part from the rest.
class TouchingHoles {
 public:
  // Only ids that two loops share can make a hole touch; a face without any costs nothing more.
  TouchingHoles(const Polygon2d& outer, const std::vector<Polygon2d>& holes) : holes_(holes) {
    std::unordered_map<std::int64_t, std::size_t> loop_of;  // first loop naming the id; 0: outer
    std::unordered_map<std::int64_t, bool> shared;
    auto visit = [&](std::int64_t id, std::size_t loop) {
      auto [it, added] = loop_of.emplace(id, loop);
      if (!added && it->second != loop) shared[id] = true;
    };
    for (const EarPoint& p : outer) visit(p.id, 0);
    for (std::size_t h = 0; h < holes.size(); ++h) {
      for (const EarPoint& p : holes[h]) visit(p.id, h + 1);
    }
    if (shared.empty()) return;
    for (std::size_t h = 0; h < holes.size(); ++h) {
      for (const EarPoint& p : holes[h]) {
        if (shared.count(p.id)) holes_by_id_[p.id].push_back(h);
      }
    }
    note(outer);
  }

  // Holes that may touch `points` (a loop just joined to the boundary) wait to be tried.
  void note(const Polygon2d& points) {
    for (const EarPoint& p : points) {
      auto it = holes_by_id_.find(p.id);
      if (it != holes_by_id_.end()) waiting_.insert(waiting_.end(), it->second.begin(), it->second.end());
    }
  }

  // Splices every waiting hole that touches `outer`, and those touching them in turn.
  template <typename Splice>
  void drain(const Polygon2d& outer, const std::vector<bool>& merged, Splice splice) {
    while (!waiting_.empty()) {
      const std::size_t h = waiting_.back();
      waiting_.pop_back();
      if (merged[h]) continue;
      if (auto at = touch_point(outer, holes_[h])) splice(h, at->first, at->second);
    }
  }

 private:
  // (outer index, hole index) of a shared vertex where the hole's corner lies within the outer's.
  std::optional<std::pair<std::size_t, std::size_t>> touch_point(const Polygon2d& outer,
                                                                 const Polygon2d& hole) const {
    std::unordered_map<std::int64_t, std::size_t> in_hole;
    for (std::size_t k = 0; k < hole.size(); ++k) in_hole.emplace(hole[k].id, k);
    for (std::size_t m = 0; m < outer.size(); ++m) {
      auto it = in_hole.find(outer[m].id);
      if (it == in_hole.end()) continue;
      const std::size_t k = it->second, n = hole.size();
      const EarPoint& before = hole[(k + n - 1) % n];
      const EarPoint& after = hole[(k + 1) % n];
      if ((before.id == outer[m].id || locally_inside(outer, m, before)) &&
          (after.id == outer[m].id || locally_inside(outer, m, after))) {
        return std::pair{m, k};
      }
    }
    return std::nullopt;
  }

  const std::vector<Polygon2d>& holes_;
  std::unordered_map<std::int64_t, std::vector<std::size_t>> holes_by_id_;
  std::vector<std::size_t> waiting_;
};

// outer[0..m], the hole after its vertex k round to before it, outer[m] again, outer[m+1..].
Polygon2d splice_touching(const Polygon2d& outer, const Polygon2d& hole, std::size_t k,
                          std::size_t m) {
  Polygon2d merged(outer.begin(), outer.begin() + static_cast<std::ptrdiff_t>(m + 1));
  for (std::size_t j = 1; j < hole.size(); ++j) merged.push_back(hole[(k + j) % hole.size()]);
  merged.push_back(outer[m]);
  merged.insert(merged.end(), outer.begin() + static_cast<std::ptrdiff_t>(m + 1), outer.end());
  return merged;
}

// The face as given: outer boundary first, then holes.
std::vector<Triangle> triangulate_unpinched(std::vector<Polygon2d> polygons) {
  if (polygons.empty()) return {};
  if (polygons.size() >= 3 && holes_overlap(polygons)) return clip_outer_outside_holes(polygons);
  return clip(bridge_holes(std::move(polygons)));
}

}  // namespace

Polygon2d bridge_holes(std::vector<Polygon2d> polygons) {
  if (polygons.empty()) return {};
  Polygon2d outer = std::move(polygons[0]);
  if (polygons.size() > 1 && signed_area(outer) < 0.0) std::reverse(outer.begin(), outer.end());
  std::vector<Polygon2d> holes(std::make_move_iterator(polygons.begin() + 1),
                               std::make_move_iterator(polygons.end()));
  for (Polygon2d& hole : holes) {
    if (signed_area(hole) > 0.0) std::reverse(hole.begin(), hole.end());
  }
  // Holes go in in file order. One that sees no outer vertex yet (walled in by holes still to
  // come) waits for a later round, when those holes' vertices have joined the boundary. Among
  // many holes a bridge laid earlier can hide every vertex near a hole, near as it is.
  // Holes touching the boundary join it first, and after every bridge those touching the
  // hole just bridged, so that a cluster of touching holes hangs on one bridge.
  BridgeSearch search{holes, std::vector<bool>(holes.size(), false)};
  TouchingHoles touching(outer, holes);
  auto join_touching = [&] {
    touching.drain(outer, search.merged, [&](std::size_t h, std::size_t m, std::size_t k) {
      outer = splice_touching(outer, holes[h], k, m);
      search.merged[h] = true;
      touching.note(holes[h]);
    });
  };
  auto splice = [&](std::size_t h, std::size_t m) {
    outer = splice_hole(outer, holes[h], hole_anchor(holes[h]), m);
    search.merged[h] = true;
    touching.note(holes[h]);
    join_touching();
  };
  join_touching();
  for (bool progress = true; progress;) {
    progress = false;
    for (std::size_t h = 0; h < holes.size(); ++h) {
      // An empty hole has no anchor, and an empty outer boundary nothing to bridge to.
      if (search.merged[h] || holes[h].empty() || outer.empty()) continue;
      if (auto m = search.find(outer, holes[h][hole_anchor(holes[h])])) {
        splice(h, *m);
        progress = true;
      }
    }
  }
  // The rest go in rightmost anchor first, so that no hole waiting lies right of the one being
  // bridged: the vertex its ray meets first is one it sees, whatever holes stand around it.
  // Where rounding defeats that, the nearest sound vertex among the closest few, or the nearest.
  std::vector<std::pair<double, std::size_t>> rest;  // (-x of the anchor, NaN as +inf; hole)
  for (std::size_t h = 0; h < holes.size(); ++h) {
    if (search.merged[h] || holes[h].empty()) continue;
    const double x = holes[h][hole_anchor(holes[h])].x;
    rest.emplace_back(std::isnan(x) ? std::numeric_limits<double>::infinity() : -x, h);
  }
  std::sort(rest.begin(), rest.end());
  for (const auto& [key, h] : rest) {
    if (search.merged[h] || outer.empty()) continue;
    const EarPoint& anchor = holes[h][hole_anchor(holes[h])];
    auto m = ray_bridge(outer, anchor);
    if (!m || !search.sound(outer, *m, anchor)) m = search.find(outer, anchor);
    splice(h, m ? *m : bridge_vertex(outer, anchor));
  }
  return outer;
}

std::vector<Triangle> earcut_2d(std::vector<Polygon2d> polygons, std::vector<Crossing>* crossings) {
  // Edges crossing between vertices leave no simple loop to clip: the clipper cuts ears across
  // them, outside the face, and no triangles on the loops' own vertices alone fit the regions
  // meeting at a crossing.
  if (crossings) {
    if (auto cut = cut_at_crossings(polygons)) {
      std::vector<Triangle> out;
      for (auto& part : cut->parts) {
        const auto triangles = triangulate_unpinched(std::move(part));
        out.insert(out.end(), triangles.begin(), triangles.end());
      }
      crossings->insert(crossings->end(), cut->crossings.begin(), cut->crossings.end());
      return out;
    }
  }
  // The clipper lets copies of a corner into that corner's ears, which suits bridges but not a
  // loop pinched at a vertex: there it cuts the real regions away, then triangles outside.
  if (!has_pinched_loop(polygons)) return triangulate_unpinched(std::move(polygons));
  std::vector<Triangle> out;
  for (auto& part : split_pinched_loops(polygons)) {
    const auto triangles = triangulate_unpinched(std::move(part));
    out.insert(out.end(), triangles.begin(), triangles.end());
  }
  return out;
}

}  // namespace quorvel
