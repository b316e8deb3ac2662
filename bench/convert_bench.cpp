// The whole command against the work it cannot avoid, measured in the same run. The floor is
// inflating model.dat plus compressing the uncompressed document at zlib level 6 on one thread.
// Counters per model:
//   over_floor      the command's wall time / the floor
//   median_ms       the median of the command's wall times
//   rss_over_input  the command's peak resident size / the larger of model.dat and the document
//   B_per_face      peak resident bytes / the synthetic model's definition faces
//   us_per_placement, KiB_per_placement  wall time and peak resident size / its placements
// The placement curve converts 10^3 to 10^6 placements of the same 100 small definitions, where
// the per-placement figures stay flat when time and memory grow linearly.
// Each figure is one conversion; --benchmark_repetitions=N gives medians.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/corpus.hpp"
#include "support/skp_fixture.hpp"
#include "support/synthetic_skp.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

fs::path scratch(const std::string& name) {
  return fs::temp_directory_path() / ("brantlow-bench-" + std::to_string(::getpid()) + "-" + name);
}

struct Run {
  double seconds = 0;
  double peak_bytes = 0;
  int status = -1;
};

// The command as a host runs it, started through measure_run (see there why).
Run run_command(const fs::path& input, const fs::path& output) {
  fs::remove(output);
  const std::string command = std::string(BRANTLOW_MEASURE_RUN) + " " + BRANTLOW_BINARY + " '" + input.string() +
                              "' '" + output.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot start " + command);
  Run run;
  long peak_kb = 0;
  if (std::fscanf(pipe, "%lf %ld %d", &run.seconds, &peak_kb, &run.status) != 3) run.status = -1;
  ::pclose(pipe);
  run.peak_bytes = double(peak_kb) * 1024;
  return run;
}

Bytes inflate_all(const Bytes& stream) {
  z_stream z{};
  inflateInit(&z);
  Bytes out(stream.size() * 4 + 1024);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  int status = Z_OK;
  while (status == Z_OK) {
    if (z.total_out == out.size()) out.resize(out.size() * 2);
    z.next_out = out.data() + z.total_out;
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    status = inflate(&z, Z_NO_FLUSH);
  }
  out.resize(z.total_out);
  inflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("output is not one zlib stream");
  return out;
}

// Inflating model.dat with libzip; 0 bytes for a file without a container.
std::size_t inflate_model_dat(const Bytes& skp) {
  const auto signature = std::search(skp.begin(), skp.end(), std::begin("PK\3\4"), std::end("PK\3\4") - 1);
  if (signature == skp.end()) return 0;
  const auto offset = static_cast<std::size_t>(signature - skp.begin());
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(skp.data() + offset, skp.size() - offset, 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) throw std::runtime_error("no container");
  zip_stat_t stat;
  zip_stat(archive, "model.dat", ZIP_FL_NOCASE, &stat);
  Bytes content(stat.size);
  zip_file_t* file = zip_fopen(archive, "model.dat", ZIP_FL_NOCASE);
  const zip_int64_t got = zip_fread(file, content.data(), content.size());
  zip_fclose(file);
  zip_discard(archive);
  benchmark::DoNotOptimize(content.data());
  return got < 0 ? 0 : static_cast<std::size_t>(got);
}

double floor_seconds(const Bytes& skp, const Bytes& document, std::size_t& model_dat) {
  const auto start = Clock::now();
  model_dat = inflate_model_dat(skp);
  uLongf length = compressBound(document.size());
  Bytes packed(length);
  compress2(packed.data(), &length, document.data(), document.size(), 6);
  benchmark::DoNotOptimize(packed.data());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What a synthetic model holds, for the per-entity figures (zero when unknown).
struct Counts {
  double faces = 0;  // of the definitions, each counted once
  double placements = 0;
};

Counts counts_of(const testing_support::SyntheticModel& model) {
  return {double(model.definitions) * model.faces_per_definition,
          double(model.definitions) * model.placements_per_definition};
}

// Converts once per iteration (timed) and measures the floor beside it (not timed).
void measure(benchmark::State& state, const Bytes& skp, const std::string& name, Counts counts) {
  const double placements = counts.placements;
  const fs::path input = scratch(name + ".skp"), output = scratch(name + ".frag");
  testing_support::write_file(input, skp);
  double floor_total = 0, command_total = 0, peak = 0, ratio_base = 0;
  std::vector<double> walls;
  for (auto _ : state) {
    const Run run = run_command(input, output);
    if (run.status != 0) {
      state.SkipWithError("the command failed");
      break;
    }
    walls.push_back(run.seconds);
    const Bytes document = inflate_all(testing_support::read_file(output));
    std::size_t model_dat = 0;
    floor_total += floor_seconds(skp, document, model_dat);
    command_total += run.seconds;
    peak = std::max(peak, run.peak_bytes);
    ratio_base = double(std::max(model_dat, document.size()));
    state.SetIterationTime(run.seconds);
  }
  fs::remove(input);
  fs::remove(output);
  if (command_total == 0) return;
  state.counters["floor_s"] = floor_total / double(state.iterations());
  state.counters["over_floor"] = command_total / floor_total;
  std::nth_element(walls.begin(), walls.begin() + static_cast<std::ptrdiff_t>(walls.size() / 2), walls.end());
  state.counters["median_ms"] = walls[walls.size() / 2] * 1e3;
  state.counters["peak_MiB"] = peak / (1 << 20);
  state.counters["rss_over_input"] = peak / ratio_base;
  if (placements > 0) {
    state.counters["us_per_placement"] = command_total / double(state.iterations()) / placements * 1e6;
    state.counters["KiB_per_placement"] = peak / 1024 / placements;
  }
  if (counts.faces > 0) state.counters["B_per_face"] = peak / counts.faces;
}

// 200 definitions of 1 000 faces, 100 000 placements, 20 face materials, one placement in seven
// painted, scales 1, 2 and 0.5: each definition shows in several colours and sizes.
void BM_OverFloor_Painted(benchmark::State& state) {
  static const testing_support::SyntheticModel model{.definitions = 200,
                                                   .faces_per_definition = 1000,
                                                   .placements_per_definition = 500,
                                                   .face_materials = 20,
                                                   .painted_every = 7,
                                                   .mixed_scales = true};
  static const Bytes skp = testing_support::make_synthetic_skp(model).skp;
  measure(state, skp, "painted", counts_of(model));
}

// 5 000 definitions of 100 faces placed 40 times each: model.dat (150 MB) outweighs the document.
void BM_OverFloor_ManyDefinitions(benchmark::State& state) {
  static const testing_support::SyntheticModel model{
      .definitions = 5000, .faces_per_definition = 100, .placements_per_definition = 40};
  static const Bytes skp = testing_support::make_synthetic_skp(model).skp;
  measure(state, skp, "definitions", counts_of(model));
}

// The largest corpus file, or one named: what a command costs beyond its work.
void corpus_file(benchmark::State& state, const std::string& named) {
  auto files = testing_support::corpus_files();
  std::erase_if(files, [&](const fs::path& f) { return !named.empty() && f.filename() != named; });
  if (files.empty()) {
    state.SkipWithError("no corpus");
    for (auto _ : state) {
    }
    return;
  }
  auto by_size = [](const fs::path& a, const fs::path& b) { return fs::file_size(a) < fs::file_size(b); };
  const fs::path file = *std::max_element(files.begin(), files.end(), by_size);
  state.SetLabel(file.filename().string());
  measure(state, testing_support::read_file(file), "corpus", {});
}

void BM_OverFloor_LargestCorpusFile(benchmark::State& state) { corpus_file(state, ""); }

// Most real files are small (this one is 26 KB): the median of 50 runs, against 5 ms.
void BM_SmallFile(benchmark::State& state) { corpus_file(state, "modern-v21-untitled-small.skp"); }

// 100 definitions of 20 faces in four materials, one placement in seven painted.
void BM_PlacementCurve(benchmark::State& state) {
  const int placements = static_cast<int>(state.range(0));
  const testing_support::SyntheticModel model{.definitions = 100,
                                            .faces_per_definition = 20,
                                            .placements_per_definition = placements / 100,
                                            .face_materials = 4,
                                            .painted_every = 7,
                                            .mixed_scales = true};
  measure(state, testing_support::make_synthetic_skp(model).skp, "curve", counts_of(model));
}

}  // namespace

BENCHMARK(BM_OverFloor_Painted)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_OverFloor_ManyDefinitions)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_OverFloor_LargestCorpusFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_SmallFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
BENCHMARK(BM_PlacementCurve)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000);
