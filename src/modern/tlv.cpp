#include "quorvel/modern/tlv.hpp"

#include <array>
#include <stdexcept>
#include <string>

#include "quorvel/base/text.hpp"

namespace quorvel {
namespace {

const std::array<bool, 65536>& container_table() {
  static const auto table = [] {
    std::array<bool, 65536> flags{};
    for (std::uint16_t tag :
         {0x0F01, 0x2C4C, 0x384A, 0x401F, 0x4C1D, 0x6419, 0x7017, 0x7117, 0x7C15, 0x8813,
          0x8913, 0x8A13, 0x8B13, 0x8C13, 0x8C3C, 0x8D13, 0x8D3C, 0x9013, 0x9411, 0x9511,
          0x9713, 0x983A, 0x993A, 0xAC0D, 0xAE0D, 0xB80B, 0xC409, 0xC832, 0xD007, 0xD430,
          0xD530, 0xF401, 0xF601, 0xF701, 0xF801, 0xF901}) {
      flags[tag] = true;
    }
    return flags;
  }();
  return table;
}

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

bool holds_children(const Record& record) {
  return !record.payload.empty() && is_container(record.tag) &&
         (!may_hold_text(record.tag) || reads_whole_as_records(record.payload));
}

// Walks every list below bytes without keeping anything: the tree's one check.
void check_list(ByteView bytes, std::size_t depth) {
  if (depth > kMaxTlvDepth) {
    throw std::runtime_error("TLV records nested too deeply at offset " +
                             hex_offset(bytes.base()));
  }
  Records records(bytes);
  for (const Record& record : records) {
    if (holds_children(record)) check_list(record.payload, depth + 1);
  }
  records.require_clean();
}

}  // namespace

// The one maker of lists, for bytes that check_list accepted.
struct TlvChecked {
  static TlvList list(ByteView bytes) {
    check_list(bytes, 0);
    return TlvList(bytes);
  }
  static TlvNode node(const Record& record) {
    TlvNode node{.offset = record.offset(), .tag = record.tag};
    if (holds_children(record)) {
      node.children = TlvList(record.payload);
    } else {
      node.data = record.payload;
    }
    return node;
  }
};

namespace {

// check_list accepted the list: every header and payload lies inside its bytes, so the reads
// below need no bounds checks of their own.
std::uint64_t length_at(const std::uint8_t* header) {
  return std::uint64_t{header[2]} | std::uint64_t{header[3]} << 8 |
         std::uint64_t{header[4]} << 16 | std::uint64_t{header[5]} << 24;
}

}  // namespace

TlvNode TlvList::iterator::operator*() const {
  const std::uint8_t* header = bytes_.data() + position_;
  const Record record{
      .tag = static_cast<std::uint16_t>(header[0] << 8 | header[1]),
      .payload = ByteView(header + 6, static_cast<std::size_t>(length_at(header)),
                          bytes_.base() + position_ + 6)};
  return TlvChecked::node(record);
}

TlvList::iterator& TlvList::iterator::operator++() {
  position_ += 6 + length_at(bytes_.data() + position_);
  return *this;
}

TlvList::iterator TlvList::iterator::operator++(int) {
  iterator before = *this;
  ++*this;
  return before;
}

bool is_container(std::uint16_t tag) { return container_table()[tag]; }

TlvList tlv_tree(const Record& record) {
  // The record's own bytes: its header sits just before its payload.
  const ByteView whole(record.payload.data() - 6, record.payload.size() + 6, record.offset());
  return TlvChecked::list(whole);
}

TlvList parse_tlv_recursive(ByteView bytes) { return TlvChecked::list(bytes); }

TlvList parse_tlv_recursive(const std::vector<std::uint8_t>& buffer, std::uint64_t first,
                            std::uint64_t end) {
  if (end < first || end > buffer.size()) {
    throw std::out_of_range("invalid TLV range from " + hex_offset(first) + " to " +
                            hex_offset(end));
  }
  return parse_tlv_recursive(ByteView(buffer).sub(first, end - first));
}

}  // namespace quorvel
