// End-to-end conversion of a large synthetic model (model.dat over 100 MB, many placements of
// shared definitions) against a baseline measured in the same run: inflating model.dat plus
// compressing the uncompressed Fragments buffer at level 6. Compare the two times; the peak
// memory counter is relative to the size of model.dat.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "quorvel/api/entry_points.hpp"
#include "quorvel/export/fragments_file.hpp"
#include "quorvel/format/zip.hpp"
#include "quorvel/scene/instanced_scene.hpp"
#include "support/corpus.hpp"
#include "synthetic_skp.hpp"

using namespace quorvel;

namespace {

const bench_support::SyntheticSkp& model() {
  static const auto synthetic = bench_support::make_synthetic_skp(
      {.definitions = 5000, .faces_per_definition = 100, .placements_per_definition = 40});
  return synthetic;
}

std::filesystem::path scratch(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("brantlow-bench-" + name);
}

void BM_Baseline_InflateAndCompress(benchmark::State& state) {
  const auto& m = model();
  // The uncompressed Fragments buffer of this model, made once outside the timing.
  static const std::vector<std::uint8_t> fragments = [&] {
    auto scene = build_instanced_scene(m.skp, {});
    auto path = scratch("raw.frag");
    export_fragments(scene, path, true);
    auto bytes = testing_support::read_file(path);
    std::filesystem::remove(path);
    return bytes;
  }();
  for (auto _ : state) {
    Zip zip(m.skp);
    auto inflated = zip.get("model.dat");
    benchmark::DoNotOptimize(inflated);
    uLongf size = compressBound(fragments.size());
    std::vector<Bytef> out(size);
    compress2(out.data(), &size, fragments.data(), fragments.size(), 6);
    benchmark::DoNotOptimize(out);
  }
  state.counters["model_MB"] = double(m.model_dat.size()) / 1e6;
  state.counters["fragments_MB"] = double(fragments.size()) / 1e6;
}

void BM_Convert(benchmark::State& state) {
  const auto& m = model();
  auto path = scratch("out.frag");
  double peak_ratio = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak resident size
    const long before = bench_support::status_kb("VmRSS:");
    std::vector<std::uint8_t> input = m.skp;  // the command hands over its own copy
    state.ResumeTiming();
    auto scene = build_instanced_scene(std::move(input), {});
    export_fragments(scene, path, false);
    state.PauseTiming();
    peak_ratio = double(bench_support::status_kb("VmHWM:") - before) * 1024 / double(m.model_dat.size());
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  state.counters["model_MB"] = double(m.model_dat.size()) / 1e6;
  state.counters["peak_over_model"] = peak_ratio;
}

}  // namespace

BENCHMARK(BM_Baseline_InflateAndCompress)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond)->Iterations(3);
