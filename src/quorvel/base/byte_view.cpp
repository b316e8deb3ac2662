/*
 * Holds ByteView's throwing paths and its cuts. A cut shares the bytes and adds its position to
 * base_, so a cut at 6 of a view based at 100 reports offsets from 106.
 */
#include "quorvel/base/byte_view.hpp"

#include <stdexcept>

#include "quorvel/base/text.hpp"

namespace quorvel {

void ByteView::outside(std::uint64_t position) const {
  throw std::out_of_range("binary read exceeds buffer at offset " + hex_offset(base_ + position));
}

void ByteView::too_long() { throw std::overflow_error("varint exceeds 64 bits"); }

ByteView ByteView::sub(std::uint64_t position, std::uint64_t length) const {
  require(position, length);
  return ByteView(data_ + position, static_cast<std::size_t>(length), base_ + position);
}

ByteView ByteView::from(std::uint64_t position) const {
  // Keeps size_ - position from wrapping; position equal to size_ passes and gives an empty view.
  require(position, 0);
  return sub(position, size_ - position);
}

std::string ByteView::tag(std::uint64_t position) const {
  return hex_upper(sub(position, 2));
}

}  // namespace quorvel
