#pragma once
// Writes an instanced scene as a .frag file.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "quorvel/base/parse_options.hpp"
#include "quorvel/scene/instanced_scene.hpp"

namespace quorvel {

// Told how much of the compressed document is written: parts done of total.
using ExportProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Writes the zlib-compressed Fragments document (raw: uncompressed) to file; throws on failure.
// The options' threads bound the deflating threads; of their callbacks only on_memory_released is
// used.
void export_fragments(const InstancedScene& scene, const std::filesystem::path& file, bool raw,
                      const ParseOptions& options = {});

// The same, releasing the scene as soon as the document is built so that the two are not held
// together while the document is compressed and written.
void export_fragments(InstancedScene&& scene, const std::filesystem::path& file, bool raw,
                      const ExportProgress& progress = {}, const ParseOptions& options = {});

}  // namespace quorvel
