#include "quorvel/export/compress.hpp"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "quorvel/base/threads.hpp"

namespace quorvel {
namespace {

constexpr int kLevel = 6;
constexpr std::size_t kWindow = 32768;

struct Chunk {
  std::vector<std::uint8_t> bytes;
  uLong adler = 0;
  std::size_t length = 0;
};

// Where chunk `index` (counted from the end) lies and how many bytes before it prime it. With the
// document's size unknown, the chunk and its 32 KiB before are known to be written.
struct ChunkSpan {
  const std::uint8_t* begin;
  std::size_t length;
  std::size_t primed;
};

// Decided by the document's size alone: a document of at most kDeflateChunk bytes never has a
// chunk taken before it is whole. It is cut into equal chunks of kSmallDeflateChunk bytes up to
// twice that: a short piece left over would take less time than the thread started for it.
std::size_t chunk_bytes(std::optional<std::size_t> size) {
  if (!size || *size > kDeflateChunk) return kDeflateChunk;
  const std::size_t count = std::max<std::size_t>(1, *size / kSmallDeflateChunk);
  return std::max<std::size_t>(1, (*size + count - 1) / count);
}

ChunkSpan chunk_span(const std::uint8_t* end, std::optional<std::size_t> size, std::size_t index) {
  const std::size_t chunk = chunk_bytes(size);
  const std::size_t near = index * chunk;
  const std::size_t far = size ? std::min(near + chunk, *size) : near + chunk;
  const std::size_t primed = size ? std::min(kWindow, *size - far) : kWindow;
  return {end - far, far - near, primed};
}

std::size_t chunk_count(std::size_t size) {
  const std::size_t chunk = chunk_bytes(size);
  return std::max<std::size_t>(1, (size + chunk - 1) / chunk);
}

[[noreturn]] void zlib_failed(int status) {
  throw std::runtime_error("Fragments export: zlib compression failed (zlib error " +
                           std::to_string(status) + ")");
}

// Raw deflate of one chunk; all but the document's last end on a byte boundary (sync flush) so the
// pieces join into one deflate stream.
Chunk deflate_chunk(const ChunkSpan& span, bool last) {
  z_stream stream{};
  int status = deflateInit2(&stream, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (status != Z_OK) zlib_failed(status);
  const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, deflateEnd);
  if (span.primed > 0) {
    status = deflateSetDictionary(&stream, span.begin - span.primed, static_cast<uInt>(span.primed));
    if (status != Z_OK) zlib_failed(status);
  }

  Chunk chunk;
  chunk.length = span.length;
  chunk.adler = adler32_z(1, span.begin, span.length);
  chunk.bytes.resize(deflateBound(&stream, static_cast<uLong>(span.length)) + 16);
  stream.next_in = const_cast<Bytef*>(span.begin);
  stream.avail_in = static_cast<uInt>(span.length);
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    stream.next_out = chunk.bytes.data() + stream.total_out;
    stream.avail_out = static_cast<uInt>(chunk.bytes.size() - stream.total_out);
    status = deflate(&stream, flush);
    if (status == Z_STREAM_ERROR) zlib_failed(status);
    // A flush that ended exactly at the end of the space reports no progress on the next call.
    if (last ? status == Z_STREAM_END : stream.avail_out > 0 || status == Z_BUF_ERROR) break;
    chunk.bytes.resize(chunk.bytes.size() * 2);
  }
  chunk.bytes.resize(stream.total_out);
  chunk.bytes.shrink_to_fit();  // chunks wait for the document's start; keep only what they hold
  return chunk;
}

unsigned thread_count(unsigned requested) {
  return requested != 0 ? std::min(requested, kMostDeflateThreads) : stage_threads(0, kMostDeflateThreads);
}

}  // namespace

// Workers take chunks from the end as soon as they (and the window before them) are written.
struct BackwardDeflater::Pipeline {
  std::mutex mutex;
  std::condition_variable changed;
  const std::uint8_t* end = nullptr;
  std::size_t available = 0;        // written bytes before end
  std::optional<std::size_t> size;  // the document's, once whole
  std::deque<Chunk> chunks;         // by index from the end
  std::size_t next = 0;             // the next index to take
  std::size_t done = 0;
  bool stopping = false;
  std::exception_ptr failure;
  std::vector<std::thread> workers;

  bool all_taken() const { return size && next >= chunk_count(*size); }
  bool can_take() const { return size ? next < chunk_count(*size) : available >= (next + 1) * kDeflateChunk + kWindow; }

  void work() {
    for (;;) {
      std::size_t index;
      ChunkSpan span;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || failure || all_taken() || can_take(); });
        if (stopping || failure || all_taken()) return;
        index = next++;
        span = chunk_span(end, size, index);
      }
      deflate(index, span);
    }
  }

  // Deflates a chunk taken under the lock and files it.
  void deflate(std::size_t index, const ChunkSpan& span) {
    try {
      Chunk chunk = deflate_chunk(span, index == 0);
      std::lock_guard lock(mutex);
      if (chunks.size() <= index) chunks.resize(index + 1);
      chunks[index] = std::move(chunk);
      ++done;
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
    }
    changed.notify_all();
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    for (std::thread& worker : workers) worker.join();
    workers.clear();
  }
};

BackwardDeflater::BackwardDeflater(unsigned threads)
    : pipeline_(std::make_unique<Pipeline>()), threads_(threads) {}

// Started only once there is more than one chunk to deflate: one chunk gains nothing from them.
// No more than there are chunks: each thread costs a start whether it finds work or not.
void BackwardDeflater::start_workers(std::size_t chunks) {
  Pipeline& p = *pipeline_;
  // The caller is the last: it writes the document meanwhile, and deflates too once it is whole.
  const unsigned threads = static_cast<unsigned>(
      std::min<std::size_t>(thread_count(threads_), chunks));  // the cores are asked only when needed
  p.workers.reserve(threads - 1);
  try {
    for (unsigned t = 1; t < threads; ++t) p.workers.emplace_back([&p] { p.work(); });
  } catch (...) {
    p.stop();
    throw;
  }
  threads_ = 1;
}

BackwardDeflater::~BackwardDeflater() { pipeline_->stop(); }

void BackwardDeflater::stop() { pipeline_->stop(); }

void BackwardDeflater::written(const std::uint8_t* end, std::size_t size) {
  Pipeline& p = *pipeline_;
  // The document's size, and so its chunk count, is not known yet.
  if (threads_ != 1 && size > kDeflateChunk + kWindow) start_workers(SIZE_MAX);
  // Waking the workers about twice per chunk is enough.
  if (p.workers.empty() || size < notify_at_) return;
  notify_at_ = size + kDeflateChunk / 2;
  {
    std::lock_guard lock(p.mutex);
    p.end = end;
    p.available = size;
  }
  p.changed.notify_all();
}

void BackwardDeflater::finish(std::span<const std::uint8_t> document, const StreamSink& sink,
                              const ChunkProgress& progress) {
  Pipeline& p = *pipeline_;
  const std::uint8_t* end = document.data() + document.size();
  const std::size_t count = chunk_count(document.size());
  if (threads_ != 1 && count > 1) start_workers(count);
  {
    std::lock_guard lock(p.mutex);
    if (p.end && p.end != end) throw std::logic_error("Fragments export: the document moved while deflated");
    p.end = end;
    p.size = p.available = document.size();
  }
  p.changed.notify_all();

  if (p.workers.empty()) {
    p.chunks.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      p.chunks[i] = deflate_chunk(chunk_span(end, document.size(), i), i == 0);
      if (progress) progress(i + 1, count);
    }
  } else {
    for (std::size_t reported = 0; reported < count;) {
      std::optional<std::size_t> index;
      ChunkSpan span{};
      {
        std::unique_lock lock(p.mutex);
        if (!p.all_taken() && !p.failure) {
          index = p.next++;
          span = chunk_span(end, p.size, *index);
        } else {
          p.changed.wait(lock, [&] { return p.done > reported || p.failure; });
        }
      }
      if (index) p.deflate(*index, span);
      {
        std::lock_guard lock(p.mutex);
        if (p.failure) std::rethrow_exception(p.failure);
        if (p.done == reported) continue;
        reported = p.done;
      }
      if (progress) progress(reported, count);
    }
    p.stop();
  }

  // The stream runs from the document's start: the chunks in reverse order of their indices.
  const std::uint8_t header[2] = {0x78, 0x9C};  // deflate, 32 KiB window, default level
  sink(header);
  uLong adler = 1;
  for (std::size_t i = count; i-- > 0;) {
    Chunk& chunk = p.chunks[i];
    sink(chunk.bytes);
    adler = adler32_combine(adler, chunk.adler, static_cast<z_off_t>(chunk.length));
    std::vector<std::uint8_t>().swap(chunk.bytes);
  }
  const std::uint8_t trailer[4] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                   static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
  sink(trailer);
}

void deflate_stream(std::span<const std::uint8_t> data, unsigned threads, const StreamSink& sink,
                    const ChunkProgress& progress) {
  BackwardDeflater deflater(threads);
  deflater.finish(data, sink, progress);
}

std::vector<std::uint8_t> compress_fragments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  deflate_stream({data, size}, 0, [&out](std::span<const std::uint8_t> piece) {
    out.insert(out.end(), piece.begin(), piece.end());
  });
  return out;
}

}  // namespace quorvel
