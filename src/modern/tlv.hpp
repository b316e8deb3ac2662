#pragma once
// The tag-length-value record tree of model.dat.
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/base/bytes.hpp"

namespace quorvel {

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

// Parses the records in [first, end) into a tree; an overrunning record ends its sequence.
std::vector<TlvNode> parse_tlv_recursive(const Bytes& buffer, std::uint64_t first,
                                         std::uint64_t end);
// Splits the whole buffer into (tag, payload) pairs without descending.
std::vector<std::pair<std::string, Bytes>> parse_flat(const Bytes& buffer);

}  // namespace quorvel
