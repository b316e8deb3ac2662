/*
 * Reads little-endian numbers from a byte range it does not copy, with every public read passing
 * through require() first. Sub-views carry their distance from the outermost buffer in base_, so
 * errors report offsets in the whole input.
 */
#include "quorvel/base/byte_view.hpp"

#include <cstring>
#include <stdexcept>

#include "quorvel/base/text.hpp"

namespace quorvel {

void ByteView::require(std::uint64_t position, std::uint64_t n) const {
  // Subtracts instead of adding, because position + n could wrap around. With size 10, position 8
  // and n 4, 10 - 8 = 2 is less than 4, so it throws.
  if (position > size_ || size_ - position < n) {
    throw std::out_of_range("binary read exceeds buffer at offset " + hex_offset(base_ + position));
  }
}

// Unchecked: callers bound the range and keep n at 8 or less. Bytes 34 12 give 0x1234.
std::uint64_t ByteView::little_endian(std::uint64_t position, std::uint64_t n) const {
  std::uint64_t value = 0;
  for (std::uint64_t k = 0; k < n; ++k) value |= std::uint64_t{data_[position + k]} << (8 * k);
  return value;
}

ByteView ByteView::sub(std::uint64_t position, std::uint64_t length) const {
  require(position, length);
  return ByteView(data_ + position, static_cast<std::size_t>(length), base_ + position);
}

ByteView ByteView::from(std::uint64_t position) const {
  // Must precede the subtraction, which would wrap for a position past the end; position == size
  // yields an empty view.
  require(position, 0);
  return sub(position, size_ - position);
}

std::uint8_t ByteView::u8(std::uint64_t position) const {
  require(position, 1);
  return data_[position];
}

std::uint16_t ByteView::u16(std::uint64_t position) const {
  require(position, 2);
  return static_cast<std::uint16_t>(little_endian(position, 2));
}

std::uint32_t ByteView::u32(std::uint64_t position) const {
  require(position, 4);
  return static_cast<std::uint32_t>(little_endian(position, 4));
}

std::int32_t ByteView::i32(std::uint64_t position) const {
  return static_cast<std::int32_t>(u32(position));
}

double ByteView::f64(std::uint64_t position) const {
  require(position, 8);
  std::uint64_t bits = little_endian(position, 8);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::uint64_t ByteView::varint(std::uint64_t position, std::uint64_t n) const {
  require(position, n);
  if (n > 8) throw std::overflow_error("varint exceeds 64 bits");
  return little_endian(position, n);
}

std::string ByteView::tag(std::uint64_t position) const {
  // Digits follow buffer order, unlike u16(): bytes 34 12 give "3412".
  return hex_upper(sub(position, 2));
}

}  // namespace quorvel
