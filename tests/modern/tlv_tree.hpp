#pragma once
// A record tree kept together with the bytes its nodes view, so that a test can build the bytes
// and the tree in one expression without the nodes outliving their bytes.
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

#include "quorvel/modern/tlv.hpp"

namespace testing_support {

// The list's nodes in order, for tests that index them.
inline std::vector<quorvel::TlvNode> nodes_of(const quorvel::TlvList& list) {
  return {list.begin(), list.end()};
}

class TlvTree {
 public:
  explicit TlvTree(std::vector<std::uint8_t> bytes)
      : bytes_(std::move(bytes)), list_(quorvel::parse_tlv_recursive(quorvel::ByteView(bytes_))) {}
  // A copy's nodes would still view the original's bytes.
  TlvTree(const TlvTree&) = delete;
  TlvTree& operator=(const TlvTree&) = delete;

  operator const quorvel::TlvList&() const { return list_; }
  quorvel::TlvNode operator[](std::size_t i) const { return nodes_of(list_).at(i); }
  std::size_t size() const { return nodes_of(list_).size(); }

 private:
  std::vector<std::uint8_t> bytes_;
  quorvel::TlvList list_;
};

}  // namespace testing_support
