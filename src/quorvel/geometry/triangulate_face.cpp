#include "quorvel/geometry/triangulate_face.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "quorvel/geometry/crossing_loops.hpp"
#include "quorvel/geometry/earcut.hpp"

namespace quorvel {

namespace {

Point3 cross(const Point3& a, const Point3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double length(const Point3& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

struct PlaneBasis {
  Point3 u, v;
};

// Right-handed (u, v, n), so counter-clockwise in (u, v) is counter-clockwise seen from n.
PlaneBasis plane_basis(const Point3& normal) {
  Point3 n{0.0, 0.0, 1.0};
  const double len = length(normal);
  if (len >= 1e-6) n = {normal[0] / len, normal[1] / len, normal[2] / len};
  const Point3 r = std::abs(n[0]) < 0.9 ? Point3{1.0, 0.0, 0.0} : Point3{0.0, 1.0, 0.0};
  Point3 u = cross(n, r);
  const double ulen = length(u);
  u = ulen < 1e-12 ? Point3{1.0, 0.0, 0.0} : Point3{u[0] / ulen, u[1] / ulen, u[2] / ulen};
  return {u, cross(n, u)};
}

// The diagonal from the first corner to the third lies outside the quadrilateral (a reflex
// corner at the second or fourth, or a bow tie): the two triangles on it turn opposite ways,
// each by more than rounding.
bool diagonal_outside(const Polygon2d& q) {
  const double first = corner_cross(q[0], q[1], q[2]), second = corner_cross(q[0], q[2], q[3]);
  const double least = std::min(std::abs(first), std::abs(second));
  return ((first > 0.0 && second < 0.0) || (first < 0.0 && second > 0.0)) &&
         least > 1e-12 * (std::abs(first) + std::abs(second));
}

}  // namespace

std::vector<Triangle> triangulate_face_3d(std::span<const Point3> positions,
                                          std::span<const std::vector<std::uint32_t>> loops,
                                          const Point3& normal, std::vector<Point3>* crossings) {
  if (loops.empty()) return {};
  if (loops.size() == 1 && loops[0].size() == 3) return {{loops[0][0], loops[0][1], loops[0][2]}};
  const bool quadrilateral = loops.size() == 1 && loops[0].size() == 4;
  auto first_diagonal = [&] {
    const auto& l = loops[0];
    return std::vector<Triangle>{{l[0], l[1], l[2]}, {l[0], l[2], l[3]}};
  };
  const PlaneBasis basis = plane_basis(normal);
  std::vector<Polygon2d> polygons;
  std::size_t corners = 0;
  const auto project = [&] {
    polygons.clear();
    for (const auto& loop : loops) {
      Polygon2d& polygon = polygons.emplace_back();
      polygon.reserve(loop.size());
      for (std::uint32_t index : loop) {
        // Faces naming a vertex the file never gives were refused when the model was read.
        if (index >= positions.size()) throw std::logic_error("face corner names no position");
        const Point3& p = positions[index];
        polygon.push_back({p[0] * basis.u[0] + p[1] * basis.u[1] + p[2] * basis.u[2],
                           p[0] * basis.v[0] + p[1] * basis.v[1] + p[2] * basis.v[2], index});
      }
    }
  };
  for (const auto& loop : loops) corners += loop.size();
  polygons.reserve(loops.size());
  project();
  if (quadrilateral && !diagonal_outside(polygons[0])) return first_diagonal();
  if (!crossings) return earcut_2d(std::move(polygons));
  // Looking for crossings costs more than clipping a large face. Every face without any is
  // covered by the plain triangles, whose area then is the outer loop's less the holes', so
  // large faces are searched only when their triangles fail that.
  constexpr std::size_t kAlwaysSearched = 64;
  std::vector<Triangle> plain;
  if (corners > kAlwaysSearched) {
    double net = 0.0, scale = 0.0;
    for (std::size_t i = 0; i < polygons.size(); ++i) {
      const double a = std::abs(signed_area(polygons[i]));
      net += i == 0 ? a : -a, scale += a;
    }
    plain = earcut_2d(std::move(polygons));
    const Point3 n = cross(basis.u, basis.v);
    double covered = 0.0;
    bool clockwise = false;
    for (const Triangle& t : plain) {
      const Point3 &a = positions[static_cast<std::size_t>(t[0])],
                   &b = positions[static_cast<std::size_t>(t[1])],
                   &c = positions[static_cast<std::size_t>(t[2])];
      const Point3 area2 = cross({b[0] - a[0], b[1] - a[1], b[2] - a[2]},
                                 {c[0] - a[0], c[1] - a[1], c[2] - a[2]});
      const double twice = n[0] * area2[0] + n[1] * area2[1] + n[2] * area2[2];
      covered += 0.5 * twice;
      clockwise = clockwise || twice < -1e-9 * scale;
    }
    if (!clockwise && std::abs(covered - net) <= 1e-9 * scale) return plain;
    project();
    if (!cut_at_crossings(polygons)) return plain;  // not for want of cuts: clipping again won't help
  }
  std::vector<Crossing> cut;
  auto triangles = earcut_2d(std::move(polygons), &cut);
  if (cut.empty()) return triangles;
  // Crossing ids run on from the loops' largest; they become the indices after the positions.
  const std::int64_t first = cut.front().at.id;
  const auto base = static_cast<std::int64_t>(positions.size() + crossings->size());
  for (const Crossing& c : cut) {
    const Point3 &a = positions[static_cast<std::size_t>(c.from)],
                 &b = positions[static_cast<std::size_t>(c.to)];
    crossings->push_back({a[0] + c.t * (b[0] - a[0]), a[1] + c.t * (b[1] - a[1]),
                          a[2] + c.t * (b[2] - a[2])});
  }
  for (Triangle& t : triangles) {
    for (std::int64_t& corner : t) {
      if (corner >= first) corner = base + (corner - first);
    }
  }
  return triangles;
}

}  // namespace quorvel
