// Writes the synthetic interop scenes as .frag files, each with its expectations beside it, and
// the same for every .skp file given that the library converts. Prints the path of each file.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "quorvel/api/entry_points.hpp"
#include "quorvel/export/fragments_file.hpp"
#include "quorvel/scene/instanced_scene.hpp"
#include "support/corpus.hpp"
#include "support/fragments_scenes.hpp"
#include "support/properties_skp.hpp"

namespace {

void write(const quorvel::InstancedScene& scene, const std::filesystem::path& file) {
  quorvel::export_fragments(scene, file, false);
  testing_support::write_expectations(scene, file);
  std::printf("%s\n", file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: interop_fixtures <output folder> [file.skp...]\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  try {
    for (const auto& [name, scene] : testing_support::interop_scenes()) write(scene, dir / (name + ".frag"));
    // The same facts read from a file: each must reach the scene for the reader to check them.
    const auto scene = quorvel::build_instanced_scene(testing_support::properties_skp(), {});
    const auto& doors = scene.root.children;
    if (doors.size() != 2 || !doors[0].dictionaries || doors[0].dictionaries->dynamic_attributes.size() != 5 ||
        doors[0].material == quorvel::kNoIndex || doors[0].definition >= scene.definitions.size() ||
        scene.definitions[doors[0].definition].attribute_dictionaries.size() != 2 ||
        scene.model_name.empty() || scene.model_attribute_dictionaries.empty()) {
      throw std::runtime_error("the synthetic properties file lost some of its facts on the way in");
    }
    write(scene, dir / "properties_skp.frag");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "interop_fixtures: %s\n", e.what());
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path skp = argv[i];
    try {
      // As the command reads it: the project is named after the file where the model has no name.
      const auto scene = quorvel::SkpFile::open(skp).build_instanced_scene({});
      write(scene, dir / "library" / skp.filename().replace_extension(".frag"));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "interop_fixtures: %s does not convert (yet): %s\n", skp.filename().c_str(), e.what());
    }
  }
  return 0;
}
