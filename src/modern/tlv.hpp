#pragma once
// The tag-length-value record tree of model.dat, read in place. A tree is checked whole once,
// when it is made; after that its nodes are read from the bytes as they are reached, so a tree
// costs no memory per record (a hostile file holds hundreds of millions of them). The bytes
// must outlive the tree, so the builders taking a buffer refuse a temporary.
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
    TlvNode operator*() const;
    iterator& operator++();
    iterator operator++(int);
    bool operator==(const iterator& other) const { return position_ == other.position_; }

   private:
    friend class TlvList;
    iterator(ByteView bytes, std::uint64_t position) : bytes_(bytes), position_(position) {}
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

// Whether records with this tag hold a record sequence (F9 01 is 0xF901).
bool is_container(std::uint16_t tag);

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

}  // namespace quorvel
