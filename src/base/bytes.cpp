/*
 * Decodes little-endian values from a byte vector: each numeric reader has its range checked
 * first, then assembles the bytes from low to high.
 */
#include "quorvel/base/bytes.hpp"

#include "quorvel/base/byte_view.hpp"

#include <cstring>
#include <stdexcept>

namespace quorvel {

namespace {

void require(const Bytes& buffer, std::uint64_t position, std::uint64_t n) {
  // Testing position first keeps the subtraction from wrapping, and no sum can overflow: with 10
  // bytes, position 8 and n 4, 2 < 4 throws.
  if (position > buffer.size() || buffer.size() - position < n) {
    throw std::out_of_range("binary read exceeds buffer");
  }
}

std::uint64_t little_endian(const Bytes& buffer, std::uint64_t position, std::uint64_t n) {
  std::uint64_t value = 0;
  // Widening before the shift keeps the high bytes intact; bytes 34 12 give 0x1234. A shift by 64
  // or more is undefined, so n must be at most 8.
  for (std::uint64_t k = 0; k < n; ++k) value |= std::uint64_t{buffer[position + k]} << (8 * k);
  return value;
}

}  // namespace

std::uint16_t read_u16(const Bytes& buffer, std::uint64_t position) {
  require(buffer, position, 2);
  return static_cast<std::uint16_t>(little_endian(buffer, position, 2));
}

std::uint32_t read_u32(const Bytes& buffer, std::uint64_t position) {
  require(buffer, position, 4);
  return static_cast<std::uint32_t>(little_endian(buffer, position, 4));
}

std::int32_t read_i32(const Bytes& buffer, std::uint64_t position) {
  return static_cast<std::int32_t>(read_u32(buffer, position));
}

double read_f64(const Bytes& buffer, std::uint64_t position) {
  require(buffer, position, 8);
  std::uint64_t bits = little_endian(buffer, position, 8);
  double value;
  // Copies the bit pattern; a cast would convert the integer's numeric value instead.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::uint64_t parse_varint(const Bytes& buffer, std::uint64_t position, std::uint64_t n) {
  require(buffer, position, n);
  if (n > 8) throw std::overflow_error("varint exceeds 64 bits");
  return little_endian(buffer, position, n);
}

std::string tag_at(const Bytes& buffer, std::uint64_t position) {
  return ByteView(buffer).tag(position);
}

}  // namespace quorvel
