// Parsing a large synthetic modern model: definitions placed by instances (nested one level),
// a million faces in all. Reports model.dat throughput, the peak memory that one parse adds,
// relative to the size of model.dat, and the bytes the geometry stores hold per face.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>
#include <map>
#include <string>

#include "quorvel/api/full_parse.hpp"
#include "support/skp_fixture.hpp"
#include "support/synthetic_skp.hpp"

using namespace quorvel;
using namespace testing_support;

namespace {

struct Model {
  Bytes skp;
  std::size_t model_size = 0;
};

const Model& model_of(int definitions, int faces_per_definition) {
  static std::map<std::pair<int, int>, Model> cache;
  auto& model = cache[{definitions, faces_per_definition}];
  if (!model.skp.empty()) return model;
  auto synthetic = testing_support::make_synthetic_skp(
      {.definitions = definitions, .faces_per_definition = faces_per_definition, .chain = true});
  model.model_size = synthetic.model_dat_size;
  model.skp = std::move(synthetic.skp);
  return model;
}

void BM_FullParse(benchmark::State& state) {
  const Model& model = model_of(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  double peak_ratio = 0;
  double store_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);  // hand freed heap back so that the parse's own growth shows in the peak
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak resident size
    const long before = testing_support::status_kb("VmRSS:");
    state.ResumeTiming();
    RawParsed parsed = full_parse(model.skp, {});
    benchmark::DoNotOptimize(parsed);
    state.PauseTiming();
    peak_ratio = double(testing_support::status_kb("VmHWM:") - before) * 1024 / double(model.model_size);
    store_bytes = double(parsed.root.bytes());
    for (const auto& [id, definition] : parsed.definitions) {
      store_bytes += double(definition.geometry.bytes());
    }
    { RawParsed gone = std::move(parsed); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * model.model_size));
  state.counters["model_MB"] = double(model.model_size) / 1e6;
  state.counters["faces"] = double(state.range(0) * state.range(1));
  state.counters["peak_over_model"] = peak_ratio;
  state.counters["store_B_per_face"] = store_bytes / double(state.range(0) * state.range(1));
}

}  // namespace

BENCHMARK(BM_FullParse)
    ->Args({2000, 50})
    ->Args({20000, 50})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
