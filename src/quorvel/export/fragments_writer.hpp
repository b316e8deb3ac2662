#pragma once
// Flattens an instanced scene into a Fragments document (FlatBuffers, optionally zlib-compressed).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <flatbuffers/detached_buffer.h>

#include "quorvel/scene/instanced_scene.hpp"

namespace quorvel {

// Told, while a document is built from its end towards its start, that the `size` bytes before
// `end` are written for good; told with a null `end` when the build fails, before those bytes go.
using DocumentWritten = std::function<void(const std::uint8_t* end, std::size_t size)>;

// The uncompressed document, owning its memory. `written` is called only where the document is
// built in place; `released`, when set, after each large part of what the build holds is freed.
flatbuffers::DetachedBuffer fragments_document(const InstancedScene& scene, const DocumentWritten& written = {},
                                               const std::function<void()>& released = {});
// The same, emptying each mesh's primitives once its last placement is written, and its nodes
// once all are: the document then grows in their place. The scene keeps everything else.
flatbuffers::DetachedBuffer fragments_document(InstancedScene&& scene, const DocumentWritten& written = {},
                                               const std::function<void()>& released = {});

// The document's bytes: one zlib stream, or the plain FlatBuffers buffer when raw is true.
std::vector<std::uint8_t> to_fragments(const InstancedScene& scene, bool raw);

}  // namespace quorvel
