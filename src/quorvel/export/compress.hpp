#pragma once
// The outer layer of a .frag file: one zlib stream.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace quorvel {

// Input bytes per independently deflated piece of the stream.
inline constexpr std::size_t kDeflateChunk = std::size_t{1} << 20;
// The least for a document of at most kDeflateChunk bytes, so that it still spreads over cores:
// it is cut into equal chunks of this up to twice this.
inline constexpr std::size_t kSmallDeflateChunk = std::size_t{1} << 16;

// Deflating threads at the most, the caller's included.
inline constexpr unsigned kMostDeflateThreads = 32;

// Receives the stream in order, piece by piece.
using StreamSink = std::function<void(std::span<const std::uint8_t>)>;
// Told how many of the total chunks are deflated so far.
using ChunkProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Deflates, at level 6 into one standard zlib stream, a document written from its end towards its
// start (as FlatBuffers builds), beginning while it is still being written. Chunks of kDeflateChunk
// bytes (kSmallDeflateChunk to twice that for a small document, which is whole before any chunk
// can be taken) are counted from the end and each is primed with the 32 KiB before it, so the
// ratio stays that of one pass and the bytes depend on the document alone, not on threads or
// timing.
class BackwardDeflater {
 public:
  // Deflates on `threads` threads (0: one per core; 1: everything on the caller's thread in
  // finish): the caller's own is one of them, from finish on. The others start only once the
  // document holds more than one chunk.
  explicit BackwardDeflater(unsigned threads);
  ~BackwardDeflater();
  BackwardDeflater(const BackwardDeflater&) = delete;
  BackwardDeflater& operator=(const BackwardDeflater&) = delete;

  // The `size` bytes before `end` are written and will not change; `end` is the same every call.
  void written(const std::uint8_t* end, std::size_t size);

  // The document is whole (it ends where written() said): deflates the rest and hands the stream
  // to the sink in order. Throws runtime_error when zlib fails; a sink's exception propagates.
  void finish(std::span<const std::uint8_t> document, const StreamSink& sink,
              const ChunkProgress& progress = {});

  // Waits for the workers to leave what they deflate and ends them: before written bytes go
  // when the document is given up. finish() cannot follow.
  void stop();

 private:
  struct Pipeline;
  void start_workers(std::size_t chunks);

  std::unique_ptr<Pipeline> pipeline_;
  unsigned threads_;  // still to start, the caller's included (0: one per core); 1 once started
  std::size_t notify_at_ = 0;
};

// The same stream of a document already whole.
void deflate_stream(std::span<const std::uint8_t> data, unsigned threads, const StreamSink& sink,
                    const ChunkProgress& progress = {});

// The same stream collected into memory.
std::vector<std::uint8_t> compress_fragments(const std::uint8_t* data, std::size_t size);

}  // namespace quorvel
