#pragma once
// The tag-length-value record tree of model.dat. Nodes view the bytes they were built from
// rather than copying them: those bytes must outlive the tree, so the builders taking a buffer
// refuse a temporary.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "quorvel/base/byte_view.hpp"
#include "quorvel/format/records.hpp"

namespace quorvel {

struct TlvNode {
  // Absolute offset of the record's tag bytes.
  std::uint64_t offset = 0;
  std::string tag;
  std::vector<TlvNode> children;
  // The payload of a leaf, or of a layer name (8D3C) held as text; empty for a container, whose
  // payload was read as children.
  ByteView data;
};

// Tags whose payload is itself a record sequence.
extern const std::set<std::string> containers;
// The same test for a raw tag (F9 01 is 0xF901).
bool is_container(std::uint16_t tag);

// Deepest container nesting parse_tlv_recursive accepts.
inline constexpr std::size_t kMaxTlvDepth = 1024;

// The tree of one record. A container's payload must read whole as records: a record running
// past its parent or stray bytes after the last one throw RecordDamage.
TlvNode tlv_node(const Record& record);
// Parses the records of bytes into a tree; damage throws RecordDamage as in tlv_node.
std::vector<TlvNode> parse_tlv_recursive(ByteView bytes);
// The same for [first, end) of buffer; offsets count from the buffer's first byte.
std::vector<TlvNode> parse_tlv_recursive(const std::vector<std::uint8_t>& buffer,
                                         std::uint64_t first, std::uint64_t end);
std::vector<TlvNode> parse_tlv_recursive(std::vector<std::uint8_t>&&, std::uint64_t,
                                         std::uint64_t) = delete;

}  // namespace quorvel
