// Ear clipping of large faces: jagged outlines (like imported borders), the same with holes, and
// a thin spiral band (where every pass must skip many blocked corners before its first ear).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "quorvel/geometry/ear_clip.hpp"
#include "quorvel/geometry/ear_clip_reference.hpp"
#include "quorvel/geometry/earcut.hpp"

using namespace quorvel;

namespace {

// The value travels as the second benchmark argument, an integer, and face() reads it back as its
// shape.
enum Shape { kOutline = 0, kHoles = 1, kSpiral = 2 };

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

// n vertices in total; with holes, half of them on four holes.
std::vector<Polygon2d> face(int n, int shape) {
  if (shape == kSpiral) return {spiral(n)};
  if (shape == kOutline) return {outline(n, 100.0, 0, 0, 0, 1, false)};
  // Integer division can drop a few vertices: n = 100 gives 50 + 4 * 12 = 98.
  std::vector<Polygon2d> polys{outline(n / 2, 100.0, 0, 0, 0, 1, false)};
  // The centres lie about 56.6 from the origin, so a hole reaches at most 76.6, inside the
  // outline's smallest corner radius of 85.
  const double centres[4][2] = {{-40, -40}, {40, -40}, {40, 40}, {-40, 40}};
  for (int h = 0; h < 4; ++h) {
    // Id ranges start a million apart, so hole ids don't collide with the outline's or each
    // other's.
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

BENCHMARK(BM_Earcut)->ArgsProduct({{100, 1000, 10000}, {kOutline, kHoles, kSpiral}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Clip)->ArgsProduct({{100, 1000, 10000}, {kOutline, kHoles, kSpiral}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipIndexed)->ArgsProduct({{100, 1000, 10000}, {kOutline, kHoles, kSpiral}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipReference)->ArgsProduct({{100, 1000, 10000}, {kOutline, kHoles, kSpiral}})
    ->Unit(benchmark::kMillisecond);
