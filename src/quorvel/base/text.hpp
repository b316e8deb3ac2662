#pragma once
// Text helpers shared by the readers.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

// Two upper-case hexadecimal digits per byte, in order, high nibble first.
std::string hex_upper(std::span<const std::uint8_t> bytes);

// An offset as messages write it: "0x" and lower-case hexadecimal digits.
std::string hex_offset(std::uint64_t offset);

// Appends the UTF-8 encoding of a code point; a surrogate or a value past U+10FFFF, which have
// none, appends U+FFFD.
void append_utf8(std::string& out, std::uint64_t code_point);

// text with every ill-formed UTF-8 sequence (stray or missing continuation bytes, overlong
// forms, surrogates, values past U+10FFFF) replaced by U+FFFD, one per maximal bad run.
std::string valid_utf8(std::string_view text);

// The longest start of text of at most max_bytes that does not split a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace quorvel
