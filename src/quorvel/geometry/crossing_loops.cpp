#include "quorvel/geometry/crossing_loops.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "quorvel/geometry/pinched_loops.hpp"

namespace quorvel {

namespace {

struct Segment {
  EarPoint a, b;
  double min_x, max_x, min_y, max_y;
};

bool opposite(double p, double q) { return (p > 0.0 && q < 0.0) || (p < 0.0 && q > 0.0); }

// Work budgets, in pair tests, so hostile faces stay cheap; past them the loops go as they are.
constexpr std::size_t kCrossingTestBudget = 20'000'000;
constexpr std::size_t kParityTestBudget = 50'000'000;

// Whether the face lies left of the piece from -> to of segment `own`: the parity of the loop
// edges a ray from the piece's middle crosses, its own edge left out, tells the side it reaches.
bool face_on_left(const EarPoint& from, const EarPoint& to, std::size_t own,
                  const std::vector<Segment>& segments) {
  const double mx = 0.5 * (from.x + to.x), my = 0.5 * (from.y + to.y);
  const bool horizontal = from.y == to.y;
  bool odd = false;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    if (k == own) continue;
    const EarPoint &p = segments[k].a, &q = segments[k].b;
    if (horizontal) {  // a ray upwards
      if ((p.x > mx) != (q.x > mx) && my < p.y + (mx - p.x) * (q.y - p.y) / (q.x - p.x)) odd = !odd;
    } else if ((p.y > my) != (q.y > my) && mx < p.x + (my - p.y) * (q.x - p.x) / (q.y - p.y)) {
      odd = !odd;
    }
  }
  // Just beyond the piece along the ray the parity is `odd`; the left side is that one when the
  // piece runs right (ray up) and the other one when it runs up (ray right).
  if (horizontal) return to.x > from.x ? odd : !odd;
  return to.y > from.y ? !odd : odd;
}

}  // namespace

std::optional<CrossedFace> cut_at_crossings(const std::vector<Polygon2d>& polygons) {
  std::vector<Segment> segments;
  std::int64_t next_id = 0;
  for (const Polygon2d& loop : polygons) {
    for (std::size_t k = 0; k < loop.size(); ++k) {
      const EarPoint& a = loop[k];
      const EarPoint& b = loop[(k + 1) % loop.size()];
      if (!std::isfinite(a.x) || !std::isfinite(a.y)) return std::nullopt;
      next_id = std::max(next_id, a.id + 1);
      if (a.id != b.id) {
        segments.push_back({a, b, std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y),
                            std::max(a.y, b.y)});
      }
    }
  }
  // Sweep over the edges' x-extents: only edges whose boxes overlap can cross.
  std::vector<std::size_t> order(segments.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    return segments[i].min_x < segments[j].min_x;
  });
  CrossedFace out;
  std::vector<std::vector<std::pair<double, EarPoint>>> cuts(segments.size());
  std::vector<std::size_t> open;
  std::size_t budget = kCrossingTestBudget;
  for (const std::size_t i : order) {
    const Segment& s = segments[i];
    std::erase_if(open, [&](std::size_t j) { return segments[j].max_x < s.min_x; });
    for (const std::size_t j : open) {
      if (budget-- == 0) return std::nullopt;
      const Segment& r = segments[j];
      if (r.max_y < s.min_y || s.max_y < r.min_y) continue;
      if (s.a.id == r.a.id || s.a.id == r.b.id || s.b.id == r.a.id || s.b.id == r.b.id) continue;
      const double c1 = corner_cross(s.a, s.b, r.a), c2 = corner_cross(s.a, s.b, r.b);
      if (!opposite(c1, c2)) continue;
      const double c3 = corner_cross(r.a, r.b, s.a), c4 = corner_cross(r.a, r.b, s.b);
      if (!opposite(c3, c4)) continue;
      const double t = c3 / (c3 - c4);
      const EarPoint at{s.a.x + t * (s.b.x - s.a.x), s.a.y + t * (s.b.y - s.a.y), next_id++};
      out.crossings.push_back({at, s.a.id, s.b.id, t});
      cuts[i].emplace_back(t, at);
      cuts[j].emplace_back(c1 / (c1 - c2), at);
    }
    open.push_back(i);
  }
  if (out.crossings.empty()) return std::nullopt;

  std::size_t pieces = segments.size() + 2 * out.crossings.size();
  if (pieces > kParityTestBudget / std::max<std::size_t>(segments.size(), 1)) return std::nullopt;
  std::vector<DirectedEdge> edges;
  edges.reserve(pieces);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    auto& along = cuts[i];
    std::sort(along.begin(), along.end(),
              [](const auto& p, const auto& q) { return p.first < q.first; });
    EarPoint from = segments[i].a;
    auto add = [&](const EarPoint& to) {
      if (face_on_left(from, to, i, segments)) {
        edges.push_back({from, to});
      } else {
        edges.push_back({to, from});
      }
      from = to;
    };
    for (const auto& cut : along) add(cut.second);
    add(segments[i].b);
  }
  out.parts = split_boundary(edges);
  return out;
}

}  // namespace quorvel
