#include "quorvel/modern/tlv.hpp"

#include <array>
#include <cstdio>
#include <stdexcept>

namespace quorvel {

const std::set<std::string> containers = {
    "0F01", "2C4C", "384A", "401F", "4C1D", "6419", "7017", "7117", "7C15", "8813", "8913", "8A13",
    "8B13", "8C13", "8C3C", "8D13", "8D3C", "9013", "9411", "9511", "9713", "983A", "993A", "AC0D",
    "AE0D", "B80B", "C409", "C832", "D007", "D430", "D530", "F401", "F601", "F701", "F801", "F901"};

namespace {

// containers indexed by the raw 16-bit tag: the set lookup per record dominated parsing.
const std::array<bool, 65536>& container_table() {
  static const auto table = [] {
    std::array<bool, 65536> flags{};
    for (const auto& tag : containers) flags[std::stoul(tag, nullptr, 16)] = true;
    return flags;
  }();
  return table;
}

std::string hex_offset(std::uint64_t offset) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(offset));
  return text;
}

// Reserving the nodes up front spares the regrowth of long record lists.
std::size_t count_records(ByteView bytes) {
  std::size_t n = 0;
  for ([[maybe_unused]] const Record& record : Records(bytes)) ++n;
  return n;
}

std::vector<TlvNode> parse_level(ByteView bytes, std::size_t depth);

// A container whose payload real files fill with something other than records.
bool may_hold_text(std::uint16_t tag) {
  // Every real file keeps the layer name in 8D3C as text: "Layer0" reads as a record running
  // past its end. Damage here costs a layer name, not the model.
  return tag == 0x8D3C;
}

bool reads_whole_as_records(ByteView bytes) {
  Records records(bytes);
  for ([[maybe_unused]] const Record& record : records) {
  }
  return records.ending() == SequenceEnd::clean;
}

TlvNode build_node(const Record& record, std::size_t depth) {
  TlvNode node;
  node.offset = record.offset();
  node.tag = record.tag_text();
  if (record.payload.empty()) return node;
  if (is_container(record.tag) &&
      (!may_hold_text(record.tag) || reads_whole_as_records(record.payload))) {
    node.children = parse_level(record.payload, depth + 1);
  } else {
    node.data = record.payload;
  }
  return node;
}

std::vector<TlvNode> parse_level(ByteView bytes, std::size_t depth) {
  if (depth > kMaxTlvDepth) {
    throw std::runtime_error("TLV records nested too deeply at offset " +
                             hex_offset(bytes.base()));
  }
  std::vector<TlvNode> nodes;
  nodes.reserve(count_records(bytes));
  Records records(bytes);
  for (const Record& record : records) nodes.push_back(build_node(record, depth));
  records.require_clean();
  return nodes;
}

}  // namespace

bool is_container(std::uint16_t tag) { return container_table()[tag]; }

TlvNode tlv_node(const Record& record) { return build_node(record, 0); }

std::vector<TlvNode> parse_tlv_recursive(ByteView bytes) { return parse_level(bytes, 0); }

std::vector<TlvNode> parse_tlv_recursive(const std::vector<std::uint8_t>& buffer,
                                         std::uint64_t first, std::uint64_t end) {
  if (end < first || end > buffer.size()) {
    throw std::out_of_range("invalid TLV range from " + hex_offset(first) + " to " +
                            hex_offset(end));
  }
  return parse_level(ByteView(buffer).sub(first, end - first), 0);
}

}  // namespace quorvel
