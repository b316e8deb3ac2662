// Writes a large synthetic .skp for timing whole commands:
//   generate_skp <out.skp> [definitions] [faces per definition] [placements per definition]
//                [--materials N] [--painted K] [--scales]
// --materials N: faces cycle through no material and N materials of their own (default: all Brick)
// --painted K:   one placement in K is painted with a face material
// --scales:      placements cycle through scales 1, 2 and 0.5
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <vector>

#include "support/synthetic_skp.hpp"

namespace {

int usage() {
  std::fputs(
      "usage: generate_skp <out.skp> [definitions] [faces] [placements] [--materials N] "
      "[--painted K] [--scales]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  testing_support::SyntheticModel model;
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--scales") {
      model.mixed_scales = true;
    } else if ((arg == "--materials" || arg == "--painted") && i + 1 < argc) {
      (arg == "--materials" ? model.face_materials : model.painted_every) = std::atoi(argv[++i]);
    } else if (!arg.starts_with("--") && counts.size() < 3) {
      counts.push_back(std::atoi(argv[i]));
    } else {
      return usage();
    }
  }
  if (counts.size() > 0) model.definitions = counts[0];
  if (counts.size() > 1) model.faces_per_definition = counts[1];
  if (counts.size() > 2) model.placements_per_definition = counts[2];
  try {
    const auto written = testing_support::write_synthetic_skp(model, argv[1]);
    std::printf("model.dat %llu bytes, file %llu bytes\n",
                static_cast<unsigned long long>(written.model_dat_size),
                static_cast<unsigned long long>(written.file_size));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "generate_skp: %s\n", e.what());
    return 1;
  }
  return 0;
}
