// Fragments output on a large synthetic scene: document building, compression, and both together.
#include <benchmark/benchmark.h>

#include "quorvel/export/compress.hpp"
#include "quorvel/export/fragments_writer.hpp"
#include "support/fragments_scenes.hpp"

namespace {

using namespace testing_support;

// 200 definitions of 2 048 triangles in two colours, placed 50 times each: 100 times at one scale
// share shells, a few mirrored or scaled placements make their own.
const quorvel::InstancedScene& large_scene() {
  static const quorvel::InstancedScene scene = [] {
    quorvel::InstancedScene s = empty_scene();
    s.materials = {material(0.8, 0.2, 0.2, 1, true), material(0.5, 0.5, 0.5, 1, false)};
    for (int d = 0; d < 200; ++d) {
      s.meshes.push_back(mesh("mesh_" + std::to_string(d), {grid(24, 0), grid(24, 1)}));
    }
    for (int i = 0; i < 10000; ++i) {
      Matrix4 m = i % 10 == 0 ? scale4(i % 20 == 0 ? -1 : 2, 1, 1) : identity4();
      m[12] = i % 100;
      m[14] = i / 100;
      s.root.children.push_back(node(s, "Part " + std::to_string(i), "mesh_" + std::to_string(i % 200), m, "Layer0",
                                     std::to_string(1000000 + i)));
    }
    return s;
  }();
  return scene;
}

void BM_ToFragmentsRaw(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) bytes = quorvel::to_fragments(large_scene(), true).size();
  state.counters["document_MB"] = double(bytes) / 1e6;
}

void BM_Compress(benchmark::State& state) {
  const auto raw = quorvel::to_fragments(large_scene(), true);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = quorvel::compress_fragments(raw.data(), raw.size()).size();
  state.counters["frag_MB"] = double(bytes) / 1e6;
}

void BM_ToFragments(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::to_fragments(large_scene(), false));
}

}  // namespace

BENCHMARK(BM_ToFragmentsRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToFragments)->Unit(benchmark::kMillisecond);
