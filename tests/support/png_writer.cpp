/*
 * Assembles a PNG in memory: signature, header, the caller's extra chunks, the deflated scanlines
 * and the end chunk. Header fields and scanlines are written as given without being checked
 * against each other, so a test can describe an inconsistent image. The solid path for ordinary
 * pictures builds the scanlines from a colour function and goes through the same assembly.
 */
#include "support/png_writer.hpp"

#include <zlib.h>

#include <stdexcept>

namespace testing_support {

namespace {

void big_endian(PngBytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length counts the body alone, while the CRC covers type and body but not the length, hence
// start is taken after the length is written.
void chunk(PngBytes& out, const std::string& type, const PngBytes& body) {
  big_endian(out, static_cast<std::uint32_t>(body.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), body.begin(), body.end());
  big_endian(out, static_cast<std::uint32_t>(
                      crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

}  // namespace

PngBytes png_file(const PngImage& image) {
  PngBytes out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  PngBytes header;
  big_endian(header, image.width);
  big_endian(header, image.height);
  header.insert(header.end(),
                {static_cast<std::uint8_t>(image.depth), static_cast<std::uint8_t>(image.type), 0,
                 0, static_cast<std::uint8_t>(image.interlace)});
  chunk(out, "IHDR", header);
  for (const auto& [type, body] : image.chunks) chunk(out, type, body);
  uLongf size = compressBound(static_cast<uLong>(image.scanlines.size()));
  PngBytes deflated(size);
  // size goes in as the buffer's capacity and comes back as the bytes used, so the buffer is
  // trimmed afterwards.
  if (compress(deflated.data(), &size, image.scanlines.data(),
               static_cast<uLong>(image.scanlines.size())) != Z_OK) {
    throw std::runtime_error("png_file: compress failed");
  }
  deflated.resize(size);
  const std::size_t parts = std::max<std::size_t>(1, image.data_chunks);
  for (std::size_t k = 0; k < parts; ++k) {
    // Cuts without gaps or overlap: 100 bytes in 3 parts give 0-33, 33-66 and 66-100. With more
    // parts than bytes, some chunks are empty.
    const std::size_t from = deflated.size() * k / parts, to = deflated.size() * (k + 1) / parts;
    chunk(out, "IDAT", PngBytes(deflated.begin() + from, deflated.begin() + to));
  }
  chunk(out, "IEND", {});
  return out;
}

PngBytes rgb_png(
    std::uint32_t width, std::uint32_t height,
    const std::function<std::array<std::uint8_t, 3>(std::uint32_t, std::uint32_t)>& colour) {
  PngImage image;
  image.width = width, image.height = height;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Filter byte 0, meaning unfiltered, so a row of 2 pixels takes 7 bytes.
    image.scanlines.push_back(0);
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto c = colour(x, y);
      image.scanlines.insert(image.scanlines.end(), c.begin(), c.end());
    }
  }
  return png_file(image);
}

}  // namespace testing_support
