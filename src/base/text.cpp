/*
 * Formats bytes as hexadecimal and code points as UTF-8, appending to strings without any lookup
 * beyond a digit table.
 */
#include "quorvel/base/text.hpp"

namespace quorvel {

std::string hex_upper(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0xF]);
  }
  return text;
}

void append_utf8(std::string& out, std::uint64_t v) {
  // Each range takes the shortest form that holds the value; continuation bytes carry six bits
  // each. 0xE9 gives C3 A9, 0x20AC gives E2 82 AC, and 0x1F600 gives F0 9F 98 80.
  if (v < 0x80) {
    out.push_back(static_cast<char>(v));
  } else if (v < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (v >> 6)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else if (v <= 0xFFFF) {
    out.push_back(static_cast<char>(0xE0 | (v >> 12)));
    out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | ((v >> 18) & 0xFF)));
    out.push_back(static_cast<char>(0x80 | ((v >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  }
}

}  // namespace quorvel
