// Writes the synthetic interop scenes as .frag files, each with its expectations beside it.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "fragments/export.hpp"
#include "support/fragments_scenes.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: interop_fixtures <output folder>\n", stderr);
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[1];
    for (const auto& [name, scene] : testing_support::interop_scenes()) {
      const auto file = dir / (name + ".frag");
      quorvel::export_fragments(scene, file, false);
      testing_support::write_expectations(scene, file);
      std::printf("%s\n", file.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "interop_fixtures: %s\n", e.what());
    return 1;
  }
  return 0;
}
