// Writes a large synthetic .skp for timing whole commands:
//   generate_skp <out.skp> [definitions] [faces per definition] [placements per definition]
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "synthetic_skp.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: generate_skp <out.skp> [definitions] [faces] [placements]\n", stderr);
    return 2;
  }
  bench_support::SyntheticModel model;
  if (argc > 2) model.definitions = std::atoi(argv[2]);
  if (argc > 3) model.faces_per_definition = std::atoi(argv[3]);
  if (argc > 4) model.placements_per_definition = std::atoi(argv[4]);
  auto synthetic = bench_support::make_synthetic_skp(model);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(synthetic.skp.data()),
            static_cast<std::streamsize>(synthetic.skp.size()));
  std::printf("model.dat %zu bytes, file %zu bytes\n", synthetic.model_dat.size(),
              synthetic.skp.size());
  return out ? 0 : 1;
}
