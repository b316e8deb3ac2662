#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

#include "quorvel/geometry/ear_clip.hpp"
#include "quorvel/geometry/ear_clip_reference.hpp"
#include "quorvel/geometry/earcut.hpp"
#include "quorvel/geometry/triangulate_face.hpp"
#include "support/face_cover.hpp"

using namespace quorvel;

namespace {

Polygon2d poly(std::initializer_list<std::array<double, 2>> pts, std::int64_t first_id = 1) {
  Polygon2d out;
  for (const auto& p : pts) out.push_back({p[0], p[1], first_id++});
  return out;
}

std::map<std::int64_t, EarPoint> by_id(const std::vector<Polygon2d>& polys) {
  std::map<std::int64_t, EarPoint> m;
  for (const auto& p : polys)
    for (const auto& e : p) m.emplace(e.id, e);
  return m;
}

double tri_area(const Triangle& t, const std::map<std::int64_t, EarPoint>& pts) {
  return 0.5 * corner_cross(pts.at(t[0]), pts.at(t[1]), pts.at(t[2]));
}

Polygon2d regular(int n, double r, std::int64_t first_id, double cx = 0, double cy = 0) {
  Polygon2d out;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    out.push_back({cx + r * std::cos(a), cy + r * std::sin(a), first_id + i});
  }
  return out;
}

std::map<std::int64_t, Vertex> vertices_xy(const std::vector<std::array<double, 2>>& pts) {
  std::map<std::int64_t, Vertex> m;
  std::int64_t id = 1;
  for (const auto& p : pts) m[id] = Vertex{id, p[0], p[1], 0.0}, ++id;
  return m;
}

}  // namespace

TEST(TriangulateFace3d, ShortcutsKeepLoopOrderWithoutLookups) {
  // Indices past the positions have none.
  const std::vector<Point3> one{{0, 0, 0}};
  using Loops = std::vector<std::vector<std::uint32_t>>;
  EXPECT_EQ(triangulate_face_3d(one, Loops{{7, 8, 9}}, {0, 0, 1}),
            (std::vector<Triangle>{{7, 8, 9}}));
  EXPECT_TRUE(triangulate_face_3d(one, Loops{}, {0, 0, 1}).empty());
  // Any other face looks its corners up, and one without a position is a caller's error.
  EXPECT_THROW(triangulate_face_3d(one, Loops{{1, 2, 3, 0}}, {0, 0, 1}), std::logic_error);
  EXPECT_THROW(triangulate_face_3d(one, Loops{{0, 1, 2, 3, 4}}, {0, 0, 1}), std::logic_error);
}

TEST(TriangulateFace3d, GeneralPath) {
  const auto square_pent = vertices_xy({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}});
  struct Case {
    const char* name;
    std::vector<std::vector<std::int64_t>> loops;
    Point3 normal;
    std::size_t triangles;
  };
  const Case cases[] = {
      // Collinear middle point: never an ear tip, still a corner of its neighbours' ears.
      {"collinear pentagon", {{1, 2, 3, 4, 5}}, {0, 0, 1}, 3},
      {"zero normal acts as +z", {{1, 2, 3, 4, 5}}, {0, 0, 0}, 3},
      {"NaN normal acts as +z", {{1, 2, 3, 4, 5}}, {NAN, 0, 0}, 3},
  };
  // A corner without a position is the caller's error, in the boundary or in a hole.
  for (const auto& loops : {std::vector<std::vector<std::int64_t>>{{1, 2, 3, 4, 99}},
                            std::vector<std::vector<std::int64_t>>{{1, 2, 3, 4, 5}, {99}}}) {
    EXPECT_THROW(testing_support::triangulate_ids(square_pent, loops, {0, 0, 1}), std::logic_error);
  }
  for (const auto& c : cases) {
    auto tris = testing_support::triangulate_ids(square_pent, c.loops, c.normal);
    EXPECT_EQ(tris.size(), c.triangles) << c.name;
    double area = 0;
    for (const auto& t : tris) {
      const Vertex &a = square_pent.at(t[0]), &b = square_pent.at(t[1]), &d = square_pent.at(t[2]);
      const double z = (b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x);
      EXPECT_GT(z, 0.0) << c.name;  // no sliver over the collinear run, all facing +z
      area += z / 2;
    }
    if (c.triangles) EXPECT_DOUBLE_EQ(area, 4.0) << c.name;
  }
}

TEST(TriangulateFace3d, WindsCounterClockwiseAroundTheNormal) {
  // The same pentagon in the x-z plane, seen from +y and from -y.
  std::map<std::int64_t, Vertex> v;
  const double xz[5][2] = {{0, 0}, {2, 0}, {2, 2}, {1, 3}, {0, 2}};
  for (int i = 0; i < 5; ++i) v[i + 1] = Vertex{i + 1, xz[i][0], 0.0, xz[i][1]};
  for (double sign : {1.0, -1.0}) {
    auto tris = testing_support::triangulate_ids(v, {{1, 2, 3, 4, 5}}, {0, sign, 0});
    ASSERT_EQ(tris.size(), 3u);
    for (const auto& t : tris) {
      const Vertex &a = v[t[0]], &b = v[t[1]], &c = v[t[2]];
      // y component of (b - a) x (c - a) points along the normal.
      const double ny = (b.z - a.z) * (c.x - a.x) - (b.x - a.x) * (c.z - a.z);
      EXPECT_GT(ny * sign, 0.0);
    }
  }
}

TEST(Earcut, HolesAndOrientation) {
  const Polygon2d outer = poly({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 1);
  const Polygon2d hole = poly({{3, 3}, {3, 7}, {7, 7}, {7, 3}}, 11);
  auto tris = earcut_2d({outer, hole});
  ASSERT_EQ(tris.size(), 8u);
  auto pts = by_id({outer, hole});
  double area = 0;
  for (const auto& t : tris) {
    EXPECT_GT(tri_area(t, pts), 0.0);
    area += tri_area(t, pts);
    const double cx = (pts.at(t[0]).x + pts.at(t[1]).x + pts.at(t[2]).x) / 3;
    const double cy = (pts.at(t[0]).y + pts.at(t[1]).y + pts.at(t[2]).y) / 3;
    EXPECT_FALSE(point_in_polygon(cx, cy, hole));
  }
  EXPECT_NEAR(area, 100 - 16, 1e-9);

  // A clockwise outer boundary gives the same triangles as its counter-clockwise twin.
  Polygon2d pentagon = poly({{0, 0}, {2, 0}, {3, 2}, {1, 3}, {-1, 2}});
  Polygon2d reversed(pentagon.rbegin(), pentagon.rend());
  EXPECT_EQ(earcut_2d({pentagon}), earcut_2d({reversed}));
  EXPECT_EQ(earcut_2d({outer, hole}), earcut_2d({Polygon2d(outer.rbegin(), outer.rend()), hole}));
  EXPECT_TRUE(earcut_2d({}).empty());
}

TEST(Earcut, OverlappingHolesFallBackToCentroidFilter) {
  const Polygon2d outer = poly({{0, 0}, {10, 0}, {10, 10}, {5, 12}, {0, 10}}, 1);
  const Polygon2d h1 = poly({{2, 2}, {6, 2}, {6, 6}, {2, 6}}, 11);
  const Polygon2d h2 = poly({{4, 4}, {8, 4}, {8, 8}, {4, 8}}, 21);
  const auto all = clip(outer);
  auto tris = earcut_2d({outer, h1, h2});
  auto pts = by_id({outer});
  std::vector<Triangle> expected;
  for (const auto& t : all) {
    const double cx = (pts.at(t[0]).x + pts.at(t[1]).x + pts.at(t[2]).x) / 3;
    const double cy = (pts.at(t[0]).y + pts.at(t[1]).y + pts.at(t[2]).y) / 3;
    if (!point_in_polygon(cx, cy, h1) && !point_in_polygon(cx, cy, h2)) expected.push_back(t);
  }
  EXPECT_LT(expected.size(), all.size());
  EXPECT_EQ(tris, expected);
  for (const auto& t : tris)
    for (auto id : t) EXPECT_LE(id, 5);  // only outer vertices
}

TEST(Earcut, ManySeparateHolesAreBridged) {
  // A perforated plate: 10 x 10 square holes; then one extra hole overlapping the first.
  std::vector<Polygon2d> polys{poly({{0, 0}, {100, 0}, {100, 100}, {0, 100}}, 1)};
  std::int64_t id = 100;
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      const double x = 10 * i + 3, y = 10 * j + 3;
      polys.push_back(poly({{x, y}, {x, y + 4}, {x + 4, y + 4}, {x + 4, y}}, id));
      id += 4;
    }
  }
  const auto tris = earcut_2d(polys);
  EXPECT_EQ(tris.size(), 4u + 4 * 100 + 2 * 100 - 2);  // n + 2h - 2
  auto pts = by_id(polys);
  double area = 0;
  for (const auto& t : tris) area += tri_area(t, pts);
  EXPECT_NEAR(area, 100 * 100 - 100 * 16, 1e-6);

  polys.push_back(poly({{4, 4}, {4, 6}, {6, 6}, {6, 4}}, id));
  for (const auto& t : earcut_2d(polys))
    for (auto v : t) EXPECT_LE(v, 4);  // the fallback clips the outer boundary alone
}

TEST(BridgeHoles, NearestVertexWhenTheBridgeIsSound) {
  // Outer made counter-clockwise, hole clockwise; anchor (7, 3) joined to the nearest (10, 0).
  const Polygon2d outer = poly({{0, 0}, {0, 10}, {10, 10}, {10, 0}}, 1);  // clockwise
  const Polygon2d hole = poly({{3, 3}, {7, 3}, {7, 7}, {3, 7}}, 11);      // counter-clockwise
  std::vector<std::int64_t> ids;
  for (const auto& p : bridge_holes({outer, hole})) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{4, 12, 11, 14, 13, 12, 4, 3, 2, 1}));
  EXPECT_EQ(bridge_holes({outer, {}}).size(), 4u);
}

TEST(BridgeHoles, FacesWithSeveralHolesKeepTheirWholeArea) {
  struct Case {
    const char* name;
    std::vector<Polygon2d> polygons;
  };
  const Case cases[] = {
      // Both holes are nearest to the corner (100, 0); the second must use the copy of that
      // corner that faces it.
      {"shared corner",
       {poly({{0, 0}, {100, 0}, {100, 100}, {0, 100}}, 1),
        poly({{20, 20}, {20, 60}, {40, 60}, {40, 20}}, 11),
        poly({{60, 30}, {60, 70}, {75, 70}, {75, 30}}, 21)}},
      // The first hole sees no outer vertex to its right past the big one; it waits for it.
      {"walled in",
       {poly({{0, 0}, {100, 0}, {100, 100}, {0, 100}}, 1),
        poly({{10, 40}, {10, 60}, {20, 60}, {20, 40}}, 11),
        poly({{30, 5}, {30, 95}, {90, 95}, {90, 5}}, 21),
        poly({{5, 70}, {5, 97}, {25, 97}, {25, 70}}, 31),
        poly({{5, 3}, {5, 30}, {25, 30}, {25, 3}}, 41)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t n = 0;
    double area = std::abs(signed_area(c.polygons[0]));
    for (std::size_t i = 0; i < c.polygons.size(); ++i) {
      n += c.polygons[i].size();
      if (i > 0) area -= std::abs(signed_area(c.polygons[i]));
    }
    const auto tris = earcut_2d(c.polygons);
    EXPECT_EQ(tris.size(), n + 2 * (c.polygons.size() - 1) - 2);
    auto pts = by_id(c.polygons);
    double covered = 0;
    for (const auto& t : tris) {
      EXPECT_GT(tri_area(t, pts), 0.0);
      covered += tri_area(t, pts);
    }
    EXPECT_NEAR(covered, area, 1e-9 * area);
  }
}

TEST(Earcut, EmptyLoopsAreIgnored) {
  const Polygon2d outer = poly({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 1);
  EXPECT_EQ(earcut_2d({outer, {}}).size(), 2u);
  EXPECT_TRUE(earcut_2d({{}, poly({{3, 3}, {3, 7}, {7, 7}}, 11)}).empty());
}

TEST(Clip, DegenerateAndHostileInputTerminates) {
  struct Case {
    const char* name;
    Polygon2d polygon;
    std::size_t triangles;
  };
  Polygon2d nan_point = poly({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
  nan_point.insert(nan_point.begin() + 2, EarPoint{NAN, NAN, 9});
  const Case cases[] = {
      {"two points", poly({{0, 0}, {1, 0}}), 0},
      {"all collinear", poly({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}), 0},
      {"all coincident", poly({{1, 1}, {1, 1}, {1, 1}, {1, 1}}), 0},
      {"collinear triangle", poly({{0, 0}, {1, 0}, {2, 0}}), 0},
      {"bow tie", poly({{0, 0}, {2, 2}, {2, 0}, {0, 2}}), 0},
      {"repeated point", poly({{0, 0}, {2, 0}, {2, 0}, {2, 2}, {0, 2}}), 2},
      {"NaN point", nan_point, 0},
  };
  for (const auto& c : cases) {
    auto tris = clip(c.polygon);
    EXPECT_EQ(clip_indexed(c.polygon), clip_reference(c.polygon)) << c.name;
    if (std::string(c.name) != "NaN point" && std::string(c.name) != "bow tie") {
      EXPECT_EQ(tris.size(), c.triangles) << c.name;
    }
  }
}

TEST(Clip, LargeConvexPolygonsKeepEveryTriangle) {
  // The pass cap must not cut the last triangles of a polygon with many corners.
  for (int n : {67, 68, 100, 1000}) {
    EXPECT_EQ(clip(regular(n, 10.0, 1)).size(), static_cast<std::size_t>(n - 2)) << n;
    EXPECT_EQ(clip_indexed(regular(n, 10.0, 1)).size(), static_cast<std::size_t>(n - 2)) << n;
  }
}

namespace {

// Random polygons of several kinds: simple star shapes, self-intersecting clouds, snapped
// grids full of collinear and repeated points, keyholes with bridged holes, tiny and far ones.
Polygon2d random_polygon(std::mt19937_64& rng, int kind) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int n = 4 + static_cast<int>(unit(rng) * 60);
  Polygon2d out;
  auto star = [&](int count, double r0, double r1, double cx, double cy, std::int64_t id0) {
    Polygon2d s;
    std::vector<double> angles(count);
    for (auto& a : angles) a = unit(rng) * 2 * M_PI;
    std::sort(angles.begin(), angles.end());
    for (int i = 0; i < count; ++i) {
      const double r = r0 + (r1 - r0) * unit(rng);
      s.push_back({cx + r * std::cos(angles[i]), cy + r * std::sin(angles[i]), id0 + i});
    }
    return s;
  };
  switch (kind) {
    case 0:
      return star(n, 0.2, 1.0, 0, 0, 1);
    case 1:
      for (int i = 0; i < n; ++i) out.push_back({unit(rng), unit(rng), i + 1});
      return out;
    case 2:
      for (int i = 0; i < n; ++i) {
        out.push_back({std::floor(unit(rng) * 4), std::floor(unit(rng) * 4),
                       1 + static_cast<std::int64_t>(unit(rng) * n)});
      }
      return out;
    case 3: {
      std::vector<Polygon2d> polys{star(n, 0.8, 1.0, 0, 0, 1)};
      const int holes = 1 + static_cast<int>(unit(rng) * 3);
      for (int h = 0; h < holes; ++h) {
        Polygon2d hole = star(3 + n / 4, 0.1, 0.25, unit(rng) - 0.5, unit(rng) - 0.5, 1000 * (h + 1));
        if (h % 2 == 0) std::reverse(hole.begin(), hole.end());
        polys.push_back(std::move(hole));
      }
      return bridge_holes(std::move(polys));
    }
    case 4: {
      Polygon2d s = star(n, 0.2, 1.0, 0, 0, 1);
      for (auto& p : s) p.x *= 2e-6, p.y *= 2e-6;  // crosses near the 1e-12 tolerance
      return s;
    }
    default: {
      Polygon2d s = star(n, 0.2, 1.0, 0, 0, 1);
      for (auto& p : s) p.x = 1e6 + p.x * 1e-3, p.y = -3e5 + p.y * 1e-3;
      return s;
    }
  }
}

}  // namespace

TEST(Clip, MatchesReferenceOnRandomPolygons) {
  std::mt19937_64 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    const int kind = round % 6;
    Polygon2d p = random_polygon(rng, kind);
    if (round % 7 == 0) std::reverse(p.begin(), p.end());
    ASSERT_EQ(clip_indexed(p), clip_reference(p)) << "round " << round << " kind " << kind;
  }
}

TEST(Clip, MatchesReferenceOnLargePolygons) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // A comb: many reflex corners ahead of the first ear.
  Polygon2d comb;
  std::int64_t id = 1;
  for (int i = 0; i < 150; ++i) {
    comb.push_back({i * 2.0, 0.0, id++});
    comb.push_back({i * 2.0 + 1.0, 5.0 + unit(rng), id++});
  }
  comb.push_back({300.0, -3.0, id++});
  comb.push_back({-1.0, -3.0, id++});
  EXPECT_EQ(clip(comb), clip_reference(comb));
  const Polygon2d circle = regular(400, 3.0, 1);
  EXPECT_EQ(clip(circle), clip_reference(circle));
  EXPECT_EQ(clip_indexed(circle), clip_reference(circle));
}

TEST(Earcut, PinchedLoopsAreCoveredExactly) {
  // Loops that pass through a vertex twice: each case gives its points and the loops as
  // indices (1-based ids), first outer; the triangles must cover exactly the face.
  struct Case {
    const char* name;
    std::vector<std::array<double, 2>> points;
    std::vector<std::vector<std::int64_t>> loops;
    double area;
  };
  const Case cases[] = {
      // Two squares meeting at corner 3, walked in one loop.
      {"two squares at one corner",
       {{0, 0}, {2, 0}, {2, 2}, {4, 2}, {4, 4}, {2, 4}, {0, 2}},
       {{1, 2, 3, 4, 5, 6, 3, 7}},
       8.0},
      // Teeth under a base line walked out and back: once the teeth are cut, what is left
      // doubles back on itself with no area.
      {"teeth on a doubled base line",
       {{3, 0}, {2, 0}, {1, 0}, {0, 0}, {0.5, -1}, {1.5, -1}, {2.5, -1}},
       {{1, 2, 3, 4, 5, 3, 6, 2, 7}},
       1.5},
      // A triangular hole touching the outer boundary at vertex 3, walked in the same loop.
      {"hole touching the boundary",
       {{0, 0}, {10, 0}, {10, 5}, {7, 4}, {7, 6}, {10, 10}, {0, 10}},
       {{1, 2, 3, 4, 5, 3, 6, 7}},
       97.0},
      // An edge walked out to a spike and back.
      {"spike", {{0, 0}, {4, 0}, {4, 4}, {2, 4}, {2, 6}, {0, 4}}, {{1, 2, 3, 4, 5, 4, 6}}, 16.0},
      // Two lobes at one corner, one holding a separate hole; clockwise.
      {"lobes with a hole, clockwise",
       {{0, 0}, {4, 0}, {4, 4}, {8, 4}, {8, 8}, {4, 8}, {0, 4}, {5, 5}, {6, 5}, {6, 6}},
       {{7, 3, 6, 5, 4, 3, 2, 1}, {8, 10, 9}},
       31.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto vertices = vertices_xy(c.points);
    std::vector<Polygon2d> loops;
    for (const auto& loop : c.loops) {
      Polygon2d& p = loops.emplace_back();
      for (auto id : loop) p.push_back({vertices.at(id).x, vertices.at(id).y, id});
    }
    const auto tris = testing_support::triangulate_ids(vertices, c.loops, {0, 0, 1});
    const auto pts = by_id(loops);
    double covered = 0;
    for (const auto& t : tris) {
      EXPECT_GT(tri_area(t, pts), 0.0);
      covered += tri_area(t, pts);
      // Inside the face by the even-odd rule over all loops.
      const double cx = (pts.at(t[0]).x + pts.at(t[1]).x + pts.at(t[2]).x) / 3;
      const double cy = (pts.at(t[0]).y + pts.at(t[1]).y + pts.at(t[2]).y) / 3;
      bool inside = false;
      for (const auto& loop : loops) inside ^= point_in_polygon(cx, cy, loop);
      EXPECT_TRUE(inside) << "triangle " << t[0] << "," << t[1] << "," << t[2];
    }
    EXPECT_NEAR(covered, c.area, 1e-9);
  }
}

namespace {

// A face for the cover oracle: points (ids from 1), loops of ids (outer first) and the area of
// the face worked out by hand.
struct Face {
  std::string name;
  std::vector<std::array<double, 2>> points;
  std::vector<std::vector<std::int64_t>> loops;
  double area;
};

struct FaceBuilder {
  Face face;
  std::int64_t add(double x, double y) {
    face.points.push_back({x, y});
    return static_cast<std::int64_t>(face.points.size());
  }
};

// Rows of cells in a rectangular plate, each cell a hole; cells in a row share both corners of
// their common side. Each cell's left side bulges into the cell by `bulge`, so a thin lens of
// the face lies between neighbours, touching the rest of the face only at the shared corners.
// Every other hole loop runs the other way round. A `flush` plate has no margin: its outer loop
// runs through the outermost cells' corners, so every cell touches it.
Face perforated_plate(int rows, int cols, double bulge, double x0, double y0, bool flush = false) {
  FaceBuilder b;
  b.face.name = "plate " + std::to_string(rows) + "x" + std::to_string(cols) +
                (bulge > 0 ? " with lenses" : " of straight cells") + (flush ? ", flush," : "") +
                " at " + std::to_string(x0);
  std::vector<std::vector<std::int64_t>> low(rows), high(rows);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c <= cols; ++c) low[r].push_back(b.add(x0 + 1 + c, y0 + 1 + 2 * r));
    for (int c = 0; c <= cols; ++c) high[r].push_back(b.add(x0 + 1 + c, y0 + 2 + 2 * r));
  }
  std::vector<std::int64_t> outer;
  double area = 0;
  if (flush) {
    outer = low[0];
    for (int r = 0; r < rows; ++r) {
      if (r > 0) outer.push_back(low[r][cols]);
      outer.push_back(high[r][cols]);
    }
    outer.insert(outer.end(), high[rows - 1].rbegin() + 1, high[rows - 1].rend());
    for (int r = rows - 1; r >= 0; --r) {
      outer.push_back(low[r][0]);
      if (r > 0) outer.push_back(high[r - 1][0]);
    }
    outer.pop_back();  // low[0][0] opened the loop
    area = cols * (2.0 * rows - 1);
  } else {
    const double width = cols + 2.0, height = 2.0 * rows + 1.0;
    outer = {b.add(x0, y0), b.add(x0 + width, y0), b.add(x0 + width, y0 + height),
             b.add(x0, y0 + height)};
    area = width * height;
  }
  b.face.loops.push_back(outer);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      std::vector<std::int64_t> cell{low[r][c], low[r][c + 1], high[r][c + 1], high[r][c]};
      if (bulge > 0) cell.push_back(b.add(x0 + 1 + c + bulge, y0 + 1.5 + 2 * r));
      if ((r + c) % 2) std::reverse(cell.begin(), cell.end());
      b.face.loops.push_back(cell);
      area -= 1 - bulge / 2;
    }
  }
  b.face.area = area;
  return b.face;
}

// A slot: straight sides between two round ends of `segments` segments each, in the box from
// (x, y) of the given size.
struct Slot {
  double x, y, width, height;
  int segments;
  bool reversed;
};

// Slots in a plate from (x0, y0), in the order given: a cluster of many holes.
Face slotted_plate(std::string name, double width, double height, const std::vector<Slot>& slots,
                   double x0 = 0, double y0 = 0) {
  FaceBuilder b;
  b.face.name = std::move(name);
  b.face.loops.push_back({b.add(x0, y0), b.add(x0 + width, y0), b.add(x0 + width, y0 + height),
                          b.add(x0, y0 + height)});
  double area = width * height;
  for (const Slot& s : slots) {
    const double r = s.height / 2;
    std::vector<std::int64_t> loop;
    Polygon2d flat;
    for (int end = 0; end < 2; ++end) {
      const double cx = end ? s.x + r : s.x + s.width - r;
      for (int k = 0; k <= s.segments; ++k) {
        const double a = (end ? M_PI / 2 : -M_PI / 2) + M_PI * k / s.segments;
        const double px = cx + r * std::cos(a), py = s.y + r + r * std::sin(a);
        loop.push_back(b.add(px, py));
        flat.push_back({px - s.x, py - s.y, 0});  // its area without the plate's offset
      }
    }
    if (s.reversed) std::reverse(loop.begin(), loop.end());
    area -= std::abs(signed_area(flat));
    b.face.loops.push_back(loop);
  }
  b.face.area = area;
  return b.face;
}

// The face's cover report, laid in the plane z = 0 or in a tilted one through the origin.
testing_support::CoverReport cover_report(const Face& face, bool tilted) {
  const Point3 normal{1.0 / 3, 2.0 / 3, 2.0 / 3}, u{2.0 / 3, 1.0 / 3, -2.0 / 3}, v{-2.0 / 3, 2.0 / 3, -1.0 / 3};
  std::map<std::int64_t, Vertex> vertices = vertices_xy(face.points);
  if (tilted) {
    for (auto& [id, p] : vertices) {
      const double x = p.x, y = p.y;
      p = {id, x * u[0] + y * v[0], x * u[1] + y * v[1], x * u[2] + y * v[2]};
    }
  }
  const Point3 n = tilted ? normal : Point3{0, 0, 1};
  const auto flat = testing_support::project_loops(vertices, face.loops, n);
  return testing_support::check_cover(flat, testing_support::triangulate_ids(vertices, face.loops, n));
}

// Square holes on the black squares of a board: diagonal neighbours touch at one corner.
Face checkerboard(int n) {
  FaceBuilder b;
  b.face.name = "checkerboard " + std::to_string(n);
  b.face.loops.push_back({b.add(0, 0), b.add(n + 2, 0), b.add(n + 2, n + 2), b.add(0, n + 2)});
  std::map<std::pair<int, int>, std::int64_t> corner;
  auto at = [&](int x, int y) {
    auto [it, added] = corner.try_emplace({x, y}, 0);
    if (added) it->second = b.add(x, y);
    return it->second;
  };
  int holes = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      if ((i + j) % 2) continue;
      b.face.loops.push_back({at(i + 1, j + 1), at(i + 1, j + 2), at(i + 2, j + 2), at(i + 2, j + 1)});
      ++holes;
    }
  }
  b.face.area = (n + 2.0) * (n + 2.0) - holes;
  return b.face;
}

// Diamonds in a row, each touching the next at a corner; with `span` the first and last touch
// the outer loop too, cutting the face in two.
Face chain_of_holes(int count, bool span) {
  FaceBuilder b;
  b.face.name = std::string("chain of ") + std::to_string(count) + (span ? " across" : " inside");
  const double width = 2.0 * count + (span ? 0 : 2), off = span ? 0 : 1;
  std::int64_t left = 0, right = 0;
  std::vector<std::int64_t> outer{b.add(0, 0), b.add(width, 0)};
  if (span) outer.push_back(right = b.add(width, 2));
  outer.push_back(b.add(width, 4));
  outer.push_back(b.add(0, 4));
  if (span) outer.push_back(left = b.add(0, 2));
  b.face.loops.push_back(outer);
  std::int64_t previous = span ? left : b.add(off, 2);
  for (int k = 0; k < count; ++k) {
    const double cx = off + 2 * k + 1;
    const std::int64_t next = span && k == count - 1 ? right : b.add(cx + 1, 2);
    b.face.loops.push_back({previous, b.add(cx, 1), next, b.add(cx, 3)});
    previous = next;
  }
  b.face.area = 4 * width - 2.0 * count;
  return b.face;
}

Face from_points(std::string name, std::vector<std::array<double, 2>> points,
                 std::vector<std::vector<std::int64_t>> loops, double area) {
  return {std::move(name), std::move(points), std::move(loops), area};
}

std::vector<Face> touching_faces() {
  std::vector<Face> faces{
      perforated_plate(3, 13, 0.05, 0, 0),
      perforated_plate(3, 13, 0.05, 1e5, -3e4),
      perforated_plate(2, 5, 0.0, 0, 0),
      perforated_plate(1, 2, 1e-7, 0, 0),
      perforated_plate(1, 6, 0.25, 0, 0, true),
      perforated_plate(3, 4, 0.25, -7, 3, true),
      checkerboard(5),
      chain_of_holes(5, false),
      chain_of_holes(5, true),
      chain_of_holes(1, true),
      from_points("hole touching the outer corner",
                  {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {6, 8}, {8, 6}}, {{1, 2, 3, 4}, {3, 5, 6}}, 94),
      from_points("hole touching the outer loop twice",
                  {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {6, 4}, {4, 6}}, {{1, 2, 3, 4}, {1, 5, 3, 6}}, 80),
      from_points("hole touching a collinear run",
                  {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}, {7, 3}, {3, 3}},
                  {{1, 2, 3, 4, 5}, {2, 7, 6}}, 94),
      from_points("hole touching a reflex corner",
                  {{0, 0}, {10, 0}, {10, 10}, {5, 5}, {0, 10}, {4, 3}, {6, 3}},
                  {{1, 2, 3, 4, 5}, {4, 6, 7}}, 75 - 2),
      // Three lobes through the origin in one loop.
      from_points("outer loop through a vertex three times",
                  {{0, 0}, {2, -1}, {2, 1}, {1, 2}, {-1, 2}, {-2, 1}, {-2, -1}},
                  {{1, 2, 3, 1, 4, 5, 1, 6, 7}}, 6),
      from_points("pinched outer loop with a hole in the first lobe",
                  {{0, 0}, {4, 0}, {4, 4}, {8, 4}, {8, 8}, {4, 8}, {0, 4}, {1, 1}, {3, 1}, {3, 3}, {1, 3}},
                  {{1, 2, 3, 4, 5, 6, 3, 7}, {8, 9, 10, 11}}, 28),
      from_points("pinched outer loop with a hole in the second lobe",
                  {{0, 0}, {4, 0}, {4, 4}, {8, 4}, {8, 8}, {4, 8}, {0, 4}, {5, 5}, {7, 5}, {7, 7}, {5, 7}},
                  {{1, 2, 3, 4, 5, 6, 3, 7}, {8, 11, 10, 9}}, 28),
      from_points("pinched outer loop with a hole at the pinch",
                  {{0, 0}, {4, 0}, {4, 4}, {8, 4}, {8, 8}, {4, 8}, {0, 4}, {6, 5}, {5, 6}},
                  {{1, 2, 3, 4, 5, 6, 3, 7}, {3, 8, 9}}, 30.5),
      from_points("pinched outer loop with holes in both lobes, clockwise",
                  {{0, 0}, {4, 0}, {4, 4}, {8, 4}, {8, 8}, {4, 8}, {0, 4}, {1, 1}, {3, 1}, {3, 3},
                   {5, 5}, {7, 5}, {7, 7}},
                  {{7, 3, 6, 5, 4, 3, 2, 1}, {8, 9, 10}, {11, 12, 13}}, 28),
      from_points("collinear runs around a hole",
                  {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {5, 2}, {4, 2}, {3, 2}, {2, 2},
                   {1, 2}, {0, 2}, {2, 0.5}, {3, 0.5}, {3, 1.5}, {2, 1.5}},
                  {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {13, 14, 15, 16}}, 9),
      from_points("thin strip with a collinear run",
                  {{0, 0}, {1000, 0}, {1000, 1e-3}, {500, 1e-3}, {0, 1e-3}}, {{1, 2, 3, 4, 5}}, 1),
      from_points("nearly collinear dent",
                  {{0, 0}, {1, 0}, {2, 1e-9}, {3, 0}, {3, 1}, {0, 1}}, {{1, 2, 3, 4, 5, 6}},
                  3 - 1e-9),
      from_points("sliver hole", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {2, 5}, {8, 5}, {8, 5 + 1e-6}},
                  {{1, 2, 3, 4}, {5, 6, 7}}, 100 - 3e-6),
      from_points("edge walked into the face and back",
                  {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 2}}, {{1, 2, 3, 5, 3, 4}}, 16),
      from_points("concave quadrilateral", {{0, 0}, {4, 2}, {0, 4}, {1, 2}}, {{1, 2, 3, 4}}, 6),
      // Two triangles in a hole, each touching its edge at a corner and the other at its tip:
      // inside two loops, they are face again.
      from_points("islands in a hole, touching it",
                  {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {2, 2}, {8, 2}, {8, 8}, {6, 8}, {4, 8},
                   {2, 8}, {6, 4}, {5, 6}, {4, 4}},
                  {{1, 2, 3, 4}, {5, 6, 7, 8, 9, 10}, {8, 11, 12}, {13, 9, 12}}, 68),
  };
  return faces;
}

}  // namespace

TEST(FaceCover, FacesWithTouchingLoopsAreCoveredExactly) {
  for (const Face& face : touching_faces()) {
    SCOPED_TRACE(face.name);
    const auto vertices = vertices_xy(face.points);
    const auto flat = testing_support::project_loops(vertices, face.loops, {0, 0, 1});
    const auto report = testing_support::check_cover(flat, testing_support::triangulate_ids(vertices, face.loops, {0, 0, 1}));
    EXPECT_NEAR(report.face_area, face.area, 1e-9 * face.area) << "oracle";
    EXPECT_TRUE(report.ok()) << report.summary();
  }
}

TEST(FaceCover, PlatesWithRowsOfSlotsAreCoveredExactly) {
  // Two columns of slots far from the plate's corners. In a tilted plane the projected slot
  // ends differ in their last bits: a slot can find every vertex near it behind a bridge laid
  // earlier between the columns, and must still be bridged to one it sees.
  auto columns = [](const std::vector<std::pair<int, int>>& order) {
    std::vector<Slot> slots;
    for (const auto& [column, row] : order) slots.push_back({40.0 + 18 * column, 30.0 + 6 * row, 14, 2, 12, false});
    return slots;
  };
  std::vector<std::pair<int, int>> in_rows;
  for (int row = 0; row < 10; ++row) in_rows.insert(in_rows.end(), {{0, row}, {1, row}});
  const std::vector<std::pair<int, int>> scattered{
      {0, 6}, {0, 7}, {1, 2}, {1, 6}, {1, 3}, {0, 5}, {0, 8}, {1, 1}, {0, 4}, {0, 2},
      {1, 8}, {1, 7}, {1, 9}, {1, 4}, {1, 0}, {0, 1}, {0, 0}, {0, 9}, {1, 5}, {0, 3}};
  // Slots on a grid with ends of several resolutions, (column, row, segments, reversed): the
  // ray from one slot meets the end of an earlier bridge lying on its way to a farther vertex.
  std::vector<Slot> grid;
  for (const auto& [column, row, segments, reversed] : std::vector<std::array<int, 4>>{
           {6, 30, 3, 1}, {7, 30, 8, 1}, {2, 32, 3, 1}, {4, 31, 7, 0}, {4, 36, 4, 0},
           {6, 33, 1, 0}, {7, 29, 5, 1}, {7, 35, 6, 1}, {5, 35, 2, 1}, {4, 38, 12, 1},
           {7, 36, 6, 1}, {2, 36, 12, 1}, {7, 32, 12, 1}, {5, 36, 8, 0}}) {
    grid.push_back({10 + column * 8.3, 10 + row * 2.5, 6, 1, segments, reversed != 0});
  }
  struct Case {
    Face face;
    bool tilt;
  };
  const Case cases[] = {
      {slotted_plate("slots in rows", 240, 340, columns(in_rows)), false},
      {slotted_plate("slots in rows, tilted", 240, 340, columns(in_rows)), true},
      {slotted_plate("slots scattered", 240, 340, columns(scattered)), false},
      {slotted_plate("slots scattered, tilted", 240, 340, columns(scattered)), true},
      {slotted_plate("slots on a grid", 200, 200, grid), false},
  };
  for (const auto& [face, tilt] : cases) {
    SCOPED_TRACE(face.name);
    const auto report = cover_report(face, tilt);
    EXPECT_NEAR(report.face_area, face.area, 1e-9 * face.area) << "oracle";
    EXPECT_TRUE(report.ok()) << report.summary();
  }
}

TEST(FaceCover, RandomPlatesWithManyHolesAreCoveredExactly) {
  // Up to 150 slots apart from each other, in file orders of chance: long and thin ones, short
  // and round ones, or ones on a grid, flat or tilted, some far from the origin.
  std::mt19937_64 rng(2027);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int round = 0; round < 15; ++round) {
    const int kind = round % 3;
    const double width = 50 + unit(rng) * 300, height = 50 + unit(rng) * 300;
    const double x0 = round % 5 == 0 ? 1e5 : 0, y0 = round % 5 == 0 ? -3e4 : 0;
    std::vector<Slot> slots;
    const std::size_t wanted = 20 + rng() % 130;
    for (std::size_t tries = 0; tries < 20 * wanted && slots.size() < wanted; ++tries) {
      double w = kind == 0 ? 2 + unit(rng) * 20 : 1 + unit(rng) * 8;
      double h = kind == 0 ? 0.3 + unit(rng) * 2 : w * (0.3 + 0.6 * unit(rng));
      double x = 1 + unit(rng) * (width - w - 2), y = 1 + unit(rng) * (height - h - 2);
      if (kind == 2) w = 6, h = 1, x = 10 + static_cast<double>(rng() % 8) * 8.3, y = 10 + static_cast<double>(rng() % 40) * 2.5;
      h = std::min(h, 0.9 * w);
      if (x + w > width - 1 || y + h > height - 1) continue;
      const bool apart = std::all_of(slots.begin(), slots.end(), [&](const Slot& o) {
        return x + w + 0.05 < o.x - x0 || o.x - x0 + o.width + 0.05 < x || y + h + 0.05 < o.y - y0 ||
               o.y - y0 + o.height + 0.05 < y;
      });
      if (apart) slots.push_back({x0 + x, y0 + y, w, h, 1 + static_cast<int>(rng() % 12), rng() % 2 == 1});
    }
    const Face face =
        slotted_plate("plate of " + std::to_string(slots.size()) + " slots", width, height, slots, x0, y0);
    SCOPED_TRACE(face.name + ", round " + std::to_string(round));
    const auto report = cover_report(face, round % 2 == 1);
    EXPECT_NEAR(report.face_area, face.area, 1e-9 * face.area) << "oracle";
    ASSERT_TRUE(report.ok()) << report.summary();
  }
}

TEST(FaceCover, OracleRejectsWrongCovers) {
  struct Case {
    const char* name;
    std::vector<std::array<double, 2>> points;
    std::vector<std::vector<std::int64_t>> loops;
    std::vector<Triangle> triangles;
    const char* fault;
  };
  const std::vector<std::array<double, 2>> square{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  const std::vector<std::array<double, 2>> framed{{0, 0}, {4, 0}, {4, 4}, {0, 4},
                                                  {1, 1}, {3, 1}, {3, 3}, {1, 3}};
  const std::vector<std::array<double, 2>> dart{{0, 0}, {4, 0}, {4, 4}, {2, 1}, {0, 4}};
  const Case cases[] = {
      {"a triangle missing", square, {{1, 2, 3, 4}}, {{1, 2, 3}}, "cover"},
      {"an inverted triangle paid for twice", square, {{1, 2, 3, 4}},
       {{1, 2, 3}, {1, 3, 4}, {1, 3, 2}, {1, 2, 3}}, "clockwise"},
      {"the same area twice", square, {{1, 2, 3, 4}}, {{1, 2, 3}, {1, 3, 4}, {1, 2, 4}}, "overlap"},
      {"a hole covered", framed, {{1, 2, 3, 4}, {5, 6, 7, 8}}, {{1, 2, 3}, {1, 3, 4}}, "centroid"},
      {"across the notch", dart, {{1, 2, 3, 4, 5}}, {{1, 2, 3}, {1, 3, 5}}, "across"},
      {"a vertex of no loop", square, {{1, 2, 3, 4}}, {{1, 2, 3}, {1, 3, 9}}, "no loop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto flat = testing_support::project_loops(vertices_xy(c.points), c.loops, {0, 0, 1});
    const auto report = testing_support::check_cover(flat, c.triangles);
    EXPECT_NE(report.summary().find(c.fault), std::string::npos) << report.summary();
  }
}

TEST(FaceCover, RandomTouchingHolesAreCoveredExactly) {
  // Plates and boards with holes left out at random, the rest in shuffled order and turned
  // either way, laid in a tilted plane.
  std::mt19937_64 rng(99);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  for (int round = 0; round < 200; ++round) {
    Face face = round % 3 == 2 ? checkerboard(2 + pick(6))
                               : perforated_plate(1 + pick(4), 1 + pick(12), pick(4) * 0.2,
                                                  pick(5) * 1e3, 0, round % 3 == 1);
    SCOPED_TRACE(face.name + ", round " + std::to_string(round));
    std::vector<std::vector<std::int64_t>> holes(face.loops.begin() + 1, face.loops.end());
    std::shuffle(holes.begin(), holes.end(), rng);
    holes.resize(holes.size() - static_cast<std::size_t>(pick(static_cast<int>(holes.size()) + 1) / 2));
    for (auto& hole : holes) {
      if (pick(2)) std::reverse(hole.begin(), hole.end());
    }
    face.loops.resize(1);
    face.loops.insert(face.loops.end(), holes.begin(), holes.end());

    // The plane x + 2y + 2z = 0 through the origin, with orthonormal axes along it.
    const Point3 normal{1.0 / 3, 2.0 / 3, 2.0 / 3}, u{2.0 / 3, 1.0 / 3, -2.0 / 3}, v{-2.0 / 3, 2.0 / 3, -1.0 / 3};
    std::map<std::int64_t, Vertex> vertices;
    std::map<std::int64_t, EarPoint> flat;
    for (std::size_t i = 0; i < face.points.size(); ++i) {
      const auto [x, y] = face.points[i];
      const auto id = static_cast<std::int64_t>(i + 1);
      vertices[id] = {id, x * u[0] + y * v[0], x * u[1] + y * v[1], x * u[2] + y * v[2]};
      flat[id] = {x, y, id};
    }
    double area = 0;
    for (std::size_t l = 0; l < face.loops.size(); ++l) {
      Polygon2d loop;
      for (auto id : face.loops[l]) loop.push_back(flat.at(id));
      area += (l == 0 ? 1 : -1) * std::abs(signed_area(loop));
    }
    const auto projected = testing_support::project_loops(vertices, face.loops, normal);
    const auto report = testing_support::check_cover(projected, testing_support::triangulate_ids(vertices, face.loops, normal));
    EXPECT_NEAR(report.face_area, area, 1e-9 * area) << "oracle";
    ASSERT_TRUE(report.ok()) << report.summary();
  }
}

TEST(FaceCover, FacesWithCrossingEdgesAreCoveredExactly) {
  // Edges crossing between vertices: the face is the even-odd region, and only triangles with
  // corners at the crossings fit the regions meeting there. Faces of many corners are searched
  // for crossings only when their plain triangles fail them: one such comes with its edges cut
  // in 9 (no new corner falling on the other loop).
  auto subdivided = [](const std::vector<Point3>& points) {
    std::vector<Point3> out;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const Point3 &a = points[i], &b = points[(i + 1) % points.size()];
      for (int k = 0; k < 9; ++k) {
        out.push_back({a[0] + (b[0] - a[0]) * k / 9, a[1] + (b[1] - a[1]) * k / 9, 0.0});
      }
    }
    return out;
  };
  auto one_loop = [](std::size_t n) {
    std::vector<std::uint32_t> loop(n);
    for (std::uint32_t i = 0; i < n; ++i) loop[i] = i;
    return std::vector<std::vector<std::uint32_t>>{loop};
  };
  auto two_loops = [&](std::uint32_t n) {
    auto loops = one_loop(2 * n);
    loops.push_back(std::vector<std::uint32_t>(loops[0].begin() + n, loops[0].end()));
    loops[0].resize(n);
    return loops;
  };
  std::vector<Point3> across{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};
  const std::vector<Point3> sticking_out{{3, 1, 0}, {5, 1, 0}, {5, 3, 0}, {3, 3, 0}};
  std::vector<Point3> across_cut = subdivided(across);
  for (const Point3& p : subdivided(sticking_out)) across_cut.push_back(p);
  across.insert(across.end(), sticking_out.begin(), sticking_out.end());
  const std::vector<Point3> bow_tie{{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}};
  const std::vector<Point3> tip{{0, 0, 0}, {6, 0, 0}, {6, 2, 0}, {2, 2, 0},
                                {0, 4, 0}, {1, 2.5, 0}, {2, 2.5, 0}, {3, 0.5, 0}};
  struct Case {
    const char* name;
    std::vector<Point3> positions;
    std::vector<std::vector<std::uint32_t>> loops;
    double area;
  };
  const Case cases[] = {
      {"bow tie", bow_tie, one_loop(4), 2},
      // A hole sticking out of the outer loop: what it covers outside is face again.
      {"hole across the boundary", across, {{0, 1, 2, 3}, {4, 5, 6, 7}}, 16},
      {"hole across the boundary, edges cut", across_cut, two_loops(36), 16},
      // A loop turning back at a sharp tip along an edge that crosses its way in just past
      // the tip, as arcs drawn tangent to each other do: a sliver between tip and crossing.
      {"tip crossing its way in", tip, one_loop(8), 7.875},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Point3> crossings;
    const auto triangles = triangulate_face_3d(c.positions, c.loops, {0, 0, 1}, &crossings);
    EXPECT_FALSE(crossings.empty());
    const auto flat = testing_support::project_loops(c.positions, c.loops, {0, 0, 1});
    const auto report = testing_support::check_cover(
        flat, triangles, testing_support::project_crossings(c.positions, crossings, {0, 0, 1}));
    EXPECT_NEAR(report.face_area, c.area, 1e-9 * c.area) << "oracle";
    EXPECT_TRUE(report.ok()) << report.summary();
  }
}
