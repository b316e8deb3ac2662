#pragma once
// The tag-length-value record tree of model.dat, read in place. A tree is checked whole once,
// when it is made; after that its nodes are read from the bytes as they are reached, so a tree
// costs no memory per record (a hostile file holds hundreds of millions of them). The bytes
// must outlive the tree, so the builders taking a buffer refuse a temporary.
#include <array>
#include <cstdint>
#include <cstddef>
#include <iterator>
#include <vector>

#include "quorvel/base/byte_view.hpp"
#include "quorvel/format/records.hpp"

namespace quorvel {

struct TlvNode;

// A record list already checked whole, seen as nodes.
class TlvList {
 public:
  TlvList() = default;

  class iterator {
   public:
    using value_type = TlvNode;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    inline TlvNode operator*() const;
    iterator& operator++() {
      position_ += 6 + length_at(bytes_.data() + position_);
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return position_ == other.position_; }

   private:
    friend class TlvList;
    iterator(ByteView bytes, std::uint64_t position) : bytes_(bytes), position_(position) {}
    // The list was checked whole: every header and payload lies inside its bytes.
    static std::uint64_t length_at(const std::uint8_t* header) {
      return std::uint64_t{header[2]} | std::uint64_t{header[3]} << 8 |
             std::uint64_t{header[4]} << 16 | std::uint64_t{header[5]} << 24;
    }
    ByteView bytes_;
    std::uint64_t position_ = 0;
  };

  iterator begin() const { return iterator(bytes_, 0); }
  iterator end() const { return iterator(bytes_, bytes_.size()); }
  bool empty() const { return bytes_.empty(); }

 private:
  friend struct TlvChecked;
  explicit TlvList(ByteView checked) : bytes_(checked) {}
  ByteView bytes_;
};

struct TlvNode {
  // Absolute offset of the record's tag bytes.
  std::uint64_t offset = 0;
  // F9 01 is 0xF901.
  std::uint16_t tag = 0;
  // A container's payload, read as records; empty for a leaf.
  TlvList children;
  // The payload of a leaf, or of a layer name (8D3C) held as text; empty for a container.
  ByteView data;
};

namespace tlv_detail {

// Walks visit every node several times over: the container test is a bit lookup, inline.
inline constexpr std::array<std::uint64_t, 1024> kContainerBits = [] {
  std::array<std::uint64_t, 1024> bits{};
  for (std::uint16_t tag :
       {0x0F01, 0x2C4C, 0x384A, 0x401F, 0x4C1D, 0x6419, 0x7017, 0x7117, 0x7C15, 0x8813, 0x8913,
        0x8A13, 0x8B13, 0x8C13, 0x8C3C, 0x8D13, 0x8D3C, 0x9013, 0x9411, 0x9511, 0x9713, 0x983A,
        0x993A, 0xAC0D, 0xAE0D, 0xB80B, 0xC409, 0xC832, 0xD007, 0xD430, 0xD530, 0xF401, 0xF601,
        0xF701, 0xF801, 0xF901}) {
    bits[tag >> 6] |= std::uint64_t{1} << (tag & 63);
  }
  return bits;
}();

// Every real file keeps the layer name in 8D3C as text: "Layer0" reads as a record running past
// its end. Damage here costs a layer name, not the model.
inline constexpr std::uint16_t kMayHoldText = 0x8D3C;

bool reads_whole_as_records(ByteView bytes);

}  // namespace tlv_detail

// Whether records with this tag hold a record sequence (F9 01 is 0xF901).
inline bool is_container(std::uint16_t tag) {
  return (tlv_detail::kContainerBits[tag >> 6] >> (tag & 63) & 1) != 0;
}

// Deepest container nesting a tree may have.
inline constexpr std::size_t kMaxTlvDepth = 1024;

// The tree of one record, as a list holding just that record. A container's payload must read
// whole as records: a record running past its parent or stray bytes after the last one throw
// RecordDamage, nesting deeper than kMaxTlvDepth throws runtime_error.
TlvList tlv_tree(const Record& record);
// The records of bytes as a tree, checked as in tlv_tree.
TlvList parse_tlv_recursive(ByteView bytes);
// The same for [first, end) of buffer; offsets count from the buffer's first byte.
TlvList parse_tlv_recursive(const std::vector<std::uint8_t>& buffer, std::uint64_t first,
                            std::uint64_t end);
TlvList parse_tlv_recursive(std::vector<std::uint8_t>&&, std::uint64_t, std::uint64_t) = delete;

inline TlvNode TlvList::iterator::operator*() const {
  const std::uint8_t* header = bytes_.data() + position_;
  const auto tag = static_cast<std::uint16_t>(header[0] << 8 | header[1]);
  const ByteView payload(header + 6, static_cast<std::size_t>(length_at(header)),
                         bytes_.base() + position_ + 6);
  TlvNode node{.offset = bytes_.base() + position_, .tag = tag};
  if (!payload.empty() && is_container(tag) &&
      (tag != tlv_detail::kMayHoldText || tlv_detail::reads_whole_as_records(payload))) {
    node.children = TlvList(payload);
  } else {
    node.data = payload;
  }
  return node;
}

}  // namespace quorvel
