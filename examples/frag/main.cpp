// Converts a .skp file into a .frag file on at most THREADS threads (default 0: the library
// chooses; 1: this program's own thread only).
//
//   frag <file.skp> <out.frag> [threads]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>

#include "quorvel/quorvel.hpp"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s <file.skp> <out.frag> [threads]\n", argv[0]);
    return 2;
  }
  try {
    quorvel::ParseOptions options;
    if (argc == 4) options.threads = static_cast<unsigned>(std::stoul(argv[3]));
    quorvel::InstancedScene scene = quorvel::SkpFile::open(argv[1]).build_instanced_scene(options);
    quorvel::export_fragments(std::move(scene), argv[2], false, {}, options);
    std::printf("%s: %ju bytes\n", argv[2],
                static_cast<std::uintmax_t>(std::filesystem::file_size(argv[2])));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
