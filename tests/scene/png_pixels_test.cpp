/*
 * Checks decode_png and Pixels::flat_colour on tiny images, most with scanline bytes spelled out
 * by hand. raw_image packs a header and scanlines into a PngImage, png_file turns that into file
 * bytes, decoded reads them back, and pixels_of regroups the result for comparison. filtered plays
 * the encoder's part, so the decoder has to undo the row filters. Later tests cover giving up at a
 * colour limit, the exact text and offset of refusals, and the colour under a texture rectangle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvel/scene/png_pixels.hpp"
#include "support/legacy_archive_writer.hpp"
#include "support/png_writer.hpp"

using namespace quorvel;
using testing_support::PngBytes;
using testing_support::PngImage;

namespace {

using Rgba8 = std::array<std::uint8_t, 4>;

// Testing k + 3 against the size, rather than subtracting from it, keeps an empty buffer from
// wrapping round.
std::vector<Rgba8> pixels_of(const Pixels& p) {
  std::vector<Rgba8> out;
  for (std::size_t k = 0; k + 3 < p.rgba.size(); k += 4) {
    out.push_back({p.rgba[k], p.rgba[k + 1], p.rgba[k + 2], p.rgba[k + 3]});
  }
  return out;
}

// Picks whichever of left (a), above (b) and corner (c) lies closest to a + b - c; ties go to a,
// then b. With 0, 5 and 200 the estimate is -195, the distances are 195, 200 and 395, and the
// result is 0.
std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Rows of raw bytes as an encoder filters them, every row with the same filter.
PngBytes filtered(const std::vector<PngBytes>& rows, int filter, std::size_t step) {
  PngBytes out;
  PngBytes up(rows.front().size(), 0);
  for (const PngBytes& row : rows) {
    out.push_back(static_cast<std::uint8_t>(filter));
    for (std::size_t i = 0; i < row.size(); ++i) {
      // Neighbours are unfiltered bytes one whole pixel back; the first pixel of a row has zeros
      // to its left.
      const int left = i >= step ? row[i - step] : 0, corner = i >= step ? up[i - step] : 0;
      const int predicted = filter == 1   ? left
                            : filter == 2 ? up[i]
                            : filter == 3 ? (left + up[i]) / 2
                            : filter == 4 ? paeth(left, up[i], corner)
                                          : 0;
      // The difference is kept modulo 256: under filter 1 the fourth byte of 200, 10, 250, 5
      // becomes 5 - 200 = -195, stored as 61.
      out.push_back(static_cast<std::uint8_t>(row[i] - predicted));
    }
    up = row;
  }
  return out;
}

// ASSERT needs a void function, so a missing result is recorded as a failure and an empty Pixels
// is returned instead of reading an empty optional.
Pixels decoded(const PngBytes& png) {
  auto pixels = decode_png(ByteView(png));
  EXPECT_TRUE(pixels);
  return pixels ? std::move(*pixels) : Pixels{};
}

// Scanlines are taken as they stand: callers put the filter byte before each row and pack short
// samples themselves. Wrong lengths pass through unchecked, which the refusal tests rely on.
PngImage raw_image(std::uint32_t width, std::uint32_t height, int depth, int type,
                   PngBytes scanlines) {
  PngImage s;
  s.width = width, s.height = height, s.depth = depth, s.type = type;
  s.scanlines = std::move(scanlines);
  return s;
}

}  // namespace

TEST(PngPixels, EveryRowFilterIsUndone) {
  // Values that overflow a byte in every predictor.
  const std::vector<PngBytes> rows{
      {200, 10, 250, 5, 128, 255}, {0, 255, 3, 250, 130, 1}, {90, 91, 250, 7, 0, 200}};
  for (int filter = 0; filter <= 4; ++filter) {
    SCOPED_TRACE(filter);
    const Pixels p =
        decoded(testing_support::png_file(raw_image(2, 3, 8, 2, filtered(rows, filter, 3))));
    ASSERT_EQ(p.width, 2u);
    ASSERT_EQ(p.height, 3u);
    EXPECT_EQ(pixels_of(p), (std::vector<Rgba8>{{200, 10, 250, 255},
                                                {5, 128, 255, 255},
                                                {0, 255, 3, 255},
                                                {250, 130, 1, 255},
                                                {90, 91, 250, 255},
                                                {7, 0, 200, 255}}));
  }
}

TEST(PngPixels, ColourTypesAndDepths) {
  struct Case {
    const char* name;
    PngImage png;
    std::vector<Rgba8> pixels;
  };
  // tRNS holds 16-bit samples even for an 8-bit image, so its six bytes name the colour 4, 5, 6
  // and only the second pixel turns transparent. The text chunk must change nothing.
  PngImage keyed = raw_image(2, 1, 8, 2, {0, 1, 2, 3, 4, 5, 6});
  keyed.chunks = {{"tRNS", {0, 4, 0, 5, 0, 6}}, {"tEXt", {'a', 0, 'b'}}};
  // The 2-bit indices, high bits first, are 0, 1, 2 and 3. Only two entries have an alpha, so the
  // other two stay opaque.
  PngImage indexed = raw_image(4, 1, 2, 3, {0, 0b00011011});
  indexed.chunks = {{"PLTE", {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42}}, {"tRNS", {0, 128}}};
  PngImage split = raw_image(3, 2, 8, 0, {0, 1, 2, 3, 0, 4, 5, 6});
  split.data_chunks = 3;
  // Short samples are stretched to a full byte: 0x5F at 4 bits holds 5 and 15, giving 5 * 17 = 85
  // and 15 * 17 = 255. Samples of 16 bits keep their high byte, so 0x1234 becomes 0x12.
  const Case cases[] = {
      {"grey, 1 bit",
       raw_image(3, 1, 1, 0, {0, 0b10100000}),
       {{255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}}},
      {"grey, 4 bits", raw_image(2, 1, 4, 0, {0, 0x5F}), {{85, 85, 85, 255}, {255, 255, 255, 255}}},
      {"grey, 16 bits", raw_image(1, 1, 16, 0, {0, 0x12, 0x34}), {{0x12, 0x12, 0x12, 255}}},
      {"grey and alpha", raw_image(1, 1, 8, 4, {0, 9, 99}), {{9, 9, 9, 99}}},
      {"colour, 16 bits with alpha",
       raw_image(1, 1, 16, 6, {0, 1, 2, 3, 4, 5, 6, 7, 8}),
       {{1, 3, 5, 7}}},
      {"colour key", keyed, {{1, 2, 3, 255}, {4, 5, 6, 0}}},
      {"palette, 2 bits, alpha for its first entries",
       indexed,
       {{10, 11, 12, 0}, {20, 21, 22, 128}, {30, 31, 32, 255}, {40, 41, 42, 255}}},
      {"data over three chunks",
       split,
       {{1, 1, 1, 255},
        {2, 2, 2, 255},
        {3, 3, 3, 255},
        {4, 4, 4, 255},
        {5, 5, 5, 255},
        {6, 6, 6, 255}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pixels_of(decoded(testing_support::png_file(c.png))), c.pixels);
  }
}

// Telling an image of patches from a photograph needs only its first rows with too many colours.
TEST(PngPixels, GivenUpBeyondAColourLimit) {
  using Rgb8 = std::array<std::uint8_t, 3>;
  // Each row holds three colours, so a limit of 2 is passed in the first row, while a limit of 3
  // is met exactly and still allowed.
  const PngBytes three = testing_support::rgb_png(3, 2, [](std::uint32_t x, std::uint32_t) {
    return Rgb8{static_cast<std::uint8_t>(x), 0, 0};
  });
  EXPECT_FALSE(decode_png(ByteView(three), 2));
  EXPECT_TRUE(decode_png(ByteView(three), 3));
  // Rows past the first with too many are never inflated: damage there goes unseen.
  const PngBytes cut =
      testing_support::png_file(raw_image(3, 2, 8, 2, {0, 1, 0, 0, 2, 0, 0, 3, 0, 0}));
  // Two rows of three pixels need 20 bytes with their filter bytes, and only the first 10 are
  // present. The limit ends the work before that matters; without it the decoder must report an
  // error.
  EXPECT_FALSE(decode_png(ByteView(cut), 2));
  EXPECT_NE(testing_support::error_of([&] { decode_png(ByteView(cut)); }), "");
}

TEST(PngPixels, WhatItDoesNotReadIsRefusedWithWhereAndWhat) {
  PngImage interlaced = raw_image(1, 1, 8, 2, {0, 1, 2, 3});
  interlaced.interlace = 1;
  PngImage unlisted = raw_image(1, 1, 8, 3, {0, 2});
  unlisted.chunks = {{"PLTE", {1, 2, 3, 4, 5, 6}}};
  PngBytes cut = testing_support::png_file(raw_image(1, 1, 8, 2, {0, 1, 2, 3}));
  // The closing chunk takes 12 bytes, so 14 also removes two of the four checksum bytes before it.
  cut.resize(cut.size() - 14);  // inside the data's checksum
  struct Case {
    const char* name;
    PngBytes bytes;
    std::string message;
  };
  // Offsets follow the file layout: header fields start at 0x10, with depth at 0x18, colour type
  // at 0x19 and interlacing at 0x1c. The first data chunk's contents start at 0x29; a 6-byte
  // palette chunk before it takes 18 bytes and moves them to 0x3b.
  const Case cases[] = {
      {"a JPEG",
       {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0},
       "PNG: expected the PNG signature, found FFD8FFE000000000 at 0x0"},
      {"interlaced", testing_support::png_file(interlaced),
       "PNG: expected no interlacing, found method 1 at 0x1c"},
      {"too many pixels", testing_support::png_file(raw_image(4096, 4097, 8, 2, {})),
       "PNG: expected at most 4194304 pixels, found 4096 x 4097 at 0x10"},
      {"too wide", testing_support::png_file(raw_image(65536, 1, 8, 2, {})),
       "PNG: expected at most 4194304 pixels, found 65536 x 1 at 0x10"},
      {"colour at 4 bits", testing_support::png_file(raw_image(1, 1, 4, 2, {0, 0})),
       "PNG: expected a colour type and bit depth of the format, found type 2 at depth 4 at 0x18"},
      {"unknown filter", testing_support::png_file(raw_image(1, 1, 8, 2, {7, 1, 2, 3})),
       "PNG: expected a row filter of 0 to 4, found 7 at 0x29"},
      {"a row short", testing_support::png_file(raw_image(1, 2, 8, 2, {0, 1, 2, 3})),
       "PNG: expected 2 rows of image data, found 1 at 0x29"},
      {"index past the palette", testing_support::png_file(unlisted),
       "PNG: expected a palette index below 2, found 2 at 0x3b"},
      {"no palette", testing_support::png_file(raw_image(1, 1, 8, 3, {0, 0})),
       "PNG: expected a palette for an indexed image, found none at 0x19"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing_support::error_of<std::runtime_error>([&] { decode_png(ByteView(c.bytes)); }),
              c.message);
  }
  // out_of_range is a logic_error, not a runtime_error, so a file that ends too soon is checked
  // apart from the table.
  EXPECT_NE(testing_support::error_of<std::out_of_range>([&] { decode_png(ByteView(cut)); }), "");
}

// Top row red, red, blue, green; bottom row red, red, blue, blue. v counts up from the bottom.
TEST(PngPixels, FlatColourOfWhatARectangleCovers) {
  const Pixels p = decoded(testing_support::rgb_png(4, 2, [](std::uint32_t x, std::uint32_t y) {
    if (x < 2) return std::array<std::uint8_t, 3>{255, 0, 0};
    if (x == 3 && y == 0) return std::array<std::uint8_t, 3>{0, 255, 0};
    return std::array<std::uint8_t, 3>{0, 0, 255};
  }));
  const Rgba8 red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  struct Case {
    const char* name;
    double u0, u1, v0, v1;
    std::optional<Rgba8> colour;
  };
  // Rectangles wrap round the image: u from -0.5 to 0 is the same as 0.5 to 1. For 0.55 to 0.6 the
  // span is x = 2.2 to 2.4, which misses the centre at 2.5, so the pixel under the middle decides.
  const Case cases[] = {
      {"left half", 0, 0.5, 0, 1, red},
      {"bottom right, edges on pixel borders", 0.5, 1, 0, 0.5, blue},
      {"right half takes in the green pixel", 0.5, 1, 0, 1, std::nullopt},
      {"no centre inside: the pixel under the middle", 0.55, 0.6, 0.1, 0.2, blue},
      {"a repeat to the left", -0.5, 0, -1, -0.5, blue},
      {"across the image's edge", 0.875, 1.125, 0, 0.5, std::nullopt},
      {"several repeats", 0, 3, 0, 0.5, std::nullopt},
      {"a rectangle at the far side of many repeats", 1000.0, 1000.5, 7, 8, red},
      {"not a number", NAN, 0.5, 0, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p.flat_colour(c.u0, c.u1, c.v0, c.v1), c.colour);
  }
  const Pixels one = decoded(testing_support::rgb_png(1, 1, [](auto, auto) {
    return std::array<std::uint8_t, 3>{7, 8, 9};
  }));
  // Every repeat of a one-pixel image has the same colour, so even a rectangle over many repeats
  // has an answer.
  EXPECT_EQ(one.flat_colour(-40, 40, -3, 9), (Rgba8{7, 8, 9, 255}));
}
