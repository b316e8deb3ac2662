#pragma once
// A record tree kept together with the bytes its nodes view, so that a test can build the bytes
// and the tree in one expression without the nodes outliving their bytes.
#include <cstdint>
#include <utility>
#include <vector>

#include "quorvel/modern/tlv.hpp"

namespace testing_support {

class TlvTree {
 public:
  explicit TlvTree(std::vector<std::uint8_t> bytes)
      : bytes_(std::move(bytes)), nodes_(quorvel::parse_tlv_recursive(quorvel::ByteView(bytes_))) {}
  // A copy's nodes would still view the original's bytes.
  TlvTree(const TlvTree&) = delete;
  TlvTree& operator=(const TlvTree&) = delete;

  operator const std::vector<quorvel::TlvNode>&() const { return nodes_; }
  const quorvel::TlvNode& operator[](std::size_t i) const { return nodes_[i]; }
  std::size_t size() const { return nodes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<quorvel::TlvNode> nodes_;
};

}  // namespace testing_support
