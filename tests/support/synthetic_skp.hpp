#pragma once
// Large synthetic modern .skp files for benchmarks and tests: definitions with a ring of vertices
// and triangular faces, placed many times at the top level or chained inside each other; optionally
// with several face materials and painted placements, so definitions show in several colours.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct SyntheticModel {
  int definitions = 1000;
  int faces_per_definition = 50;
  int placements_per_definition = 1;  // top-level instances of each definition
  bool chain = false;                 // each definition also places the next one
  // 0: every face is Brick. N: faces cycle through no material and N materials of their own.
  int face_materials = 0;
  // 0: none. K: one top-level placement in K is painted, cycling through the face materials
  // (Brick when there are none).
  int painted_every = 0;
  bool mixed_scales = false;  // top-level placements cycle through scales 1, 2 and 0.5
};

struct SyntheticSkp {
  std::vector<std::uint8_t> skp;
  std::uint64_t model_dat_size = 0;  // what the container holds, for baselines
};

SyntheticSkp make_synthetic_skp(const SyntheticModel& model);

// The same file written to path as it is made: memory grows with the compressed file, not with
// model.dat (which reaches gigabytes for a million definitions).
struct SyntheticFile {
  std::uint64_t model_dat_size = 0;
  std::uint64_t file_size = 0;
};
SyntheticFile write_synthetic_skp(const SyntheticModel& model, const std::string& path);

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:").
long status_kb(const char* field);

}  // namespace testing_support
