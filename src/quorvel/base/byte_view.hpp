#pragma once
// A bounds-checked view of bytes owned elsewhere. Every read is checked against the view; a
// failed read names the absolute offset, counted from the start of the buffer the view was cut
// from. The viewed bytes must outlive the view and everything cut from it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quorvel {

class ByteView {
 public:
  ByteView() = default;
  ByteView(const std::uint8_t* data, std::size_t size, std::uint64_t base = 0)
      : data_(data), size_(size), base_(base) {}
  // The whole buffer, at absolute offset 0; a temporary would leave the view dangling.
  explicit ByteView(const std::vector<std::uint8_t>& bytes) : ByteView(bytes.data(), bytes.size()) {}
  explicit ByteView(std::vector<std::uint8_t>&&) = delete;

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Absolute offset of the view's first byte.
  std::uint64_t base() const { return base_; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }
  // Unchecked: for loops already bounded by size().
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }

  // length bytes from position; out_of_range when they do not lie inside the view.
  ByteView sub(std::uint64_t position, std::uint64_t length) const;
  // From position to the end.
  ByteView from(std::uint64_t position) const;
  // The viewed bytes as an owned copy, for results that outlive the input.
  std::vector<std::uint8_t> copy() const { return {begin(), end()}; }

  // The reads are inline: readers make one for nearly every record of a file.
  std::uint8_t u8(std::uint64_t position) const {
    require(position, 1);
    return data_[position];
  }
  std::uint16_t u16(std::uint64_t position) const {
    require(position, 2);
    return static_cast<std::uint16_t>(little_endian(position, 2));
  }
  std::uint32_t u32(std::uint64_t position) const {
    require(position, 4);
    return static_cast<std::uint32_t>(little_endian(position, 4));
  }
  std::int32_t i32(std::uint64_t position) const { return static_cast<std::int32_t>(u32(position)); }
  double f64(std::uint64_t position) const {
    require(position, 8);
    const std::uint64_t bits = little_endian(position, 8);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  // n little-endian bytes (n <= 8), zero-extended; overflow_error for more.
  std::uint64_t varint(std::uint64_t position, std::uint64_t n) const {
    require(position, n);
    if (n > 8) too_long();
    return little_endian(position, n);
  }
  // The two bytes at position as 4 upper-case hexadecimal digits, in file order.
  std::string tag(std::uint64_t position) const;

  // Throws out_of_range unless n bytes from position lie inside the view.
  void require(std::uint64_t position, std::uint64_t n) const {
    if (position > size_ || size_ - position < n) outside(position);
  }

 private:
  [[noreturn]] void outside(std::uint64_t position) const;
  [[noreturn]] static void too_long();
  std::uint64_t little_endian(std::uint64_t position, std::uint64_t n) const {
    std::uint64_t value = 0;
    for (std::uint64_t k = 0; k < n; ++k) value |= std::uint64_t{data_[position + k]} << (8 * k);
    return value;
  }

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::uint64_t base_ = 0;
};

}  // namespace quorvel
