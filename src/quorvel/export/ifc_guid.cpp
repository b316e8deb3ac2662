/*
 * Carries element identities between three forms: a pair of 64-bit words, 16 bytes and text. A
 * derived identity starts in derive_guid, where absorb folds one step into its parent; uuid_bytes
 * then lays the pair out as bytes, and ifc_guid or uuid_text spells them. guid_bytes_of goes the
 * other way, from hex text to bytes. Results depend on the arguments alone, so changing a constant
 * or the order of operations here changes the identities that later runs derive.
 */
#include "quorvel/export/ifc_guid.hpp"

namespace quorvel {

namespace {

// A character's position is its value, 0 to 63, so the order matters as much as the set.
constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each shift-xor and each multiplication by an odd number can be undone, so different inputs never
// give the same output.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// Two 64-bit lanes over the bytes, each seeded by the parent: 128 bits, so that millions of
// elements of one model do not meet by chance.
Guid128 absorb(const Guid128& parent, const unsigned char* data, std::size_t size) {
  std::uint64_t a = parent[0] ^ 0x9e3779b97f4a7c15ULL, b = parent[1] ^ 0xd6e8feb86659fd93ULL;
  for (std::size_t k = 0; k < size; ++k) {
    a = (a ^ data[k]) * 0x100000001b3ULL;
    // The 1 added makes a zero byte change the lane too.
    b = (b + data[k] + 1) * 0xff51afd7ed558ccdULL;
    b ^= b >> 29;
  }
  a = mix(a ^ size);
  b = mix(b ^ (a << 1));
  return {mix(a + parent[1]), mix(b ^ parent[0])};
}

}  // namespace

std::optional<std::array<std::uint8_t, 16>> guid_bytes_of(std::string_view text) {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t digits = 0;
  for (const char c : text) {
    if (c == '-' || c == '{' || c == '}') continue;
    const int value = hex_value(c);
    // A 33rd digit is refused before it could be stored past the 16th byte.
    if (value < 0 || digits == 32) return std::nullopt;
    // The high digit comes first: "3F" stores 3, then 3 << 4 | 15 = 0x3F.
    bytes[digits / 2] = static_cast<std::uint8_t>(bytes[digits / 2] << 4 | value);
    ++digits;
  }
  if (digits != 32) return std::nullopt;
  return bytes;
}

std::string ifc_guid(const std::array<std::uint8_t, 16>& bytes) {
  // The first byte gives two characters (2 + 6 bits), each following three bytes four.
  std::string out;
  out.reserve(22);
  out.push_back(kDigits[bytes[0] >> 6]);
  out.push_back(kDigits[bytes[0] & 63]);
  for (std::size_t k = 1; k < 16; k += 3) {
    const std::uint32_t n = std::uint32_t{bytes[k]} << 16 | std::uint32_t{bytes[k + 1]} << 8 | bytes[k + 2];
    // Highest six bits first, leading zeros kept, so the text always has 2 + 5 * 4 = 22
    // characters.
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kDigits[(n >> shift) & 63]);
  }
  return out;
}

std::array<std::uint8_t, 16> uuid_bytes(const Guid128& id) {
  std::array<std::uint8_t, 16> bytes{};
  for (int k = 0; k < 8; ++k) {
    bytes[k] = static_cast<std::uint8_t>(id[0] >> (56 - 8 * k));
    bytes[8 + k] = static_cast<std::uint8_t>(id[1] >> (56 - 8 * k));
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x80);  // version 8: vendor-defined
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  return bytes;
}

std::string ifc_guid(const Guid128& id) { return ifc_guid(uuid_bytes(id)); }

std::string uuid_text(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    if (k == 4 || k == 6 || k == 8 || k == 10) out.push_back('-');
    out.push_back(kHex[bytes[k] >> 4]);
    out.push_back(kHex[bytes[k] & 15]);
  }
  return out;
}

Guid128 derive_guid(const Guid128& parent, std::string_view step) {
  return absorb(parent, reinterpret_cast<const unsigned char*>(step.data()), step.size());
}

Guid128 derive_guid(const Guid128& parent, std::uint64_t step) {
  unsigned char data[9];
  data[0] = '#';  // a number never equals a text step of the same bytes
  // Shifts fix the byte order, so every machine derives the same child.
  for (int k = 0; k < 8; ++k) data[1 + k] = static_cast<unsigned char>(step >> (8 * k));
  return absorb(parent, data, sizeof data);
}

}  // namespace quorvel
