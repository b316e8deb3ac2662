#pragma once
// The outer layer of a .frag file: one zlib stream.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace quorvel {

// Input bytes per independently deflated piece of the stream.
inline constexpr std::size_t kDeflateChunk = std::size_t{1} << 20;

// Receives the stream in order, piece by piece.
using StreamSink = std::function<void(std::span<const std::uint8_t>)>;
// Told how many of the total chunks are in the sink so far.
using ChunkProgress = std::function<void(std::size_t done, std::size_t total)>;

// Deflates data at level 6 into one standard zlib stream, in chunks of kDeflateChunk bytes on up
// to `threads` threads (0: one per core). Each chunk is primed with the 32 KiB before it, so the
// ratio stays that of one pass, and the bytes are the same for any number of threads. Throws
// runtime_error when zlib fails; a sink's exception stops the work and propagates.
void deflate_stream(std::span<const std::uint8_t> data, unsigned threads, const StreamSink& sink,
                    const ChunkProgress& progress = {});

// The same stream collected into memory.
std::vector<std::uint8_t> compress_fragments(const std::uint8_t* data, std::size_t size);

}  // namespace quorvel
