/*
 * Tells JPEG from PNG by comparing a file's leading bytes with each format's signature.
 */
#include "quorvel/scene/image_mime.hpp"

#include <algorithm>
#include <array>

namespace quorvel {

std::optional<std::string> sniff_image_mime(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::array<std::uint8_t, 3> kJpeg{0xFF, 0xD8, 0xFF};
  static constexpr std::array<std::uint8_t, 8> kPng{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // The size is checked first because std::equal reads as many bytes as the signature has.
  if (bytes.size() > 2 && std::equal(kJpeg.begin(), kJpeg.end(), bytes.begin())) {
    return "image/jpeg";
  }
  if (bytes.size() > 7 && std::equal(kPng.begin(), kPng.end(), bytes.begin())) return "image/png";
  return std::nullopt;
}

}  // namespace quorvel
