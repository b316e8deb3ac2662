#include "quorvel/modern/tlv.hpp"

#include <array>
#include <cstring>
#include <stdexcept>

namespace quorvel {

const std::set<std::string> containers = {
    "0F01", "2C4C", "384A", "401F", "4C1D", "6419", "7017", "7117", "7C15", "8813", "8913", "8A13",
    "8B13", "8C13", "8C3C", "8D13", "8D3C", "9013", "9411", "9511", "9713", "983A", "993A", "AC0D",
    "AE0D", "B80B", "C409", "C832", "D007", "D430", "D530", "F401", "F601", "F701", "F801", "F901"};

namespace {

// containers indexed by the two raw tag bytes: the set lookup per record dominated parsing.
const std::array<bool, 65536>& container_table() {
  static const auto table = [] {
    std::array<bool, 65536> flags{};
    for (const auto& tag : containers) flags[std::stoul(tag, nullptr, 16)] = true;
    return flags;
  }();
  return table;
}

// The records parse_level will build for [first, end): reserving them spares the regrowth of
// long record lists.
std::size_t count_records(const Bytes& buffer, std::uint64_t first, std::uint64_t end) {
  std::size_t n = 0;
  while (end - first >= 6) {
    std::uint64_t length = read_u32(buffer, first + 2);
    if (length > end - first - 6) break;
    ++n;
    first += 6 + length;
  }
  return n;
}

std::vector<TlvNode> parse_level(const Bytes& buffer, std::uint64_t first, std::uint64_t end,
                                 std::size_t depth) {
  if (end < first || end > buffer.size()) throw std::out_of_range("invalid TLV range");
  if (depth > kMaxTlvDepth) throw std::runtime_error("TLV records nested too deeply");
  const auto& is_container = container_table();
  std::vector<TlvNode> nodes;
  nodes.reserve(count_records(buffer, first, end));
  while (end - first >= 6) {
    std::string tag = tag_at(buffer, first);
    std::uint64_t length = read_u32(buffer, first + 2);
    if (length > end - first - 6) break;
    TlvNode node;
    node.offset = first;
    node.length = length;
    node.tag = std::move(tag);
    if (length > 0) {
      if (is_container[buffer[first] << 8 | buffer[first + 1]]) {
        node.children = parse_level(buffer, first + 6, first + 6 + length, depth + 1);
      }
      if (node.children.empty()) {
        node.data.assign(buffer.begin() + static_cast<std::ptrdiff_t>(first + 6),
                         buffer.begin() + static_cast<std::ptrdiff_t>(first + 6 + length));
      }
    }
    nodes.push_back(std::move(node));
    first += 6 + length;
  }
  return nodes;
}

}  // namespace

std::vector<TlvNode> parse_tlv_recursive(const Bytes& buffer, std::uint64_t first,
                                         std::uint64_t end) {
  return parse_level(buffer, first, end, 0);
}

std::vector<std::pair<std::string, Bytes>> parse_flat(const Bytes& buffer) {
  std::vector<std::pair<std::string, Bytes>> items;
  std::uint64_t position = 0;
  while (buffer.size() - position >= 6) {
    std::uint64_t length = read_u32(buffer, position + 2);
    if (length > buffer.size() - position - 6) break;
    auto begin = buffer.begin() + static_cast<std::ptrdiff_t>(position + 6);
    items.emplace_back(tag_at(buffer, position),
                       Bytes(begin, begin + static_cast<std::ptrdiff_t>(length)));
    position += 6 + length;
  }
  return items;
}

}  // namespace quorvel
