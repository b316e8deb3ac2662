#pragma once
// Bound-checked little-endian readers over a byte buffer.
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

using Bytes = std::vector<std::uint8_t>;

std::uint16_t read_u16(const Bytes& buffer, std::uint64_t position);
std::uint32_t read_u32(const Bytes& buffer, std::uint64_t position);
std::int32_t read_i32(const Bytes& buffer, std::uint64_t position);
double read_f64(const Bytes& buffer, std::uint64_t position);
// Reads n little-endian bytes (n <= 8), zero-extended.
std::uint64_t parse_varint(const Bytes& buffer, std::uint64_t position, std::uint64_t n);
// The two tag bytes at position as 4 upper-case hexadecimal digits.
std::string tag_at(const Bytes& buffer, std::uint64_t position);

}  // namespace quorvel
