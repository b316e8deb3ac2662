#pragma once
// Bound-checked little-endian readers and the tag-length-value record tree.
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

using Bytes = std::vector<std::uint8_t>;

struct TlvNode {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string tag;
  std::vector<TlvNode> children;
  Bytes data;
};

// Tags whose payload is itself a record sequence.
extern const std::set<std::string> containers;

// Deepest container nesting parse_tlv_recursive accepts.
inline constexpr std::size_t kMaxTlvDepth = 1024;

std::uint16_t read_u16(const Bytes& buffer, std::uint64_t position);
std::uint32_t read_u32(const Bytes& buffer, std::uint64_t position);
std::int32_t read_i32(const Bytes& buffer, std::uint64_t position);
double read_f64(const Bytes& buffer, std::uint64_t position);
// Reads n little-endian bytes (n <= 8), zero-extended.
std::uint64_t parse_varint(const Bytes& buffer, std::uint64_t position, std::uint64_t n);
// The two tag bytes at position as 4 upper-case hexadecimal digits.
std::string tag_at(const Bytes& buffer, std::uint64_t position);

// Parses the records in [first, end) into a tree; an overrunning record ends its sequence.
std::vector<TlvNode> parse_tlv_recursive(const Bytes& buffer, std::uint64_t first,
                                         std::uint64_t end);
// Splits the whole buffer into (tag, payload) pairs without descending.
std::vector<std::pair<std::string, Bytes>> parse_flat(const Bytes& buffer);

}  // namespace quorvel
