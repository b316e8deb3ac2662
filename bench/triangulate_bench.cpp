// Ear clipping of large faces: jagged outlines (like imported borders), the same with holes, a
// thin spiral band (where every pass must skip many blocked corners before its first ear), a
// board of square holes touching at their corners (loops split at shared vertices) and a plate
// with two columns of slots (many holes); the whole face also as the converter triangulates it,
// with and without the search for crossing edges.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "quorvel/geometry/ear_clip.hpp"
#include "quorvel/geometry/ear_clip_reference.hpp"
#include "quorvel/geometry/earcut.hpp"
#include "quorvel/geometry/triangulate_face.hpp"

using namespace quorvel;

namespace {

enum Shape { kOutline = 0, kHoles = 1, kSpiral = 2, kBoard = 3, kSlots = 4 };

// Star-shaped outline with a jagged radius; clockwise for holes.
Polygon2d outline(int n, double radius, double cx, double cy, std::int64_t id0, unsigned seed,
                  bool clockwise) {
  // A fixed seed gives the same outline for the same arguments, so the benchmarks' times compare
  // on equal input.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> jitter(0.85, 1.0);
  Polygon2d out;
  for (int i = 0; i < n; ++i) {
    // Negating the angle walks the circle the other way round, which is what makes a hole
    // clockwise.
    const double a = 2 * M_PI * i / n * (clockwise ? -1 : 1);
    const double r = radius * jitter(rng);
    out.push_back({cx + r * std::cos(a), cy + r * std::sin(a), id0 + i});
  }
  return out;
}

// Goes out along the inner edge and back along the outer one, one unit further from the centre. A
// full turn adds about 18.85 to the radius, so neighbouring turns stay apart. Ids stay distinct: n
// = 100 gives 0 to 49 going out and 51 to 100 coming back.
Polygon2d spiral(int n) {
  Polygon2d out;
  const int half = n / 2;
  for (int i = 0; i < half; ++i) {
    const double a = i * 0.05, r = 10 + a * 3;
    out.push_back({r * std::cos(a), r * std::sin(a), i});
  }
  for (int i = half - 1; i >= 0; --i) {
    const double a = i * 0.05, r = 11 + a * 3;
    out.push_back({r * std::cos(a), r * std::sin(a), n - i});
  }
  return out;
}

// Holes on the black squares of a k x k board; diagonal neighbours share a corner.
std::vector<Polygon2d> board(int n) {
  const int k = std::max(2, static_cast<int>(std::sqrt(n / 2.0)));
  std::vector<Polygon2d> polys{{{0, 0, 0}, {k + 2.0, 0, 1}, {k + 2.0, k + 2.0, 2}, {0, k + 2.0, 3}}};
  auto id = [&](int x, int y) { return 4 + static_cast<std::int64_t>(y) * (k + 1) + x; };
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k; ++j) {
      if ((i + j) % 2) continue;
      polys.push_back({{i + 1.0, j + 1.0, id(i, j)}, {i + 1.0, j + 2.0, id(i, j + 1)},
                       {i + 2.0, j + 2.0, id(i + 1, j + 1)}, {i + 2.0, j + 1.0, id(i + 1, j)}});
    }
  }
  return polys;
}

// Two columns of slots, each of 26 vertices, in a wide plate.
std::vector<Polygon2d> slots(int n) {
  const int rows = std::max(1, n / 52);
  std::vector<Polygon2d> polys{{{0, 0, 0}, {240, 0, 1}, {240, 40.0 + 6 * rows, 2}, {0, 40.0 + 6 * rows, 3}}};
  std::int64_t id = 4;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < 2; ++column) {
      const double x = 41 + column * 18, y = 31 + row * 6;
      Polygon2d& slot = polys.emplace_back();
      for (int end = 0; end < 2; ++end) {
        for (int k = 0; k <= 12; ++k) {
          const double a = M_PI * (end - 0.5 + k / 12.0);
          slot.push_back({x + (end ? 0 : 12) + std::cos(a), y + std::sin(a), id++});
        }
      }
    }
  }
  return polys;
}

// n vertices in total; with holes, half of them on four holes.
std::vector<Polygon2d> face(int n, int shape) {
  if (shape == kSpiral) return {spiral(n)};
  if (shape == kBoard) return board(n);
  if (shape == kSlots) return slots(n);
  if (shape == kOutline) return {outline(n, 100.0, 0, 0, 0, 1, false)};
  std::vector<Polygon2d> polys{outline(n / 2, 100.0, 0, 0, 0, 1, false)};
  const double centres[4][2] = {{-40, -40}, {40, -40}, {40, 40}, {-40, 40}};
  for (int h = 0; h < 4; ++h) {
    polys.push_back(outline(n / 8, 20.0, centres[h][0], centres[h][1], 1000000 * (h + 1),
                            static_cast<unsigned>(h + 2), true));
  }
  return polys;
}

void BM_Earcut(benchmark::State& state) {
  const auto polys = face(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::size_t tris = 0;
  for (auto _ : state) {
    auto t = earcut_2d(polys);
    tris = t.size();
    benchmark::DoNotOptimize(t);
  }
  state.counters["triangles"] = static_cast<double>(tris);
}

// The face as the converter hands it over, in 3D with vertex indices; `crossings` as it asks.
void triangulate_3d(benchmark::State& state, bool crossings) {
  std::vector<Point3> positions;
  std::vector<std::vector<std::uint32_t>> loops;
  std::map<std::int64_t, std::uint32_t> index_of;  // loops sharing an id share the vertex
  for (const Polygon2d& p : face(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))) {
    auto& loop = loops.emplace_back();
    for (const EarPoint& e : p) {
      auto [it, added] = index_of.try_emplace(e.id, static_cast<std::uint32_t>(positions.size()));
      if (added) positions.push_back({e.x, e.y, 0.0});
      loop.push_back(it->second);
    }
  }
  std::vector<Point3> found;
  for (auto _ : state) {
    found.clear();
    auto t = triangulate_face_3d(positions, loops, {0, 0, 1}, crossings ? &found : nullptr);
    benchmark::DoNotOptimize(t);
  }
}

void BM_Face3d(benchmark::State& state) { triangulate_3d(state, false); }
void BM_Face3dCrossings(benchmark::State& state) { triangulate_3d(state, true); }

void BM_Clip(benchmark::State& state) {
  // Bridging happens before the timed loop, so only clipping is measured; BM_Earcut passes its
  // holes unbridged.
  const auto poly = bridge_holes(face(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
  for (auto _ : state) benchmark::DoNotOptimize(clip(poly));
}

void BM_ClipIndexed(benchmark::State& state) {
  const auto poly = bridge_holes(face(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
  for (auto _ : state) benchmark::DoNotOptimize(clip_indexed(poly));
}

void BM_ClipReference(benchmark::State& state) {
  const auto poly = bridge_holes(face(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
  for (auto _ : state) benchmark::DoNotOptimize(clip_reference(poly));
}

}  // namespace

BENCHMARK(BM_Earcut)->ArgsProduct({{100, 1000, 10000}, {kOutline, kHoles, kSpiral, kBoard, kSlots}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Face3d)
    ->ArgsProduct({{100, 1000, 10000}, {kOutline, kHoles, kSpiral, kBoard, kSlots}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Face3dCrossings)
    ->ArgsProduct({{100, 1000, 10000}, {kOutline, kHoles, kSpiral, kBoard, kSlots}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Clip)->ArgsProduct({{100, 1000, 10000}, {kOutline, kHoles, kSpiral}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipIndexed)->ArgsProduct({{100, 1000, 10000}, {kOutline, kHoles, kSpiral}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipReference)->ArgsProduct({{100, 1000, 10000}, {kOutline, kHoles, kSpiral}})
    ->Unit(benchmark::kMillisecond);
