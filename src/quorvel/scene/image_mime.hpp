#pragma once
// Image type from the first bytes of an image file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// "image/jpeg" or "image/png" by signature; absent for anything else.
std::optional<std::string> sniff_image_mime(const std::vector<std::uint8_t>& bytes);

}  // namespace quorvel
