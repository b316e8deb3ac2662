// Triangulation of faces made from the input bytes, in two modes (the first byte's low bit).
//
// Simple faces: a star-shaped outer loop on an integer grid with small holes, each checked
// exactly to be simple, inside the outer loop and apart from the others (a hole that is not is
// left out); or with holes that are cells of a grid, touching each other at shared vertices
// (see touching_holes). On such a face the triangles must cover exactly its even-odd area, every one turning
// counter-clockwise: integer coordinates make every area here exact, so any difference is a
// fault, not rounding.
//
// Arbitrary faces: any doubles, loops through a shared point table (so loops may pass a vertex
// twice, and edges cross). Nothing is known about the area there; the triangles must still name
// the face's own vertices (or, when asked to cut at crossings, the crossings found), and the
// indexed clipper must return the reference clipper's triangles.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numbers>
#include <vector>

#include "quorvel/geometry/ear_clip.hpp"
#include "quorvel/geometry/ear_clip_reference.hpp"
#include "quorvel/geometry/earcut.hpp"
#include "quorvel/geometry/triangulate_face.hpp"

namespace {

using quorvel::Polygon2d;
using quorvel::Triangle;

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// Reads the input front to back; past its end every value is zero.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | u8() << 8); }
  double f64() {
    std::uint64_t bits = 0;
    for (int k = 0; k < 8; ++k) bits |= std::uint64_t{u8()} << (8 * k);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The reference clipper is cubic: compare on faces up to this size only, past the size from
// which clip() itself turns to the indexed one.
constexpr std::size_t kCompareUpTo = 160;

void compare_clippers(const Polygon2d& polygon) {
  if (polygon.size() > kCompareUpTo) return;
  if (quorvel::clip_indexed(polygon) != quorvel::clip_reference(polygon)) {
    finding("clip_indexed and clip_reference disagree");
  }
}

// ---- Simple faces -------------------------------------------------------------------------

// Coordinates stay below 2^21, so every cross product below is exact in 64 bits (and in doubles).
constexpr std::int64_t kRadius = 1 << 20;

struct P {
  std::int64_t x, y;
  bool operator==(const P&) const = default;
};
using Loop = std::vector<P>;

std::int64_t cross(P a, P b, P c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }
int sign(std::int64_t v) { return (v > 0) - (v < 0); }

// c on the closed segment a-b.
bool on_segment(P a, P b, P c) {
  return cross(a, b, c) == 0 && std::min(a.x, b.x) <= c.x && c.x <= std::max(a.x, b.x) &&
         std::min(a.y, b.y) <= c.y && c.y <= std::max(a.y, b.y);
}

// The closed segments share at least one point.
bool segments_meet(P a, P b, P c, P d) {
  const int d1 = sign(cross(a, b, c)), d2 = sign(cross(a, b, d));
  const int d3 = sign(cross(c, d, a)), d4 = sign(cross(c, d, b));
  if (d1 * d2 < 0 && d3 * d4 < 0) return true;
  return on_segment(a, b, c) || on_segment(a, b, d) || on_segment(c, d, a) || on_segment(c, d, b);
}

std::int64_t twice_area(const Loop& loop) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < loop.size(); ++i) {
    const P a = loop[i], b = loop[(i + 1) % loop.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum;
}

bool simple(const Loop& loop) {
  const std::size_t n = loop.size();
  if (n < 3 || twice_area(loop) == 0) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const P a = loop[i], b = loop[(i + 1) % n], c = loop[(i + 2) % n];
    if (a == b) return false;
    // Neighbouring edges meet only at their shared end: no fold back along the first.
    if (cross(a, b, c) == 0 && (b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y) < 0) {
      return false;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 2; j < n; ++j) {
      if (i == 0 && j == n - 1) continue;  // neighbours through the closing edge
      if (segments_meet(loop[i], loop[(i + 1) % n], loop[j], loop[(j + 1) % n])) return false;
    }
  }
  return true;
}

bool boundaries_meet(const Loop& a, const Loop& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < b.size(); ++j) {
      if (segments_meet(a[i], a[(i + 1) % a.size()], b[j], b[(j + 1) % b.size()])) return true;
    }
  }
  return false;
}

// Even-odd crossing test for a point on no edge of the loop.
bool inside(P p, const Loop& loop) {
  bool in = false;
  for (std::size_t i = 0; i < loop.size(); ++i) {
    P a = loop[i], b = loop[(i + 1) % loop.size()];
    if ((a.y > p.y) == (b.y > p.y)) continue;
    if (a.y > b.y) std::swap(a, b);
    if (cross(a, b, p) > 0) in = !in;  // the edge crosses the ray to the right of p
  }
  return in;
}

P polar(double angle, double radius, int snap) {
  auto grid = [&](double v) {
    const auto r = static_cast<std::int64_t>(std::llround(v));
    return r / (std::int64_t{1} << snap) * (std::int64_t{1} << snap);
  };
  return {grid(radius * std::cos(angle)), grid(radius * std::sin(angle))};
}

// The plane a face is laid in: an axis normal, scaled, and an in-plane basis (u, v) with
// u x v along it, all integral so the 3D coordinates stay exact.
struct Plane {
  std::array<std::int64_t, 3> u, v, n;
};
constexpr Plane kPlanes[] = {
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
    {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},  {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
};

// Twice the area of each triangle seen from the normal, exact: all must be counter-clockwise and
// add up to the face's area.
template <typename TwiceArea>
void check_cover(const std::vector<Triangle>& triangles, std::int64_t expected, TwiceArea area) {
  std::int64_t sum = 0;
  for (const Triangle& t : triangles) {
    const std::int64_t a = area(t);
    if (a < 0) finding("a clockwise triangle on a simple face");
    sum += a;
  }
  if (sum != expected) {
    std::fprintf(stderr, "triangles cover %lld half-units, the face %lld\n",
                 static_cast<long long>(sum), static_cast<long long>(expected));
    finding("the triangles do not cover the simple face's area");
  }
}

// A hole byte from this value on asks for touching holes instead of separate ones.
constexpr std::uint8_t kTouchingHoles = 224;

// Cells of a grid as holes: neighbours in a row share both corners of their common side, rows
// lie apart or stacked (sharing whole sides); a cell may bend its left side into itself, leaving
// a thin part of the face that touches the rest at two points only. Cells that do not fit
// inside the outer loop are left out, as are those the input drops.
void touching_holes(Input& in, const Loop& outer, std::vector<Loop>& holes) {
  const std::int64_t rows = 1 + in.u8() % 4, cols = 1 + in.u8() % 8;
  const bool stacked = in.u8() & 1;
  // Inside the disc the outer loop's corners keep out of, unless its edges cut in.
  const std::int64_t span = kRadius / 12;
  const std::int64_t w = std::max<std::int64_t>(4, span / cols / 4 * 4);
  const std::int64_t h = std::max<std::int64_t>(4, span / (stacked ? rows : 2 * rows) / 4 * 4);
  for (std::int64_t r = 0; r < rows; ++r) {
    const std::int64_t bottom = -span / 2 + r * (stacked ? h : 2 * h);
    for (std::int64_t c = 0; c < cols; ++c) {
      const std::uint8_t cell = in.u8();
      if ((cell & 3) == 0) continue;
      const std::int64_t left = -span / 2 + c * w;
      Loop hole{{left, bottom}, {left + w, bottom}, {left + w, bottom + h}, {left, bottom + h}};
      const std::int64_t bend = (cell >> 2) * w / 64;
      if (bend > 0) hole.push_back({left + bend, bottom + h / 2});
      if (!boundaries_meet(hole, outer) && inside(hole[0], outer)) holes.push_back(std::move(hole));
    }
  }
}

void simple_face(Input& in) {
  const std::uint8_t flags = in.u8();
  const int snap = in.u8() % 20;  // coarser grids give collinear runs and axis-parallel edges
  const std::size_t n = 3 + in.u8() % 200;
  std::vector<double> gaps(n);
  double total = 0;
  for (double& g : gaps) total += g = 1 + in.u8();
  const double phase = in.u8() * (2 * std::numbers::pi / 256);
  double before = 0;
  Loop outer;
  for (std::size_t i = 0; i < n; ++i) {
    const double radius = kRadius / 16.0 + in.u8() * ((kRadius - kRadius / 16.0) / 255);
    outer.push_back(polar(phase + 2 * std::numbers::pi * before / total, radius, snap));
    before += gaps[i];
  }
  if (!simple(outer)) return;

  std::vector<Loop> holes;
  const std::uint8_t hole_byte = in.u8();
  if (hole_byte >= kTouchingHoles) touching_holes(in, outer, holes);
  const std::size_t hole_count = hole_byte >= kTouchingHoles ? 0 : hole_byte % 9;
  for (std::size_t h = 0; h < hole_count; ++h) {
    const double angle = in.u8() * (2 * std::numbers::pi / 256);
    const double distance = in.u8() * (kRadius / 16.0 / 255) * 0.9;
    const double size = (1 + in.u8()) * (kRadius / 64.0 / 256);
    const std::size_t corners = 3 + in.u8() % 8;
    const double turn = in.u8() * (2 * std::numbers::pi / 256);
    const double cx = distance * std::cos(angle), cy = distance * std::sin(angle);
    Loop hole;
    for (std::size_t k = 0; k < corners; ++k) {
      P p = polar(turn + 2 * std::numbers::pi * static_cast<double>(k) / corners, size, snap);
      hole.push_back({p.x + std::llround(cx) / (std::int64_t{1} << snap) * (std::int64_t{1} << snap),
                      p.y + std::llround(cy) / (std::int64_t{1} << snap) * (std::int64_t{1} << snap)});
    }
    bool fits = simple(hole) && !boundaries_meet(hole, outer) && inside(hole[0], outer);
    for (const Loop& other : holes) {
      fits = fits && !boundaries_meet(hole, other) && !inside(hole[0], other) &&
             !inside(other[0], hole);
    }
    if (fits) holes.push_back(std::move(hole));
  }

  // Loop directions as files have them, or reversed: with holes the triangulator orients the
  // loops itself. A lone outer loop is counter-clockwise around the face's normal.
  if (twice_area(outer) < 0) std::reverse(outer.begin(), outer.end());
  if (!holes.empty() && (flags & 2)) std::reverse(outer.begin(), outer.end());
  for (std::size_t h = 0; h < holes.size(); ++h) {
    if (flags & (4 << (h % 4))) std::reverse(holes[h].begin(), holes[h].end());
  }

  std::int64_t expected = std::abs(twice_area(outer));
  for (const Loop& hole : holes) expected -= std::abs(twice_area(hole));

  // One id per point: loops that touch share the vertex there.
  std::map<std::int64_t, P> points;
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> id_at;
  std::vector<Polygon2d> polygons;
  std::vector<std::vector<std::int64_t>> loops;
  std::int64_t id = 1 + in.u8() * 1000;
  auto add = [&](const Loop& loop) {
    Polygon2d& polygon = polygons.emplace_back();
    std::vector<std::int64_t>& ids = loops.emplace_back();
    for (const P& p : loop) {
      auto [at, added] = id_at.try_emplace({p.x, p.y}, id);
      if (added) points[id++] = p;
      polygon.push_back({static_cast<double>(p.x), static_cast<double>(p.y), at->second});
      ids.push_back(at->second);
    }
  };
  add(outer);
  for (const Loop& hole : holes) add(hole);

  auto point_of = [&](std::int64_t i) {
    auto it = points.find(i);
    if (it == points.end()) finding("a triangle names a vertex the face does not have");
    return it->second;
  };
  check_cover(quorvel::earcut_2d(polygons), expected,
              [&](const Triangle& t) { return cross(point_of(t[0]), point_of(t[1]), point_of(t[2])); });

  // The same face in 3D. Single quadrilaterals keep the first diagonal unless it lies clearly
  // outside, so a nearly flat one may keep a sliver turning the wrong way: only the other faces
  // must cover the face exactly.
  const Plane& plane = kPlanes[(flags >> 4) % 6];
  const std::int64_t scale = 1 + (flags >> 7);
  const std::int64_t offset = static_cast<std::int64_t>(in.u8()) - 128;
  // Ids run on from the first one, so a vertex's index is its id less the first.
  const std::int64_t first_id = points.empty() ? 0 : points.begin()->first;
  std::vector<quorvel::Point3> positions;
  for (const auto& [i, p] : points) {
    quorvel::Point3& c = positions.emplace_back();
    for (int k = 0; k < 3; ++k) {
      c[k] = static_cast<double>(p.x * plane.u[k] + p.y * plane.v[k] + offset * plane.n[k]);
    }
  }
  std::vector<std::vector<std::uint32_t>> indexed;
  for (const auto& loop : loops) {
    auto& out = indexed.emplace_back();
    for (std::int64_t i : loop) out.push_back(static_cast<std::uint32_t>(i - first_id));
  }
  const quorvel::Point3 normal{static_cast<double>(scale * plane.n[0]),
                               static_cast<double>(scale * plane.n[1]),
                               static_cast<double>(scale * plane.n[2])};
  auto triangles = quorvel::triangulate_face_3d(positions, indexed, normal);
  for (Triangle& t : triangles) {
    for (std::int64_t& corner : t) corner += first_id;
  }
  if (!(loops.size() == 1 && loops[0].size() == 4)) {
    check_cover(triangles, expected, [&](const Triangle& t) {
      // (b - a) x (c - a) in the plane's own coordinates is the in-plane cross product.
      return cross(point_of(t[0]), point_of(t[1]), point_of(t[2]));
    });
  }

  compare_clippers(polygons[0]);
  compare_clippers(quorvel::bridge_holes(polygons));
}

// ---- Arbitrary faces ----------------------------------------------------------------------

void arbitrary_face(Input& in) {
  const std::size_t count = 1 + in.u8() % 64;
  std::vector<quorvel::Vertex> table;
  for (std::size_t i = 0; i < count; ++i) {
    quorvel::Vertex v{static_cast<std::int64_t>(i + 1)};
    switch (in.u8() % 4) {
      case 0:
        v.x = static_cast<std::int8_t>(in.u8());
        v.y = static_cast<std::int8_t>(in.u8());
        break;
      case 1:
        v.x = static_cast<std::int16_t>(in.u16());
        v.y = static_cast<std::int16_t>(in.u16());
        break;
      case 2:  // anything: huge, tiny, infinite, NaN
        v.x = in.f64();
        v.y = in.f64();
        v.z = in.f64();
        break;
      default:
        v.x = in.u16() / 7.0;
        v.y = in.u16() / 3.0;
        v.z = in.u8();
        break;
    }
    table.push_back(v);
  }
  // Vertex i + 1 is table[i], at index i.
  std::vector<quorvel::Point3> positions;
  for (const auto& v : table) positions.push_back({v.x, v.y, v.z});

  std::vector<Polygon2d> polygons;
  std::vector<std::vector<std::uint32_t>> loops;
  const std::size_t loop_count = 1 + in.u8() % 6;
  for (std::size_t l = 0; l < loop_count; ++l) {
    Polygon2d& polygon = polygons.emplace_back();
    std::vector<std::uint32_t>& indices = loops.emplace_back();
    const std::size_t length = in.u8() % 64;
    for (std::size_t k = 0; k < length; ++k) {
      const quorvel::Vertex& v = table[in.u8() % count];
      polygon.push_back({v.x, v.y, v.id});
      indices.push_back(static_cast<std::uint32_t>(v.id - 1));
    }
  }
  auto check_ids = [&](const std::vector<Triangle>& triangles, std::int64_t first,
                       std::size_t crossings = 0) {
    for (const Triangle& t : triangles) {
      for (std::int64_t i : t) {
        if (i < first || i >= first + static_cast<std::int64_t>(count + crossings)) {
          finding("a triangle names a vertex the face does not have");
        }
      }
    }
  };
  check_ids(quorvel::earcut_2d(polygons), 1);
  const quorvel::Point3 normal{in.f64(), in.f64(), in.f64()};
  check_ids(quorvel::triangulate_face_3d(positions, loops, normal), 0);
  // Cut where edges cross, triangles may also name the crossings, numbered on after the points.
  std::vector<quorvel::Point3> crossings;
  const auto cut = quorvel::triangulate_face_3d(positions, loops, normal, &crossings);
  check_ids(cut, 0, crossings.size());
  std::vector<quorvel::Crossing> flat_crossings;
  const auto flat_cut = quorvel::earcut_2d(polygons, &flat_crossings);
  check_ids(flat_cut, 1, flat_crossings.size());
  for (const Polygon2d& polygon : polygons) compare_clippers(polygon);
  compare_clippers(quorvel::bridge_holes(polygons));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  if (in.u8() & 1) {
    arbitrary_face(in);
  } else {
    simple_face(in);
  }
  return 0;
}
