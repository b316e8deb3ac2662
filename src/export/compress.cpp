/*
 * Compresses a buffer into one zlib stream, on several threads when that helps. deflate_stream()
 * writes the header, then the raw deflate pieces in index order, then the checksum of the whole
 * input. Each piece depends on nothing but the input and its index, so workers can finish in any
 * order; ChunkPipeline puts the pieces back in sequence for the sink, which runs on the calling
 * thread alone.
 */
#include "quorvel/export/compress.hpp"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace quorvel {
namespace {

constexpr int kLevel = 6;
// The farthest back a deflate match can reach, and so the most that priming a chunk can use.
constexpr std::size_t kWindow = 32768;

// The checksum and length describe the uncompressed input of the piece; adler32_combine() needs
// both to join checksums.
struct Chunk {
  std::vector<std::uint8_t> bytes;
  uLong adler = 0;
  std::size_t length = 0;
};

[[noreturn]] void zlib_failed(int status) {
  throw std::runtime_error("Fragments export: zlib compression failed (zlib error " +
                           std::to_string(status) + ")");
}

// Raw deflate of chunk `index`; all but the last end on a byte boundary (sync flush) so the
// pieces concatenate into one deflate stream.
Chunk deflate_chunk(std::span<const std::uint8_t> data, std::size_t index, std::size_t count) {
  // For 2,500,000 input bytes there are 3 chunks; index 2 begins at 2,097,152 and holds the
  // remaining 402,848. Empty input gives a single chunk of length 0.
  const std::size_t begin = index * kDeflateChunk;
  const std::size_t length = std::min(kDeflateChunk, data.size() - begin);
  const bool last = index + 1 == count;

  z_stream stream{};
  // Negative window bits select raw deflate, without header or trailer, since deflate_stream()
  // writes those once for all chunks.
  int status = deflateInit2(&stream, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (status != Z_OK) zlib_failed(status);
  // Releases zlib's state on every way out, including the throws below.
  const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, deflateEnd);
  if (begin > 0) {
    const std::size_t primed = std::min(kWindow, begin);
    status = deflateSetDictionary(&stream, data.data() + begin - primed, static_cast<uInt>(primed));
    if (status != Z_OK) zlib_failed(status);
  }

  Chunk chunk;
  chunk.length = length;
  chunk.adler = adler32_z(1, data.data() + begin, length);
  chunk.bytes.resize(deflateBound(&stream, static_cast<uLong>(length)) + 16);
  stream.next_in = const_cast<Bytef*>(data.data() + begin);
  stream.avail_in = static_cast<uInt>(length);
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    // Recomputed from total_out on each pass, because growing the vector may move the buffer.
    stream.next_out = chunk.bytes.data() + stream.total_out;
    stream.avail_out = static_cast<uInt>(chunk.bytes.size() - stream.total_out);
    status = deflate(&stream, flush);
    if (status == Z_STREAM_ERROR) zlib_failed(status);
    // A flush that ended exactly at the end of the space reports no progress on the next call.
    if (last ? status == Z_STREAM_END : stream.avail_out > 0 || status == Z_BUF_ERROR) break;
    chunk.bytes.resize(chunk.bytes.size() * 2);
  }
  chunk.bytes.resize(stream.total_out);
  return chunk;
}

// Workers deflate chunks in index order while the calling thread hands finished ones to the sink;
// they stay at most a few chunks ahead of it, so memory does not grow with the document.
class ChunkPipeline {
 public:
  // The window is twice the thread count: with 4 threads, chunk 8 is not started before chunk 0 is
  // taken. If starting a thread throws, the destructor will not run, so those already running are
  // joined here.
  ChunkPipeline(std::span<const std::uint8_t> data, std::size_t count, unsigned threads)
      : data_(data), count_(count), ahead_(2 * std::size_t{threads}), chunks_(count), ready_(count, 0) {
    workers_.reserve(threads);
    try {
      for (unsigned t = 0; t < threads; ++t) workers_.emplace_back([this] { work(); });
    } catch (...) {
      stop();
      throw;
    }
  }

  ~ChunkPipeline() { stop(); }

  // Chunk `index` once deflated; rethrows a worker's failure.
  Chunk take(std::size_t index) {
    // Call with 0, 1, 2 and so on, once each: the chunk is moved out, and taken_ moves the
    // workers' window forward. A recorded failure wins even over a chunk that is ready.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_[index] || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    Chunk chunk = std::move(chunks_[index]);
    taken_ = index + 1;
    changed_.notify_all();
    return chunk;
  }

 private:
  void stop() {
    {
      // Setting the flag under the mutex keeps a worker from missing it between its check and its
      // wait. A worker busy with a chunk finishes it before the join returns.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  void work() {
    for (;;) {
      std::size_t index;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || failure_ || next_ == count_ || next_ < taken_ + ahead_; });
        if (stopping_ || failure_ || next_ == count_) return;
        // Claimed under the lock so no two workers get the same index; the deflating itself runs
        // unlocked.
        index = next_++;
      }
      try {
        Chunk chunk = deflate_chunk(data_, index, count_);
        std::lock_guard lock(mutex_);
        chunks_[index] = std::move(chunk);
        ready_[index] = 1;
      } catch (...) {
        std::lock_guard lock(mutex_);
        // The first failure is kept; every worker then leaves at its next check, and take()
        // rethrows it.
        if (!failure_) failure_ = std::current_exception();
      }
      // Workers and the taking thread wait on the same condition variable, so waking just one
      // could wake the wrong side.
      changed_.notify_all();
    }
  }

  std::span<const std::uint8_t> data_;
  std::size_t count_;
  std::size_t ahead_;
  std::vector<Chunk> chunks_;
  std::vector<char> ready_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> workers_;
};

unsigned thread_count(unsigned requested, std::size_t chunks) {
  // hardware_concurrency() may return 0, hence the minimum of 1. With 8 cores and 3 chunks the
  // result is 3.
  unsigned threads = requested != 0 ? requested : std::max(1u, std::thread::hardware_concurrency());
  threads = std::min<unsigned>(threads, 32);
  return static_cast<unsigned>(std::min<std::size_t>(threads, chunks));
}

}  // namespace

void deflate_stream(std::span<const std::uint8_t> data, unsigned threads, const StreamSink& sink,
                    const ChunkProgress& progress) {
  // Rounds up, and gives at least one chunk so that empty input still gets a final deflate block.
  const std::size_t count = std::max<std::size_t>(1, (data.size() + kDeflateChunk - 1) / kDeflateChunk);
  threads = thread_count(threads, count);

  const std::uint8_t header[2] = {0x78, 0x9C};  // deflate, 32 KiB window, default level
  sink(header);
  uLong adler = 1;
  auto emit = [&](const Chunk& chunk, std::size_t index) {
    sink(chunk.bytes);
    adler = adler32_combine(adler, chunk.adler, static_cast<z_off_t>(chunk.length));
    if (progress) progress(index + 1, count);
  };
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) emit(deflate_chunk(data, i, count), i);
  } else {
    // If the sink throws, the pipeline's destructor stops and joins the workers before the
    // exception leaves this block.
    ChunkPipeline pipeline(data, count, threads);
    for (std::size_t i = 0; i < count; ++i) emit(pipeline.take(i), i);
  }
  // zlib stores the checksum with its most significant byte first, unlike the little-endian
  // integers inside deflate.
  const std::uint8_t trailer[4] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                   static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
  sink(trailer);
}

std::vector<std::uint8_t> compress_fragments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  deflate_stream({data, size}, 0, [&out](std::span<const std::uint8_t> piece) {
    out.insert(out.end(), piece.begin(), piece.end());
  });
  return out;
}

}  // namespace quorvel
