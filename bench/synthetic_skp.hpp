#pragma once
// Large synthetic modern .skp files for benchmarks: definitions with a ring of vertices and
// triangular faces, placed many times at the top level or chained inside each other.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench_support {

struct SyntheticModel {
  int definitions = 1000;
  int faces_per_definition = 50;
  int placements_per_definition = 1;  // top-level instances of each definition
  bool chain = false;                 // each definition also places the next one
};

struct SyntheticSkp {
  std::vector<std::uint8_t> skp;
  std::vector<std::uint8_t> model_dat;  // what the container holds, for baselines
};

SyntheticSkp make_synthetic_skp(const SyntheticModel& model);

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:").
long status_kb(const char* field);

}  // namespace bench_support
