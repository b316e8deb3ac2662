#pragma once
// Writes small PNG images for tests: any header, the scanlines as given, extra chunks.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

using PngBytes = std::vector<std::uint8_t>;

struct PngImage {
  std::uint32_t width = 1, height = 1;
  int depth = 8, type = 2, interlace = 0;
  PngBytes scanlines;  // each row its filter byte, then its bytes, before deflating
  std::vector<std::pair<std::string, PngBytes>> chunks;  // between the header and the data
  std::size_t data_chunks = 1;  // the deflated data cut into this many chunks
};

PngBytes png_file(const PngImage& image);

// An 8-bit RGB image, every row unfiltered, each pixel the colour of its column and row (top 0).
PngBytes rgb_png(
    std::uint32_t width, std::uint32_t height,
    const std::function<std::array<std::uint8_t, 3>(std::uint32_t, std::uint32_t)>& colour);

}  // namespace testing_support
