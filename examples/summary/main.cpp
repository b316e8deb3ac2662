// Prints a short summary of a .skp file and writes its model JSON next to it.
//
//   summary <file.skp> [out.json]
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "quorvel/quorvel.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <file.skp> [out.json]\n", argv[0]);
    return 2;
  }
  try {
    const std::filesystem::path input = argv[1];
    // replace_extension changes the path it is called on, so it works on a temporary copy and
    // input stays intact: house.skp gives house.json in the same directory.
    const std::filesystem::path output =
        argc == 3 ? std::filesystem::path(argv[2])
                  : std::filesystem::path(input).replace_extension(".json");

    quorvel::ParseOptions options;
    options.on_log = [](quorvel::LogLevel level, std::string_view text) {
      // Other log levels are dropped. Warnings go to stderr, which keeps them out of the summary
      // on stdout.
      if (level == quorvel::LogLevel::warning) {
        // A string_view need not end in a null character, so the length is passed as the
        // precision.
        std::fprintf(stderr, "warning: %.*s\n", static_cast<int>(text.size()), text.data());
      }
    };

    const quorvel::SkpFile file = quorvel::SkpFile::open(input);
    // One parse for both results.
    const quorvel::Results results = file.parse_results({.model = true, .scene = true}, options);
    // Both dereferences rely on model and scene having been requested above. The references point
    // into results, which must outlive them.
    const quorvel::SkpModel& model = *results.model;
    const quorvel::Scene& scene = *results.scene;

    std::printf("file:        %s\n", input.string().c_str());
    std::printf("version:     %s\n", model.version.c_str());
    std::printf("units:       %s\n", model.units ? model.units->c_str() : "(none)");
    std::printf("definitions: %zu\n", model.definitions.size());
    std::printf("instances:   %zu at the top level\n", model.root().instances.size());
    std::printf("layers:      %zu\n", model.layers.size());
    for (const auto& layer : model.layers) {
      std::printf("  %s%s\n", layer.name.c_str(), layer.hidden ? " (hidden)" : "");
    }
    std::printf("materials:   %zu\n", model.materials.size());
    std::printf("primitives:  %zu\n", scene.primitives.size());

    // The summary is already printed by now, so an exception here leaves it on stdout, followed by
    // the error on stderr and exit status 1.
    quorvel::export_json(model, output, &scene, 2);
    std::printf("json:        %s\n", output.string().c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
