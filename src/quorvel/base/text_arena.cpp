#include "quorvel/base/text_arena.hpp"

#include <algorithm>
#include <cstring>

namespace quorvel {

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;

}  // namespace

std::string_view TextArena::add(std::string_view text) {
  if (text.empty()) return {};
  if (capacity_ - used_ < text.size()) {
    // A text longer than a block gets a block of its own.
    capacity_ = std::max(kBlock, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  std::memcpy(at, text.data(), text.size());
  used_ += text.size();
  return {at, text.size()};
}

}  // namespace quorvel
