// Texture images: any bytes through the PNG decoder. A refusal is an exception; what it accepts
// must hold its pixels whole, runs that agree with them, answer any rectangle, and be given up
// under a colour limit exactly when it holds more colours.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <unordered_set>

#include "quorvel/scene/png_pixels.hpp"

namespace {

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void check(const quorvel::Pixels& p, const std::uint8_t* data, std::size_t size) {
  const std::size_t count = std::size_t{p.width} * p.height;
  if (count == 0 || count > quorvel::kMaxTexturePixels) finding("a size outside the bounds");
  if (p.rgba.size() != 4 * count || p.runs.size() != count) finding("pixels or runs cut short");
  for (std::size_t at = 0; at < count; ++at) {
    const std::size_t x = at % p.width;
    const std::uint16_t run = p.runs[at];
    if (run == 0 || x + run > p.width) finding("a run past its row");
    const bool same = x + 1 < p.width && std::memcmp(&p.rgba[4 * at], &p.rgba[4 * at + 4], 4) == 0;
    if (run != (same ? p.runs[at + 1] + 1 : 1)) finding("a run that disagrees with its pixels");
  }
  // Rectangles from the input's last bytes, the odd values among them.
  const double odd[] = {0,
                        0.5,
                        -1.25,
                        1e9,
                        -1e300,
                        std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::quiet_NaN(),
                        3.75};
  auto pick = [&](std::size_t k) { return size > k ? odd[data[size - 1 - k] % 8] : 0.0; };
  for (int round = 0; round < 4; ++round) {
    const double u0 = pick(4 * round), v0 = pick(4 * round + 2);
    const double u1 = u0 + std::abs(pick(4 * round + 1)), v1 = v0 + std::abs(pick(4 * round + 3));
    const auto colour = p.flat_colour(u0, u1, v0, v1);
    if (colour && !(std::isfinite(u1) && std::isfinite(v1))) finding("a colour for no rectangle");
  }
}

// Whether the image holds at most most colours.
bool at_most(const quorvel::Pixels& p, std::size_t most) {
  std::unordered_set<std::uint32_t> seen;
  for (std::size_t at = 0; at < p.rgba.size(); at += 4) {
    std::uint32_t colour;
    std::memcpy(&colour, &p.rgba[at], 4);
    seen.insert(colour);
  }
  return seen.size() <= most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quorvel::ByteView bytes(data, size);
  try {
    const auto whole = quorvel::decode_png(bytes);
    if (!whole) finding("an image refused for its colours with no limit on them");
    check(*whole, data, size);
    // A limit from the input's first byte: the image is given up exactly when it has more.
    const std::size_t most = size > 0 ? data[0] % 8 : 0;
    const auto limited = quorvel::decode_png(bytes, most);
    if (limited.has_value() != at_most(*whole, most)) finding("the colour limit miscounted");
    if (limited && limited->rgba != whole->rgba) finding("a limit changed the pixels");
  } catch (const std::bad_alloc&) {
    finding("std::bad_alloc: the image asked for more than its pixel bound");
  } catch (const std::exception&) {
  }
  return 0;
}
