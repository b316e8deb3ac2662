/*
 * Checks that a set of triangles covers a face exactly, the face being the even-odd inside of its
 * loops. The project functions lay 3D loops into a plane while keeping corner ids, and check_cover
 * looks the triangles' corners up by those ids. It compares the summed triangle area with the area
 * even_odd_area finds from the loops alone, then looks for triangles that lie outside, cross a
 * loop edge or overlap. The remaining functions prepare loops and triangles with matching ids from
 * vertex maps or a geometry store.
 */
#include "support/face_cover.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <optional>
#include <sstream>

#include "quorvel/geometry/triangulate_face.hpp"

namespace testing_support {

using quorvel::EarPoint;
using quorvel::Polygon2d;
using quorvel::Triangle;

namespace {

struct Pt {
  double x, y;
};

// Twice the signed area of a, b, c: positive when c lies left of the line from a to b. For (0,0),
// (2,0), (0,3) it is 6.
double cross(Pt a, Pt b, Pt c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

struct Segment {
  Pt lo, hi;  // lo.y < hi.y
};

// Proper crossing of two segments (not at an end), with the y where it happens.
bool proper_crossing(const Segment& s, const Segment& t, double& y) {
  // The strict signs on both pairs leave out segments that only touch, share an end or lie on one
  // line. They also keep the divisor d3 - d4 below away from zero.
  const double d1 = cross(s.lo, s.hi, t.lo), d2 = cross(s.lo, s.hi, t.hi);
  const double d3 = cross(t.lo, t.hi, s.lo), d4 = cross(t.lo, t.hi, s.hi);
  if (!((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0))) return false;
  if (!((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return false;
  const double k = d3 / (d3 - d4);
  y = s.lo.y + k * (s.hi.y - s.lo.y);
  return true;
}

// At or beyond an end the stored x is returned without arithmetic, so edges that meet at a vertex
// get exactly the same x there.
double x_at(const Segment& s, double y) {
  if (y <= s.lo.y) return s.lo.x;
  if (y >= s.hi.y) return s.hi.x;
  return s.lo.x + (y - s.lo.y) / (s.hi.y - s.lo.y) * (s.hi.x - s.lo.x);
}

bool inside_even_odd(Pt p, const std::vector<std::vector<Pt>>& loops) {
  bool in = false;
  for (const auto& loop : loops) {
    for (std::size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++) {
      const Pt a = loop[i], b = loop[j];
      // Counts the edges crossed to the right of p. Comparing both ends with the same strict test
      // counts a vertex at p's height once and skips horizontal edges, which would otherwise
      // divide by zero.
      if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y)) {
        in = !in;
      }
    }
  }
  return in;
}

using Convex = std::vector<Pt>;

// Part of `poly` on the left of the line a-b.
Convex clip_left(const Convex& poly, Pt a, Pt b) {
  Convex out;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const Pt p = poly[i], q = poly[(i + 1) % poly.size()];
    const double dp = cross(a, b, p), dq = cross(a, b, q);
    // A corner on the line is kept here, and the strict test below adds no second point for it.
    if (dp >= 0) out.push_back(p);
    if ((dp > 0 && dq < 0) || (dp < 0 && dq > 0)) {
      const double k = dp / (dp - dq);
      out.push_back({p.x + k * (q.x - p.x), p.y + k * (q.y - p.y)});
    }
  }
  return out;
}

// Shoelace sum, positive for counter-clockwise corners.
double polygon_area(const Convex& poly) {
  double sum = 0;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const Pt a = poly[i], b = poly[(i + 1) % poly.size()];
    sum += a.x * b.y - a.y * b.x;
  }
  return 0.5 * sum;
}

// Area common to two counter-clockwise triangles.
double overlap_area(const std::array<Pt, 3>& s, const std::array<Pt, 3>& t) {
  Convex poly(s.begin(), s.end());
  // Cuts the first triangle by each side of the second in turn; what is left is the common part.
  // This works only when t is counter-clockwise, so that its inside is on the left of each side.
  for (int k = 0; k < 3 && !poly.empty(); ++k) poly = clip_left(poly, t[k], t[(k + 1) % 3]);
  return poly.size() < 3 ? 0.0 : std::max(0.0, polygon_area(poly));
}

// The segment p-q passes deeper than `depth` into the counter-clockwise triangle.
bool runs_through(Pt p, Pt q, const std::array<Pt, 3>& t, double depth) {
  // lo and hi bound the stretch of p-q, as fractions of its length, that is still inside the sides
  // tested so far.
  double lo = 0.0, hi = 1.0;
  for (int k = 0; k < 3; ++k) {
    const Pt a = t[k], b = t[(k + 1) % 3];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    // Distance from the side, less the depth: positive only when the point is more than depth
    // inside. A segment that runs along a side therefore does not count.
    const double f0 = cross(a, b, p) / len - depth, f1 = cross(a, b, q) / len - depth;
    if (f0 <= 0 && f1 <= 0) return false;
    if (f0 > 0 && f1 > 0) continue;
    // Fraction at which p-q passes the shifted side. With f0 = -1 and f1 = 3 it is 0.25, and since
    // p is outside, lo rises to 0.25.
    const double k0 = f0 / (f0 - f1);
    if (f0 <= 0) {
      lo = std::max(lo, k0);
    } else {
      hi = std::min(hi, k0);
    }
  }
  return lo < hi;
}

struct Box {
  double min_x, min_y, max_x, max_y;
  // Boxes that only touch do meet, so this quick test drops no pair that the exact tests would
  // need to see.
  bool meets(const Box& o) const {
    return !(max_x < o.min_x || o.max_x < min_x || max_y < o.min_y || o.max_y < min_y);
  }
};

template <typename It>
Box box_of(It first, It last) {
  // Starts inside out so that the first point sets all four bounds. An empty range keeps the
  // infinite values.
  Box b{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (It it = first; it != last; ++it) {
    b.min_x = std::min(b.min_x, it->x), b.max_x = std::max(b.max_x, it->x);
    b.min_y = std::min(b.min_y, it->y), b.max_y = std::max(b.max_y, it->y);
  }
  return b;
}

void fault(CoverReport& r, std::size_t& count, const std::string& what) {
  // Only the first four faults of a kind are written down, but count goes on, so it also tells
  // whether that kind occurred at all.
  if (count++ < 4) r.faults.push_back(what);
}

std::string name(const Triangle& t) {
  return std::to_string(t[0]) + "," + std::to_string(t[1]) + "," + std::to_string(t[2]);
}

}  // namespace

std::string CoverReport::summary() const {
  std::ostringstream out;
  // 17 digits are enough to tell two different doubles apart.
  out.precision(17);
  out << "face area " << face_area << ", covered " << covered << ", zero-area " << zero_area;
  for (const auto& f : faults) out << "\n  " << f;
  return out.str();
}

// Cuts the plane into horizontal slabs and sums the trapezoids between paired edges. It uses no
// triangulation, so its result is independent of the triangles that check_cover compares with it.
double even_odd_area(const std::vector<Polygon2d>& loops) {
  std::vector<Segment> segments;
  std::vector<double> ys;
  for (const Polygon2d& loop : loops) {
    for (std::size_t i = 0; i < loop.size(); ++i) {
      Pt a{loop[i].x, loop[i].y}, b{loop[(i + 1) % loop.size()].x, loop[(i + 1) % loop.size()].y};
      ys.push_back(a.y);
      if (a.y == b.y) continue;  // horizontal edges bound no slab
      if (a.y > b.y) std::swap(a, b);
      segments.push_back({a, b});
    }
  }
  // Ordered by lower end so that the crossing search can stop at the first segment that starts at
  // or above the current one's top, and so that the sweep can admit segments with a single forward
  // index.
  std::sort(segments.begin(), segments.end(),
            [](const Segment& s, const Segment& t) { return s.lo.y < t.lo.y; });
  // Slab bounds at every vertex and every crossing: within a slab no two edges swap places.
  for (std::size_t i = 0; i < segments.size(); ++i) {
    for (std::size_t j = i + 1; j < segments.size() && segments[j].lo.y < segments[i].hi.y; ++j) {
      double y;
      if (proper_crossing(segments[i], segments[j], y)) ys.push_back(y);
    }
  }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

  double area = 0.0;
  std::vector<const Segment*> active;
  std::vector<std::array<double, 3>> cut;  // x at the slab's middle, bottom and top
  std::size_t next = 0;
  for (std::size_t s = 0; s + 1 < ys.size(); ++s) {
    const double y0 = ys[s], y1 = ys[s + 1], ym = 0.5 * (y0 + y1);
    while (next < segments.size() && segments[next].lo.y <= y0) active.push_back(&segments[next++]);
    // Segments that end at or below the slab's bottom are finished, since the slabs only go up.
    std::erase_if(active, [&](const Segment* e) { return e->hi.y <= y0; });
    cut.clear();
    for (const Segment* e : active) {
      if (e->lo.y <= y0 && e->hi.y >= y1) cut.push_back({x_at(*e, ym), x_at(*e, y0), x_at(*e, y1)});
    }
    // The middle x is compared first because edges that meet at a vertex tie at the bottom or the
    // top but are apart in the middle.
    std::sort(cut.begin(), cut.end());
    // By the even-odd rule the inside lies between edges 0 and 1, 2 and 3, and so on. A pair 4
    // apart at the bottom and 0 at the top of a slab 3 high adds 0.5 * (4 + 0) * 3 = 6.
    for (std::size_t k = 0; k + 1 < cut.size(); k += 2) {
      area += 0.5 * ((cut[k + 1][1] - cut[k][1]) + (cut[k + 1][2] - cut[k][2])) * (y1 - y0);
    }
  }
  return area;
}

CoverReport check_cover(const std::vector<Polygon2d>& loops, const std::vector<Triangle>& triangles,
                        const Polygon2d& crossings) {
  CoverReport r;
  // Centred coordinates, so rounding scales with the face and not with its place.
  std::vector<EarPoint> all;
  for (const auto& loop : loops) all.insert(all.end(), loop.begin(), loop.end());
  if (all.empty()) {
    if (!triangles.empty()) r.faults.push_back("triangles for a face without loops");
    return r;
  }
  const Box box = box_of(all.begin(), all.end());
  if (!std::isfinite(box.min_x + box.max_x + box.min_y + box.max_y)) {
    r.faults.push_back("non-finite coordinates");
    return r;
  }
  const double cx = 0.5 * (box.min_x + box.max_x), cy = 0.5 * (box.min_y + box.max_y);
  const double diagonal = std::hypot(box.max_x - box.min_x, box.max_y - box.min_y);
  std::vector<Polygon2d> centred = loops;
  std::vector<std::vector<Pt>> rings;
  std::map<std::int64_t, Pt> at;
  for (auto& loop : centred) {
    auto& ring = rings.emplace_back();
    for (auto& p : loop) {
      p.x -= cx, p.y -= cy;
      ring.push_back({p.x, p.y});
      // emplace keeps the first position seen for an id, so a repeated id does not move, and a
      // crossing added below cannot replace a loop corner.
      at.emplace(p.id, ring.back());
    }
  }
  // Crossings are extra points that triangles may name. They are shifted by the same centre but
  // add nothing to the face area.
  for (const EarPoint& p : crossings) at.emplace(p.id, Pt{p.x - cx, p.y - cy});
  r.face_area = even_odd_area(centred);
  // Both limits grow with the square of the face's size, as areas do. For a diagonal of 10 and an
  // area of 50, zero is 1e-10 and tolerance is about 5e-8. The term with the diagonal leaves some
  // room when the face area itself is close to zero.
  const double zero = 1e-12 * diagonal * diagonal;
  const double tolerance = 1e-9 * r.face_area + 1e-15 * diagonal * diagonal;

  std::size_t unknown = 0, inverted = 0, outside = 0, crossed = 0, overlaps = 0;
  std::vector<std::array<Pt, 3>> solid;  // the triangles with area
  std::vector<Triangle> solid_ids;
  for (const Triangle& t : triangles) {
    std::array<Pt, 3> p{};
    bool known = true;
    for (int k = 0; k < 3; ++k) {
      auto it = at.find(t[k]);
      if (it == at.end()) {
        known = false;
      } else {
        p[k] = it->second;
      }
    }
    if (!known) {
      fault(r, unknown, "triangle " + name(t) + " names a vertex of no loop");
      continue;
    }
    const double twice = cross(p[0], p[1], p[2]);
    // The signed area is added before the checks below, so a clockwise triangle lowers the total
    // and shows up in the area comparison too. A triangle with an unknown vertex adds nothing.
    r.covered += 0.5 * twice;
    // Triangles without area are counted for the summary but are not faults. They stay out of
    // solid, since the later tests divide by side lengths.
    if (std::abs(twice) <= zero) {
      ++r.zero_area;
      continue;
    }
    if (twice < 0) {
      fault(r, inverted, "triangle " + name(t) + " turns clockwise, area " + std::to_string(twice / 2));
      continue;
    }
    // The centroid always lies within its triangle, so it stands for the triangle without falling
    // on one of its sides. A triangle that fails here still takes part in the edge and overlap
    // tests.
    const Pt centroid{(p[0].x + p[1].x + p[2].x) / 3, (p[0].y + p[1].y + p[2].y) / 3};
    if (!inside_even_odd(centroid, rings)) {
      fault(r, outside, "triangle " + name(t) + " has its centroid outside the face");
    }
    // solid, solid_ids and boxes share one numbering. Only counter-clockwise triangles get in, as
    // clip_left and runs_through rely on that.
    solid.push_back(p);
    solid_ids.push_back(t);
  }
  // Written as a negated comparison so that a NaN area is reported as well.
  if (!(std::abs(r.covered - r.face_area) <= tolerance)) {
    std::ostringstream msg;
    msg.precision(17);
    msg << "triangles cover " << r.covered << " of " << r.face_area;
    r.faults.push_back(msg.str());
  }

  std::vector<Box> boxes;
  for (const auto& p : solid) boxes.push_back(box_of(p.begin(), p.end()));
  // Sorts positions instead of the triangles, so the shared numbering stays intact while the
  // overlap search runs from left to right.
  std::vector<std::size_t> order(solid.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return boxes[a].min_x < boxes[b].min_x; });

  // Loop edges through a triangle's interior: it reaches across the boundary. An edge walked
  // twice (out and back, or by two loops) bounds nothing in the even-odd sense: a slit the
  // triangles may cover.
  std::map<std::pair<std::int64_t, std::int64_t>, int> walked;
  for (const auto& loop : centred) {
    for (std::size_t i = 0; i < loop.size(); ++i) {
      const std::int64_t a = loop[i].id, b = loop[(i + 1) % loop.size()].id;
      // The smaller id goes first, so walking 3 to 7 and later 7 to 3 counts the same edge twice,
      // and the loop below skips it as even.
      ++walked[{std::min(a, b), std::max(a, b)}];
    }
  }
  // A triangle may rest on a loop edge with rounding error; only an edge deeper inside than this
  // counts as crossing it.
  const double depth = 1e-9 * diagonal;
  for (std::size_t l = 0; l < rings.size(); ++l) {
    const auto& ring = rings[l];
    for (std::size_t i = 0; i < ring.size(); ++i) {
      // rings was filled from centred in the same order, so l and i name the same corner in both:
      // the ids come from one, the points from the other.
      const std::int64_t ia = centred[l][i].id, ib = centred[l][(i + 1) % ring.size()].id;
      if (walked[{std::min(ia, ib), std::max(ia, ib)}] % 2 == 0) continue;
      const Pt a = ring[i], b = ring[(i + 1) % ring.size()];
      const Box eb{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
      for (std::size_t k = 0; k < solid.size(); ++k) {
        if (boxes[k].meets(eb) && runs_through(a, b, solid[k], depth)) {
          fault(r, crossed, "triangle " + name(solid_ids[k]) + " reaches across a loop edge");
        }
      }
    }
  }

  double overlap = 0.0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Box& bi = boxes[order[i]];
    // With the boxes ordered by min_x, the first one that starts right of this box ends the
    // search, because the later ones start no further left.
    for (std::size_t j = i + 1; j < order.size() && boxes[order[j]].min_x <= bi.max_x; ++j) {
      if (!bi.meets(boxes[order[j]])) continue;
      const double common = overlap_area(solid[order[i]], solid[order[j]]);
      // Smaller overlaps are not named one by one but still go into the total, where many slivers
      // can add up to more than the tolerance.
      if (common > zero) {
        fault(r, overlaps, "triangles " + name(solid_ids[order[i]]) + " and " +
                               name(solid_ids[order[j]]) + " overlap by " + std::to_string(common));
      }
      overlap += common;
    }
  }
  // The total is reported only when no single pair was, so the same overlap is not listed twice.
  if (overlap > tolerance && overlaps == 0) {
    r.faults.push_back("triangles overlap by " + std::to_string(overlap) + " in all");
  }
  return r;
}

namespace {

// The loops laid into the face plane; empty when position(corner) finds nothing for a corner.
template <typename Loops, typename Position>
std::vector<Polygon2d> project(const Loops& loops, const quorvel::Point3& normal,
                               Position position) {
  using quorvel::Point3;
  auto cross3 = [](const Point3& a, const Point3& b) {
    return Point3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  auto unit = [](const Point3& a) {
    const double l = std::hypot(a[0], a[1], a[2]);
    return Point3{a[0] / l, a[1] / l, a[2] / l};
  };
  const double len = std::hypot(normal[0], normal[1], normal[2]);
  // A normal too short to give a direction is replaced by the z axis, which avoids dividing by a
  // length near zero.
  const Point3 n = len >= 1e-6 ? unit(normal) : Point3{0, 0, 1};
  // The helper axis is x unless the normal is nearly along x, where the cross product would almost
  // vanish. For n = (0,0,1), u is (0,1,0) and v is (-1,0,0), so (x, y, z) lands on (y, -x). As u,
  // v and n are right-handed, loops that turn counter-clockwise seen against the normal stay so in
  // the plane.
  const Point3 u = unit(cross3(n, std::abs(n[0]) < 0.9 ? Point3{1, 0, 0} : Point3{0, 1, 0}));
  const Point3 v = cross3(n, u);
  std::vector<Polygon2d> out;
  for (const auto& loop : loops) {
    Polygon2d& polygon = out.emplace_back();
    for (const auto corner : loop) {
      const std::optional<Point3> p = position(corner);
      // One missing corner gives up the whole projection, since a loop without it would enclose a
      // different area.
      if (!p) return {};
      polygon.push_back({(*p)[0] * u[0] + (*p)[1] * u[1] + (*p)[2] * u[2],
                         (*p)[0] * v[0] + (*p)[1] * v[1] + (*p)[2] * v[2],
                         static_cast<std::int64_t>(corner)});
    }
  }
  return out;
}

}  // namespace

std::vector<Polygon2d> project_loops(const std::map<std::int64_t, quorvel::Vertex>& vertices,
                                     const std::vector<std::vector<std::int64_t>>& loops,
                                     const quorvel::Point3& normal) {
  return project(loops, normal, [&](std::int64_t id) -> std::optional<quorvel::Point3> {
    auto it = vertices.find(id);
    if (it == vertices.end()) return std::nullopt;
    return quorvel::Point3{it->second.x, it->second.y, it->second.z};
  });
}

// The corner ids are the indices into positions. An index past the end gives an empty result.
std::vector<Polygon2d> project_loops(std::span<const quorvel::Point3> positions,
                                     const std::vector<std::vector<std::uint32_t>>& loops,
                                     const quorvel::Point3& normal) {
  return project(loops, normal, [&](std::uint32_t index) -> std::optional<quorvel::Point3> {
    if (index >= positions.size()) return std::nullopt;
    return positions[index];
  });
}

Polygon2d project_crossings(std::span<const quorvel::Point3> positions,
                            std::span<const quorvel::Point3> crossings,
                            const quorvel::Point3& normal) {
  std::vector<std::vector<std::size_t>> one(1);
  // Crossings are numbered on from the positions: with 8 positions, the first two become 8 and 9.
  // The callback subtracts the offset again. Pass the same normal as to project_loops, or the
  // points land on different axes.
  for (std::size_t k = 0; k < crossings.size(); ++k) one[0].push_back(positions.size() + k);
  auto flat = project(one, normal, [&](std::size_t index) -> std::optional<quorvel::Point3> {
    return crossings[index - positions.size()];
  });
  return flat.empty() ? Polygon2d{} : flat[0];
}

// Runs the index-based triangulation on loops given by vertex id, then turns the result back into
// ids. positions and the front of ids are filled in map order, so one index fits both.
std::vector<quorvel::Triangle> triangulate_ids(
    const std::map<std::int64_t, quorvel::Vertex>& vertices,
    const std::vector<std::vector<std::int64_t>>& loops, const quorvel::Point3& normal) {
  std::vector<quorvel::Point3> positions;
  std::vector<std::int64_t> ids;
  for (const auto& [id, v] : vertices) positions.push_back({v.x, v.y, v.z}), ids.push_back(id);
  std::vector<std::int64_t> absent;
  for (const auto& loop : loops) {
    for (std::int64_t id : loop) {
      if (!vertices.count(id)) absent.push_back(id);
    }
  }
  std::sort(absent.begin(), absent.end());
  absent.erase(std::unique(absent.begin(), absent.end()), absent.end());
  // Ids that no vertex has get indices after the real ones, with no entry in positions. With
  // vertices 10, 20, 30 and a loop naming 25, the 25 becomes index 3, and ids[3] turns it back.
  ids.insert(ids.end(), absent.begin(), absent.end());
  auto index_of = [&](std::int64_t id) {
    auto found = vertices.find(id);
    if (found != vertices.end()) {
      // The rank in the map is the index, because positions was filled by walking the same map.
      return static_cast<std::uint32_t>(std::distance(vertices.begin(), found));
    }
    const auto rank = std::lower_bound(absent.begin(), absent.end(), id) - absent.begin();
    return static_cast<std::uint32_t>(vertices.size() + static_cast<std::size_t>(rank));
  };
  std::vector<std::vector<std::uint32_t>> indexed;
  for (const auto& loop : loops) {
    auto& out = indexed.emplace_back();
    for (std::int64_t id : loop) out.push_back(index_of(id));
  }
  auto triangles = quorvel::triangulate_face_3d(positions, indexed, normal);
  for (auto& t : triangles) {
    for (auto& corner : t) corner = ids.at(static_cast<std::size_t>(corner));
  }
  return triangles;
}

// Gives each loop of a face as the vertex indices where its edges begin. face must be a valid
// index into g.faces.
std::vector<std::vector<std::uint32_t>> loop_indices(const quorvel::GeometryStore& g,
                                                     std::uint32_t face) {
  std::vector<std::vector<std::uint32_t>> loops;
  const quorvel::StoredFace& f = g.faces[face];
  for (std::uint32_t l = f.first_loop; l < f.first_loop + f.loop_count; ++l) {
    std::vector<std::uint32_t> ids;
    for (const quorvel::StoredCoEdge& ce : g.loop(l)) {
      if (ce.edge() >= g.edges.size()) continue;
      const quorvel::StoredEdge& e = g.edges[ce.edge()];
      // A reversed edge is walked from its end to its start, so it begins at e.end.
      const std::uint32_t end = ce.reversed() ? e.end : e.start;
      // Skips an end without a vertex and one equal to the corner before it, so no side of zero
      // length arises between neighbours.
      if (end != quorvel::kNoIndex && (ids.empty() || ids.back() != end)) ids.push_back(end);
    }
    // The loop closes by itself, so a last corner equal to the first is dropped: 4, 7, 9, 4
    // becomes 4, 7, 9. A loop with a single vertex is kept.
    if (ids.size() > 1 && ids.front() == ids.back()) ids.pop_back();
    // Loops left without corners are omitted, so a position in the result need not match the
    // loop's place in the face.
    if (!ids.empty()) loops.push_back(std::move(ids));
  }
  return loops;
}

}  // namespace testing_support
