#pragma once
// The pixels of a PNG texture, for the colour a face shows where its texture maps.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quorvel/base/byte_view.hpp"

namespace quorvel {

struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top first, four bytes a pixel
  // How many pixels from each one rightwards, itself included, are of its colour (at most
  // the width).
  std::vector<std::uint16_t> runs;

  // The one colour of every pixel whose centre lies in the texture rectangle [u0, u1] x [v0, v1]
  // (the pixel under its middle when none does); none when they differ. The image repeats, and v
  // counts up from its bottom row.
  std::optional<std::array<std::uint8_t, 4>> flat_colour(double u0, double u1, double v0,
                                                         double v1) const;
};

// Larger images are not decoded: 4 Mi pixels hold 24 MiB with their runs.
inline constexpr std::uint64_t kMaxTexturePixels = std::uint64_t{1} << 22;
inline constexpr std::uint32_t kMaxTextureSide = 0xFFFF;

inline constexpr std::size_t kAnyColours = ~std::size_t{0};

// Every PNG of bit depth 1 to 16 in any colour type, not interlaced, within those sizes; none when
// it holds more than most_colours colours (telling takes only the rows up to the first too many).
// Throws
// runtime_error saying what was expected and found, and where, for anything else, damage included;
// out_of_range for a chunk that runs past the end.
std::optional<Pixels> decode_png(ByteView png, std::size_t most_colours = kAnyColours);

}  // namespace quorvel
