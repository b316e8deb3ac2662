#pragma once
// Writes an instanced scene as a .frag file.
#include <filesystem>

#include "quorvel/scene/instanced_scene.hpp"

namespace quorvel {

// Writes the zlib-compressed Fragments document (raw: uncompressed) to file; throws on failure.
void export_fragments(const InstancedScene& scene, const std::filesystem::path& file, bool raw);

}  // namespace quorvel
