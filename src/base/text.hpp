#pragma once
// Text helpers shared by the readers.
#include <cstdint>
#include <span>
#include <string>

namespace quorvel {

// Two upper-case hexadecimal digits per byte, in order, high nibble first.
std::string hex_upper(std::span<const std::uint8_t> bytes);

// Appends the UTF-8 encoding of a code point (up to four bytes; no validation).
void append_utf8(std::string& out, std::uint64_t code_point);

}  // namespace quorvel
