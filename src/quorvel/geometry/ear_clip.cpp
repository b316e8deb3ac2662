#include "quorvel/geometry/ear_clip.hpp"

#include "quorvel/geometry/ear_clip_reference.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <set>

namespace quorvel {

namespace {

// Emits exactly what a full rescan per pass would, without the rescans. A corner that failed
// the ear test stays failed until one of its neighbours changes (convexity) or the point that
// blocked it is removed (emptiness), so only those corners are tested again; the emptiness test
// itself only visits the grid cells the triangle can reach.

using Index = std::int32_t;

// Uniform grid over the finite points; points with non-finite coordinates are always scanned.
struct Grid {
  double min_x = 0, min_y = 0, cell_w = 0, cell_h = 0;
  double magnitude = 0;  // largest coordinate in the grid
  Index cols = 1, rows = 1;
  std::vector<std::vector<Index>> cells;
  std::vector<Index> wild;
  std::vector<Index> cell_of_point;  // -1: in `wild`

  Index col_of(double x) const { return bucket(x, min_x, cell_w, cols); }
  Index row_of(double y) const { return bucket(y, min_y, cell_h, rows); }

  static Index bucket(double v, double lo, double step, Index count) {
    if (!(step > 0.0)) return 0;
    const double f = std::floor((v - lo) / step);
    if (!(f > 0.0)) return 0;
    if (f >= static_cast<double>(count - 1)) return count - 1;
    return static_cast<Index>(f);
  }
};

bool finite_point(const EarPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

Grid build_grid(const Polygon2d& pts) {
  Grid g;
  g.cell_of_point.assign(pts.size(), -1);
  double max_x = -std::numeric_limits<double>::infinity(), max_y = max_x;
  g.min_x = g.min_y = std::numeric_limits<double>::infinity();
  double& magnitude = g.magnitude;
  for (const EarPoint& p : pts) {
    if (!finite_point(p)) continue;
    g.min_x = std::min(g.min_x, p.x), max_x = std::max(max_x, p.x);
    g.min_y = std::min(g.min_y, p.y), max_y = std::max(max_y, p.y);
    magnitude = std::max({magnitude, std::abs(p.x), std::abs(p.y)});
  }
  // Huge coordinates overflow the cross products; leave everything to the plain scan then.
  const bool usable = magnitude < 1e100 && max_x >= g.min_x;
  if (usable) {
    const double w = max_x - g.min_x, h = max_y - g.min_y;
    const double target = static_cast<double>(pts.size());
    double cols = 1.0, rows = 1.0;
    if (w > 0.0 && h > 0.0) {
      cols = std::clamp(std::sqrt(target * w / h), 1.0, target);
      rows = std::clamp(target / cols, 1.0, target);
    } else if (w > 0.0) {
      cols = target;
    } else if (h > 0.0) {
      rows = target;
    }
    g.cols = static_cast<Index>(cols), g.rows = static_cast<Index>(rows);
    g.cell_w = w / g.cols, g.cell_h = h / g.rows;
    g.cells.resize(static_cast<std::size_t>(g.cols) * static_cast<std::size_t>(g.rows));
  }
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (usable && finite_point(pts[i])) {
      const Index cell = g.row_of(pts[i].y) * g.cols + g.col_of(pts[i].x);
      g.cells[static_cast<std::size_t>(cell)].push_back(static_cast<Index>(i));
      g.cell_of_point[i] = cell;
    } else {
      g.wild.push_back(static_cast<Index>(i));
    }
  }
  return g;
}

void grid_remove(Grid& g, Index i) {
  const Index cell = g.cell_of_point[static_cast<std::size_t>(i)];
  auto& bucket = cell < 0 ? g.wild : g.cells[static_cast<std::size_t>(cell)];
  auto it = std::find(bucket.begin(), bucket.end(), i);
  if (it != bucket.end()) {
    *it = bucket.back();
    bucket.pop_back();
  }
}

// A point other than the three corners, with another id, inside the triangle a, b, c (or -1).
Index find_blocker(const Polygon2d& pts, const Grid& g, Index ia, Index ib, Index ic,
                   double cross) {
  const EarPoint& a = pts[static_cast<std::size_t>(ia)];
  const EarPoint& b = pts[static_cast<std::size_t>(ib)];
  const EarPoint& c = pts[static_cast<std::size_t>(ic)];
  auto blocks = [&](Index k) {
    if (k == ia || k == ib || k == ic) return false;
    const EarPoint& p = pts[static_cast<std::size_t>(k)];
    return in_triangle(p, a, b, c) && p.id != a.id && p.id != b.id && p.id != c.id;
  };
  for (Index k : g.wild) {
    if (blocks(k)) return k;
  }
  if (g.cells.empty()) return -1;
  if (!finite_point(a) || !finite_point(b) || !finite_point(c)) {
    for (const auto& cell : g.cells) {
      for (Index k : cell) {
        if (blocks(k)) return k;
      }
    }
    return -1;
  }

  // The tolerance admits points with every barycentric coordinate >= -t, t = 1e-12 / cross: the
  // triangle scaled by 1 + 3t about its centroid. The margin absorbs rounding of all of this.
  const double t = 1e-12 / cross;
  const double gx = (a.x + b.x + c.x) / 3.0, gy = (a.y + b.y + c.y) / 3.0;
  const double s = 1.0 + 3.0 * t;
  const double vx[3] = {gx + s * (a.x - gx), gx + s * (b.x - gx), gx + s * (c.x - gx)};
  const double vy[3] = {gy + s * (a.y - gy), gy + s * (b.y - gy), gy + s * (c.y - gy)};
  const double lo_x = std::min({vx[0], vx[1], vx[2]}), hi_x = std::max({vx[0], vx[1], vx[2]});
  const double lo_y = std::min({vy[0], vy[1], vy[2]}), hi_y = std::max({vy[0], vy[1], vy[2]});
  const double m = 1e-9 * std::max(hi_x - lo_x, hi_y - lo_y) + 1e-12 * (1.0 + g.magnitude);

  const Index r0 = g.row_of(lo_y - m), r1 = g.row_of(hi_y + m);
  for (Index r = r0; r <= r1; ++r) {
    // Rows at the grid's edge also hold every point clamped into them.
    const double y0 = r == 0 ? -std::numeric_limits<double>::infinity() : g.min_y + r * g.cell_h - m;
    const double y1 = r == g.rows - 1 ? std::numeric_limits<double>::infinity()
                                      : g.min_y + (r + 1) * g.cell_h + m;
    const double sy0 = std::max(y0, lo_y), sy1 = std::min(y1, hi_y);
    if (sy0 > sy1) continue;
    // x-extent of the scaled triangle within the slab: its corners inside, and edge crossings.
    double x0 = std::numeric_limits<double>::infinity(), x1 = -x0;
    for (int k = 0; k < 3; ++k) {
      const int l = (k + 1) % 3;
      if (vy[k] >= sy0 && vy[k] <= sy1) x0 = std::min(x0, vx[k]), x1 = std::max(x1, vx[k]);
      for (double yy : {sy0, sy1}) {
        if (vy[k] != vy[l] && (vy[k] - yy) * (vy[l] - yy) <= 0.0) {
          const double x = vx[k] + (yy - vy[k]) * (vx[l] - vx[k]) / (vy[l] - vy[k]);
          x0 = std::min(x0, x), x1 = std::max(x1, x);
        }
      }
    }
    if (x0 > x1) continue;
    const Index c0 = g.col_of(x0 - m), c1 = g.col_of(x1 + m);
    for (Index col = c0; col <= c1; ++col) {
      for (Index k : g.cells[static_cast<std::size_t>(r * g.cols + col)]) {
        if (blocks(k)) return k;
      }
    }
  }
  return -1;
}

enum class Corner : std::uint8_t { unknown, not_convex, blocked };

struct Clipper {
  const Polygon2d& pts;
  Grid grid;
  std::vector<Index> prev, next;
  std::vector<bool> alive, queued;
  std::vector<Corner> state;
  std::vector<Index> blocker;
  std::vector<std::vector<Index>> blocked_by;
  std::priority_queue<Index, std::vector<Index>, std::greater<Index>> candidates;
  std::set<Index> degenerate;
  std::size_t remaining;

  explicit Clipper(const Polygon2d& polygon)
      : pts(polygon), grid(build_grid(polygon)), remaining(polygon.size()) {
    const auto n = static_cast<Index>(polygon.size());
    prev.resize(polygon.size()), next.resize(polygon.size());
    for (Index i = 0; i < n; ++i) prev[i] = (i + n - 1) % n, next[i] = (i + 1) % n;
    alive.assign(polygon.size(), true), queued.assign(polygon.size(), true);
    state.assign(polygon.size(), Corner::unknown);
    blocker.assign(polygon.size(), -1);
    blocked_by.resize(polygon.size());
    std::vector<Index> all(polygon.size());
    for (Index i = 0; i < n; ++i) all[i] = i;
    candidates = decltype(candidates)(std::greater<Index>(), std::move(all));
    for (Index i = 0; i < n; ++i) refresh_degenerate(i);
  }

  const EarPoint& at(Index i) const { return pts[static_cast<std::size_t>(i)]; }
  double cross_at(Index i) const { return corner_cross(at(prev[i]), at(i), at(next[i])); }

  void refresh_degenerate(Index i) {
    if (std::abs(cross_at(i)) < 1e-10) {
      degenerate.insert(i);
    } else {
      degenerate.erase(i);
    }
  }

  void requeue(Index i) {
    state[i] = Corner::unknown;
    if (!queued[i]) queued[i] = true, candidates.push(i);
  }

  // The lowest-index ear, or -1; corners found not to be ears remember why.
  Index first_ear() {
    while (!candidates.empty()) {
      const Index i = candidates.top();
      candidates.pop();
      queued[i] = false;
      if (!alive[i]) continue;
      const double cross = cross_at(i);
      if (!(cross > 1e-12)) {
        state[i] = Corner::not_convex;
        continue;
      }
      const Index b = find_blocker(pts, grid, prev[i], i, next[i], cross);
      if (b >= 0) {
        state[i] = Corner::blocked, blocker[i] = b;
        blocked_by[b].push_back(i);
        continue;
      }
      return i;
    }
    return -1;
  }

  void remove(Index i) {
    alive[i] = false;
    --remaining;
    const Index a = prev[i], b = next[i];
    next[a] = b, prev[b] = a;
    grid_remove(grid, i);
    degenerate.erase(i);
    for (Index k : {a, b}) requeue(k), refresh_degenerate(k);
    for (Index k : blocked_by[i]) {
      if (alive[k] && state[k] == Corner::blocked && blocker[k] == i) requeue(k);
    }
    blocked_by[i] = {};
  }
};

}  // namespace

std::vector<Triangle> clip(Polygon2d polygon) {
  // Most faces are small, and there the plain scan beats building the index.
  constexpr std::size_t kIndexFrom = 128;
  if (polygon.size() < kIndexFrom) return clip_reference(std::move(polygon));
  return clip_indexed(std::move(polygon));
}

std::vector<Triangle> clip_indexed(Polygon2d polygon) {
  std::vector<Triangle> out;
  if (polygon.size() < 3) return out;
  if (signed_area(polygon) < 0.0) std::reverse(polygon.begin(), polygon.end());
  Clipper c(polygon);
  // Every pass removes a point, so the cap only guards the loop; it uses the starting count.
  const std::size_t cap = 4 * polygon.size() * polygon.size();
  for (std::size_t passes = 0; c.remaining > 3 && passes < cap; ++passes) {
    const Index ear = c.first_ear();
    if (ear >= 0) {
      out.push_back({c.at(c.prev[ear]).id, c.at(ear).id, c.at(c.next[ear]).id});
      c.remove(ear);
      continue;
    }
    if (c.degenerate.empty()) break;
    c.remove(*c.degenerate.begin());
  }
  if (c.remaining == 3) {
    Index first = 0;
    while (!c.alive[first]) ++first;
    const Index second = c.next[first], third = c.next[second];
    if (std::abs(corner_cross(c.at(first), c.at(second), c.at(third))) > 1e-12) {
      out.push_back({c.at(first).id, c.at(second).id, c.at(third).id});
    }
  }
  return out;
}

}  // namespace quorvel
