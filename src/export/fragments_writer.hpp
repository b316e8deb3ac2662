#pragma once
// Flattens an instanced scene into a Fragments document (FlatBuffers, optionally zlib-compressed).
#include <cstdint>
#include <vector>

#include <flatbuffers/detached_buffer.h>

#include "quorvel/scene/instanced_scene.hpp"

namespace quorvel {

// The uncompressed document, owning its memory.
flatbuffers::DetachedBuffer fragments_document(const InstancedScene& scene);

// The document's bytes: one zlib stream, or the plain FlatBuffers buffer when raw is true.
std::vector<std::uint8_t> to_fragments(const InstancedScene& scene, bool raw);

}  // namespace quorvel
