#include "quorvel/modern/tlv.hpp"

#include <stdexcept>
#include <string>

#include "quorvel/base/text.hpp"

namespace quorvel {

bool tlv_detail::reads_whole_as_records(ByteView bytes) {
  Records records(bytes);
  for ([[maybe_unused]] const Record& record : records) {
  }
  return records.ending() == SequenceEnd::clean;
}

namespace {

bool holds_children(const Record& record) {
  return !record.payload.empty() && is_container(record.tag) &&
         (record.tag != tlv_detail::kMayHoldText || tlv_detail::reads_whole_as_records(record.payload));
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
};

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
