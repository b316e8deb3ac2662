/*
 * Checks the chunked deflater by feeding it data whose matches reach back across chunk borders.
 * Helpers build the input, gather the sink's pieces in arrival order and inflate the result with
 * zlib. The single-threaded stream is the reference: other thread counts and the backward builder
 * must match it byte for byte. Further tests compare its size with one zlib pass and cover a
 * throwing sink and progress reports.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "quorvel/export/compress.hpp"

using namespace quorvel;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes deflated(const Bytes& data, unsigned threads) {
  Bytes out;
  deflate_stream(data, threads, [&out](std::span<const std::uint8_t> piece) {
    out.insert(out.end(), piece.begin(), piece.end());
  });
  return out;
}

Bytes inflated(const Bytes& stream, std::size_t size) {
  // The spare byte keeps the buffer non-empty for an empty document, and lets a stream that yields
  // one byte too many show up as a longer result instead of a zlib error.
  Bytes out(size + 1);
  uLongf length = out.size();
  EXPECT_EQ(uncompress(out.data(), &length, stream.data(), stream.size()), Z_OK);
  out.resize(length);
  return out;
}

Bytes one_pass(const Bytes& data) {
  // zlib's upper bound for this input, so compress2 cannot run out of room; the call then
  // overwrites length with the size really used.
  uLongf length = compressBound(data.size());
  Bytes out(length);
  EXPECT_EQ(compress2(out.data(), &length, data.data(), data.size(), 6), Z_OK);
  out.resize(length);
  return out;
}

// A 20 000-byte random block over and over: every repeat lies within the window of the one before,
// so a chunk that starts without the 32 KiB before it pays for a whole block again.
Bytes repeated_noise(std::size_t size) {
  // The fixed seed gives the same bytes on every call, so separately built inputs of one size are
  // equal.
  std::mt19937 random(7);
  Bytes block(20000);
  for (auto& b : block) b = static_cast<std::uint8_t>(random());
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = block[i % block.size()];
  return data;
}

}  // namespace

TEST(DeflateStream, OneValidStreamWithTheSameBytesForAnyThreadCount) {
  const struct {
    const char* name;
    std::size_t size;
  } cases[] = {
      {"empty", 0},
      {"one byte", 1},
      {"one small chunk and a byte", kSmallDeflateChunk + 1},
      {"three small chunks and a byte, cut equally", 3 * kSmallDeflateChunk + 1},
      {"exactly one chunk, in small chunks", kDeflateChunk},
      {"one chunk and a byte", kDeflateChunk + 1},
      {"several chunks", 3 * kDeflateChunk + kDeflateChunk / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = repeated_noise(c.size);
    const Bytes single = deflated(data, 1);
    EXPECT_EQ(inflated(single, data.size()), data);
    // Only the single-threaded stream is inflated; equality with it proves the others valid too.
    for (unsigned threads : {2u, 3u, 8u}) EXPECT_EQ(deflated(data, threads), single) << threads << " threads";
    EXPECT_EQ(compress_fragments(data.data(), data.size()), single);
  }
}

TEST(DeflateStream, ChunksKeepTheRatioOfOnePass) {
  for (const std::size_t size : {kDeflateChunk, 5 * kDeflateChunk}) {
    const Bytes data = repeated_noise(size);
    const double chunked = static_cast<double>(deflated(data, 2).size());
    const double whole = static_cast<double>(one_pass(data).size());
    EXPECT_LE(chunked, whole * 1.01) << size << " bytes: " << chunked << " against " << whole;
  }
}

TEST(DeflateStream, SinkFailureStopsTheWorkers) {
  const Bytes data = repeated_noise(6 * kDeflateChunk);
  for (unsigned threads : {1u, 2u}) {
    int pieces = 0;
    auto sink = [&pieces](std::span<const std::uint8_t>) {
      if (++pieces == 3) throw std::runtime_error("disk full");
    };
    EXPECT_THROW(deflate_stream(data, threads, sink), std::runtime_error) << threads << " threads";
    // The sink threw on its third call, so a higher count would mean it was called again after
    // failing.
    EXPECT_EQ(pieces, 3);
  }
}

TEST(DeflateStream, ProgressRisesToTheChunkCount) {
  const Bytes data = repeated_noise(2 * kDeflateChunk + 5);
  for (unsigned threads : {1u, 2u}) {
    std::vector<std::size_t> seen;
    deflate_stream(
        data, threads, [](std::span<const std::uint8_t>) {},
        [&seen](std::size_t done, std::size_t total) {
          // Two full chunks and 5 bytes over make three.
          EXPECT_EQ(total, 3u);
          seen.push_back(done);
        });
    ASSERT_FALSE(seen.empty());
    // Equal neighbours pass as well, so a repeated count is accepted but a falling one is not.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 3u);
  }
}

// The document is handed over as a builder writes it, back to front, in uneven steps.
TEST(BackwardDeflater, DeflatingWhileWrittenGivesTheSameStream) {
  const Bytes data = repeated_noise(5 * kDeflateChunk + 12345);
  const Bytes whole = deflated(data, 1);
  for (unsigned threads : {1u, 2u, 3u}) {
    BackwardDeflater deflater(threads);
    const std::uint8_t* end = data.data() + data.size();
    // The end stays fixed while the finished tail grows. The loop stops below the full size, so
    // the first 1 to 77777 bytes are never announced and are left for finish to pick up.
    for (std::size_t size = 0; size < data.size(); size += 77777) deflater.written(end, size);
    Bytes out;
    deflater.finish(data, [&out](std::span<const std::uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
    EXPECT_EQ(out, whole) << threads << " threads";
  }
}
