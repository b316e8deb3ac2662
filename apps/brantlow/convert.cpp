#include "convert.hpp"

#include <malloc.h>

#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

#include "progress_printer.hpp"
#include "scene_counts.hpp"
#include "temporary_output.hpp"
#include "quorvel/api/entry_points.hpp"
#include "quorvel/base/read_file.hpp"
#include "quorvel/export/fragments_file.hpp"
#include "quorvel/scene/instanced_scene.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

void check_paths(const fs::path& input, const fs::path& output) {
  if (fs::status(input).type() != fs::file_type::regular) {
    throw std::runtime_error("SKP source is not a regular file");
  }
  if (output_exists(output)) throw std::runtime_error("Fragment output already exists");
}

std::vector<std::uint8_t> read_input(const fs::path& input, std::optional<std::span<const std::uint8_t>> whole) {
  if (whole) return std::vector<std::uint8_t>(whole->begin(), whole->end());
  FileBytes file = read_whole_file(input);
  switch (file.failure) {
    case ReadFailure::none: break;
    case ReadFailure::open: throw std::runtime_error("Cannot open SKP source");
    case ReadFailure::size: throw std::runtime_error("Invalid SKP file size");
    case ReadFailure::read: throw std::runtime_error("Cannot read complete SKP source");
  }
  return std::move(file.bytes);
}

void print_done(const SceneCounts& counts, std::uintmax_t bytes) {
  std::printf("{\"type\":\"done\",\"meshResources\":%" PRIu64 ",\"placedNodes\":%" PRIu64
              ",\"nodes\":%" PRIu64 ",\"triangles\":%" PRIu64 ",\"bytes\":%ju}\n",
              counts.mesh_resources, counts.placed_nodes, counts.nodes, counts.triangles, bytes);
  std::fflush(stdout);
}

}  // namespace

void convert(const fs::path& input, const fs::path& output, bool large,
             std::optional<std::span<const std::uint8_t>> whole) {
  check_paths(input, output);
  if (const fs::path parent = output.parent_path(); !parent.empty()) fs::create_directories(parent);

  // The temporary output exists before the input is read, so an output that cannot be written
  // fails in milliseconds rather than after the whole conversion.
  SceneCounts counts;
  const std::uintmax_t written =
      write_then_publish(temporary_path_for(output), output, [&](const fs::path& file) {
        ProgressPrinter printer;
        ParseOptions options;
        options.on_progress = [&printer](const ParseProgress& progress) { printer(progress); };
        // The export frees the scene and its own tables while the document grows beside them:
        // the pages handed back are not held with the document's.
        if (large) options.on_memory_released = [] { ::malloc_trim(0); };
        InstancedScene scene = build_instanced_scene(read_input(input, whole), options);
        scene.file_name = input.stem().string();
        // Handing freed pages back only pays when there are many: each is faulted in again.
        if (large) ::malloc_trim(0);
        counts = count_scene(scene);
        // The first export line comes before the document is built; the rest count written chunks.
        auto export_progress = [&printer](std::uint64_t done, std::uint64_t total) {
          printer.print("export", done, total, std::chrono::steady_clock::now());
        };
        export_progress(0, 1);
        export_fragments(std::move(scene), file, false, export_progress, options);
      });
  print_done(counts, written);
}

}  // namespace quorvel
