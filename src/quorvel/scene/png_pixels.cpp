/*
 * Decodes a PNG held in memory into 8-bit RGBA pixels, and answers whether a stretch of the image
 * has one colour. decode_png first walks the chunks, collecting header, palette, transparency and
 * the places of the image data, and only then inflates that data row by row. Each row is
 * unfiltered against the one above, widened to RGBA and, if a limit is set, counted for colours.
 * Last it fills runs, which flat_colour uses to test a span of a row in one step. Malformed input
 * throws; too many colours give an empty result.
 */
#include "quorvel/scene/png_pixels.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "quorvel/base/text.hpp"

namespace quorvel {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Marked noreturn, so callers need no path after it.
[[noreturn]] void fail(const std::string& what, std::uint64_t at) {
  throw std::runtime_error("PNG: " + what + " at " + hex_offset(at));
}

// Each byte is widened before its shift, so a top byte of 128 or more does not overflow a signed
// int. The bytes 0, 0, 1, 2 give 258.
std::uint32_t big_endian(ByteView b, std::uint64_t at) {
  ByteView four = b.sub(at, 4);
  return std::uint32_t{four[0]} << 24 | std::uint32_t{four[1]} << 16 | std::uint32_t{four[2]} << 8 |
         four[3];
}

// depth is bits per sample, type the PNG colour type, and channels the samples per pixel, 0 for an
// unknown type.
struct Header {
  std::uint32_t width = 0, height = 0;
  int depth = 0, type = 0, channels = 0;
};

// An indexed image has one sample, the palette index. The 0 for unknown types is what read_header
// tests for.
int channels_of(int type) {
  switch (type) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
  }
}

// Depths below 8 are let through only for the one-channel types 0 and 3. The sample reader in
// decode_png relies on that when it finds packed pixels by x alone.
bool depth_allowed(int type, int depth) {
  switch (type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default: return depth == 8 || depth == 16;
  }
}

// Checks the whole header before decode_png allocates anything from its sizes.
Header read_header(ByteView b, std::uint64_t at, std::uint32_t length) {
  if (length != 13) fail("expected a 13-byte header, found " + std::to_string(length), at);
  Header h;
  h.width = big_endian(b, at);
  h.height = big_endian(b, at + 4);
  h.depth = b.u8(at + 8);
  h.type = b.u8(at + 9);
  h.channels = channels_of(h.type);
  if (h.width == 0 || h.height == 0) fail("expected a size above zero, found 0", at);
  // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32. The width has its own
  // limit as well, and since runs stores lengths up to the width in 16 bits, that limit must stay
  // within 65535.
  if (std::uint64_t{h.width} * h.height > kMaxTexturePixels || h.width > kMaxTextureSide) {
    fail("expected at most " + std::to_string(kMaxTexturePixels) + " pixels, found " +
             std::to_string(h.width) + " x " + std::to_string(h.height),
         at);
  }
  if (h.channels == 0 || !depth_allowed(h.type, h.depth)) {
    fail("expected a colour type and bit depth of the format, found type " +
             std::to_string(h.type) + " at depth " + std::to_string(h.depth),
         at + 8);
  }
  if (b.u8(at + 10) != 0 || b.u8(at + 11) != 0) {
    fail("expected compression and filter method 0, found " + std::to_string(b.u8(at + 10)) +
             " and " + std::to_string(b.u8(at + 11)),
         at + 10);
  }
  // The decoder reads rows straight from top to bottom, which does not fit the passes of an
  // interlaced image.
  if (b.u8(at + 12) != 0)
    fail("expected no interlacing, found method " + std::to_string(b.u8(at + 12)), at + 12);
  return h;
}

// Picks the neighbour closest to a + b - c, where a is left, b above and c above left. Ties go to
// a, then b, and this order must match the encoder's. For 10, 20 and 15 the estimate is 15, the
// distances are 5, 5 and 0, and c is returned.
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes a row's filter in place, against the row above (zeros for the first).
void unfilter(std::uint8_t filter, std::vector<std::uint8_t>& row,
              const std::vector<std::uint8_t>& up, std::size_t step, std::uint64_t at) {
  // Sums wrap modulo 256, as the format wants: 250 + 10 gives 4. The loops must run left to right,
  // because row[i - step] has to be decoded already when it is used.
  const std::size_t n = row.size();
  switch (filter) {
    case 0: return;
    // The first step bytes have no left neighbour and stay as they are.
    case 1:
      for (std::size_t i = step; i < n; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + row[i - step]);
      return;
    case 2:
      for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + up[i]);
      return;
    case 3:
      for (std::size_t i = 0; i < n; ++i) {
        // The average is taken in int: 200 and 100 give 150, where a byte sum would have wrapped
        // to 44 first.
        const int left = i >= step ? row[i - step] : 0;
        row[i] = static_cast<std::uint8_t>(row[i] + (left + up[i]) / 2);
      }
      return;
    case 4:
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t left = i >= step ? row[i - step] : 0;
        // The pixel above left; like the left one, it counts as zero for the first pixel of a row.
        const std::uint8_t corner = i >= step ? up[i - step] : 0;
        row[i] = static_cast<std::uint8_t>(row[i] + paeth(left, up[i], corner));
      }
      return;
    default: fail("expected a row filter of 0 to 4, found " + std::to_string(filter), at);
  }
}

// Owns the zlib state, so that it is released on each way out of decode_png, thrown errors and the
// early empty return included. It cannot be copied, since two owners would release the same state
// twice.
struct Inflater {
  // Zeroed, which gives zlib its default allocators and an empty input.
  z_stream z{};
  Inflater() {
    if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { inflateEnd(&z); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

}  // namespace

namespace {

// The pixels, counted from 0, whose centres lie in [t0, t1] of an image side of size pixels,
// t in repeats of the image: one run, two when it crosses the image's edge, the whole side when
// it spans the image. The pixel under the middle when no centre lies inside.
std::vector<std::pair<std::uint32_t, std::uint32_t>> covered(double t0, double t1,
                                                             std::uint32_t size) {
  // Pixel i has its centre at (i + 0.5) / size. For 0.25 to 0.75 on a side of 4, first is 1 and
  // last is 2.
  double first = std::ceil(t0 * size - 0.5), last = std::floor(t1 * size - 0.5);
  if (last < first) first = last = std::floor((t0 + t1) / 2 * size);
  if (last - first + 1 >= size) return {{0, size - 1}};
  // Shifts the run by whole repeats so that it starts inside the image; floor makes this work for
  // negative t too. On a side of 4, pixel -1 gets base -4 and becomes 3.
  const double base = std::floor(first / size) * size;
  const auto a = static_cast<std::uint32_t>(first - base),
             b = static_cast<std::uint32_t>(last - base);
  if (b < size) return {{a, b}};
  // For 0.75 to 1.25 on a side of 4 the run is 3 to 4, which splits into {3, 3} and {0, 0}.
  return {{a, size - 1}, {0, b - size}};
}

}  // namespace

// Compares the first pixel of each covered row piece with the colour found so far and lets runs
// vouch for the rest of that piece. The result is empty as soon as two colours meet.
std::optional<std::array<std::uint8_t, 4>> Pixels::flat_colour(double u0, double u1, double v0,
                                                               double v1) const {
  for (double t : {u0, u1, v0, v1}) {
    // Keeps NaN, infinities and huge values from the casts to unsigned pixel numbers in covered.
    if (!std::isfinite(t) || std::abs(t) > 1e9) return std::nullopt;
  }
  std::optional<std::array<std::uint8_t, 4>> colour;
  for (const auto& [x0, x1] : covered(u0, u1, width)) {
    for (const auto& [r0, r1] : covered(v0, v1, height)) {
      for (std::uint32_t r = r0; r <= r1; ++r) {
        // v counts from the bottom of the image while rows are stored from the top, hence the
        // flip.
        const std::size_t at = std::size_t{height - 1 - r} * width + x0;
        const std::uint8_t* p = rgba.data() + 4 * at;
        const std::array<std::uint8_t, 4> here{p[0], p[1], p[2], p[3]};
        if (colour && here != *colour) return std::nullopt;
        // The run that starts at x0 must reach x1. For pixels 2 to 5 it has to be at least 4 long.
        if (runs[at] < x1 - x0 + 1) return std::nullopt;
        colour = here;
      }
    }
  }
  return colour;
}

// most_colours bounds the number of distinct RGBA values; kAnyColours turns the count off.
std::optional<Pixels> decode_png(ByteView png, std::size_t most_colours) {
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) {
    fail("expected the PNG signature, found " +
             hex_upper(std::span(png.data(), std::min<std::size_t>(png.size(), 8))),
         png.base());
  }
  std::optional<Header> header;
  std::uint64_t header_at = 0;
  std::vector<std::uint8_t> palette;                          // four bytes an entry
  std::optional<std::array<std::uint16_t, 3>> key;            // the one transparent grey or colour
  std::vector<std::pair<std::uint64_t, std::uint32_t>> data;  // IDAT chunks: start, length
  std::uint64_t at = 8;
  bool ended = false;
  while (!ended) {
    // A chunk is a 4-byte length, a 4-byte type, the body and a 4-byte checksum, so the body
    // starts 8 bytes in.
    const std::uint32_t length = big_endian(png, at);
    const ByteView type = png.sub(at + 4, 4);
    const std::uint64_t body = at + 8;
    // The sum is made in 64 bits, so a length near the 32-bit limit cannot wrap. The branches
    // below read the body relying on this check.
    png.sub(body, std::uint64_t{length} + 4);  // the chunk and its checksum lie inside
    const std::string name(reinterpret_cast<const char*>(type.data()), 4);
    // Guarantees that header is set in the branches for later chunks, which read it without
    // asking.
    if (!header && name != "IHDR")
      fail("expected the header chunk first, found " + hex_upper(std::span(type.data(), 4)), at);
    if (name == "IHDR") {
      if (header) fail("expected one header chunk, found another", at);
      header = read_header(png, body, length);
      header_at = body;
    } else if (name == "PLTE") {
      if (length % 3 != 0 || length > 768)
        fail("expected up to 256 entries of 3 bytes, found " + std::to_string(length) + " bytes",
             at);
      for (std::uint32_t k = 0; k < length; k += 3) {
        // Entries start opaque; a transparency chunk may lower their alpha afterwards.
        palette.insert(palette.end(), {png[body + k], png[body + k + 1], png[body + k + 2], 255});
      }
    } else if (name == "tRNS") {
      // For an indexed image the chunk lists alpha values from entry 0 on. Entries past the end of
      // the list stay opaque, and values past the end of the palette are ignored.
      if (header->type == 3) {
        for (std::uint32_t k = 0; k < length && 4 * k + 3 < palette.size(); ++k)
          palette[4 * k + 3] = png[body + k];
      } else if (header->type == 0 && length >= 2) {
        const std::uint16_t g = static_cast<std::uint16_t>(png[body] << 8 | png[body + 1]);
        // Grey is stored three times, so that one comparison of three samples serves both grey and
        // colour images.
        key = std::array<std::uint16_t, 3>{g, g, g};
      } else if (header->type == 2 && length >= 6) {
        key = std::array<std::uint16_t, 3>{};
        for (int c = 0; c < 3; ++c)
          (*key)[c] = static_cast<std::uint16_t>(png[body + 2 * c] << 8 | png[body + 2 * c + 1]);
      }
    } else if (name == "IDAT") {
      // Only the places are kept: the chunks together form one deflate stream, which may be cut at
      // any byte.
      data.emplace_back(body, length);
    } else if (name == "IEND") {
      ended = true;
    }
    // Moves past body and checksum. Chunks of other types are skipped this way too.
    at = body + length + 4;
  }
  if (data.empty()) fail("expected image data before the end chunk, found none", at);
  const Header& h = *header;
  if (h.type == 3 && palette.empty()) {
    fail("expected a palette for an indexed image, found none", header_at + 9);
  }

  const std::size_t bits = static_cast<std::size_t>(h.channels) * h.depth;
  // Rounded up to whole bytes: 3 pixels of 1 bit take 1 byte.
  const std::size_t row_bytes = (std::size_t{h.width} * bits + 7) / 8;
  // The filters' distance to the pixel on the left, in bytes. It is 8 for RGBA at 16 bits and at
  // least 1 where several pixels share a byte.
  const std::size_t step = std::max<std::size_t>(1, bits / 8);
  Pixels out;
  out.width = h.width;
  out.height = h.height;
  out.rgba.resize(std::size_t{h.width} * h.height * 4);
  std::vector<std::uint8_t> row(row_bytes), up(row_bytes, 0);
  std::unordered_set<std::uint32_t> colours;
  Inflater inflater;
  z_stream& z = inflater.z;
  std::size_t chunk = 0;
  // Returns the raw sample at its full depth. Packed pixels fill a byte from the high bits down:
  // at depth 2, pixel 1 is found by shifting right by 4 and masking with 3.
  const auto sample = [&](std::uint32_t x, int c) -> std::uint32_t {
    if (h.depth == 16)
      return std::uint32_t{row[(std::size_t{x} * h.channels + c) * 2]} << 8 |
             row[(std::size_t{x} * h.channels + c) * 2 + 1];
    if (h.depth == 8) return row[std::size_t{x} * h.channels + c];
    const std::size_t bit = std::size_t{x} * h.depth;
    return (row[bit / 8] >> (8 - h.depth - bit % 8)) & ((1u << h.depth) - 1);
  };
  // Brings a sample to 8 bits: 16-bit values keep their high byte, and short ones are stretched
  // over the full range, so 2 at depth 2 becomes 2 * 255 / 3 = 170.
  const auto byte_of = [&](std::uint32_t value) -> std::uint8_t {
    if (h.depth == 16) return static_cast<std::uint8_t>(value >> 8);
    if (h.type == 3 || h.depth == 8) return static_cast<std::uint8_t>(value);
    return static_cast<std::uint8_t>(value * 255 / ((1u << h.depth) - 1));
  };
  for (std::uint32_t y = 0; y < h.height; ++y) {
    std::uint8_t filter = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      // The filter byte, then the row.
      z.next_out = k == 0 ? &filter : row.data();
      z.avail_out = static_cast<uInt>(k == 0 ? 1 : row_bytes);
      while (z.avail_out > 0) {
        // The next chunk is attached only when the current one is used up, so no input is lost. An
        // empty chunk just brings the loop back here.
        if (z.avail_in == 0) {
          if (chunk == data.size()) {
            fail("expected " + std::to_string(h.height) + " rows of image data, found " +
                     std::to_string(y),
                 data.back().first);
          }
          z.next_in = const_cast<Bytef*>(png.data() + data[chunk].first);
          z.avail_in = data[chunk].second;
          ++chunk;
          continue;
        }
        const int status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_MEM_ERROR) throw std::bad_alloc();
        // The stream may end exactly with the last row; ending while bytes are still wanted means
        // rows are missing.
        if (status == Z_STREAM_END && z.avail_out > 0)
          fail("expected " + std::to_string(h.height) + " rows of image data, found " +
                   std::to_string(y),
               data[chunk - 1].first);
        // Z_BUF_ERROR only says that no progress was possible, so it does not count as damage.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
          fail(std::string("expected deflated image data, found damage (") +
                   (z.msg ? z.msg : "zlib") + ")",
               data[chunk - 1].first);
        }
      }
    }
    // Runs on the whole row before any sample is read. At least one chunk has been attached by
    // now, so chunk - 1 is valid.
    unfilter(filter, row, up, step, data[chunk - 1].first);
    std::uint8_t* dst = out.rgba.data() + std::size_t{y} * h.width * 4;
    for (std::uint32_t x = 0; x < h.width; ++x, dst += 4) {
      if (h.type == 3) {
        const std::uint32_t index = sample(x, 0);
        if (4 * index + 3 >= palette.size()) {
          fail("expected a palette index below " + std::to_string(palette.size() / 4) + ", found " +
                   std::to_string(index),
               data[chunk - 1].first);
        }
        std::memcpy(dst, palette.data() + 4 * index, 4);
        continue;
      }
      const bool colour = h.type == 2 || h.type == 6;
      std::array<std::uint32_t, 3> raw{};
      // The raw samples are kept for the transparency test. At 16 bits, 0x1234 and 0x1235 both
      // shrink to 0x12, but only the one equal to the key may turn transparent.
      for (int c = 0; c < 3; ++c) raw[c] = sample(x, colour ? c : 0);
      for (int c = 0; c < 3; ++c) dst[c] = byte_of(raw[c]);
      if (h.type == 4 || h.type == 6) {
        // Alpha is the last sample of a pixel in both types that carry it.
        dst[3] = byte_of(sample(x, h.channels - 1));
      } else {
        dst[3] = key && raw[0] == (*key)[0] && raw[1] == (*key)[1] && raw[2] == (*key)[2] ? 0 : 255;
      }
    }
    // Colours are counted where a row changes: an image of patches is counted at little cost,
    // and a photograph given up within its first rows.
    dst = out.rgba.data() + std::size_t{y} * h.width * 4;
    for (std::uint32_t x = 0; x < h.width && most_colours != kAnyColours; ++x) {
      // The first pixel of each row is always looked up, as it has no left neighbour.
      if (x > 0 && std::memcmp(dst + 4 * x, dst + 4 * x - 4, 4) == 0) continue;
      std::uint32_t colour;
      std::memcpy(&colour, dst + 4 * x, 4);
      // With a limit of 2, the third distinct colour ends the decoding here, before the remaining
      // rows are inflated.
      if (colours.insert(colour).second && colours.size() > most_colours) return std::nullopt;
    }
    // The unfiltered row becomes the one above for the next pass, and the older buffer is
    // overwritten.
    std::swap(row, up);
  }
  out.runs.resize(std::size_t{h.width} * h.height);
  for (std::uint32_t y = 0; y < h.height; ++y) {
    const std::size_t first = std::size_t{y} * h.width;
    // Goes from right to left, because each run builds on the one to its right. A row of colours
    // A, A, B gets 2, 1, 1, and no run continues into the next row.
    for (std::uint32_t x = h.width; x-- > 0;) {
      const bool same = x + 1 < h.width && std::memcmp(&out.rgba[4 * (first + x)],
                                                       &out.rgba[4 * (first + x + 1)], 4) == 0;
      out.runs[first + x] = static_cast<std::uint16_t>(same ? out.runs[first + x + 1] + 1 : 1);
    }
  }
  return out;
}

}  // namespace quorvel
