#include "quorvel/format/header.hpp"

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <climits>
#include <string_view>

#include "quorvel/format/records.hpp"

namespace quorvel {
namespace {

constexpr std::size_t kLastMarkerOffset = 511;
constexpr std::size_t kLastTextStart = 507;
constexpr std::size_t kLastCodeUnit = 509;

// Like the standard string-to-int conversion: leading space and a sign, stops at a non-digit.
std::optional<int> to_int(const std::string& text) {
  errno = 0;
  const char* begin = text.c_str();
  char* end = nullptr;
  long value = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

bool valid_header(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xFE && bytes[2] == 0xFF &&
         bytes[3] == 0x0E;
}

std::string extract_version(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 7) return "unknown";
  std::size_t marker = 0;
  bool found = false;
  for (std::size_t i = 4; i <= kLastMarkerOffset && i + 2 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xFE && bytes[i + 2] == 0xFF) {
      marker = i;
      found = true;
      break;
    }
  }
  if (!found) return "unknown";

  std::string text;
  if (marker <= kLastTextStart && marker + 5 < bytes.size()) {
    // Low byte of each UTF-16LE code unit; may run past the string into what follows.
    for (std::size_t at = marker + 4;; at += 2) {
      if (bytes[at] != 0) text.push_back(static_cast<char>(bytes[at]));
      if (at > kLastCodeUnit || at + 3 >= bytes.size()) break;
    }
  }
  auto open = text.find('{');
  if (open == std::string::npos) return "unknown";
  auto close = text.find('}', open);
  if (close == std::string::npos) return "unknown";
  return text.substr(open, close - open + 1);
}

bool is_legacy(const std::vector<std::uint8_t>& bytes) {
  if (!valid_header(bytes)) return false;
  std::string version = extract_version(bytes);
  auto dot = version.find('.');
  if (version.size() < 2 || dot == std::string::npos) return false;
  auto major = to_int(version.substr(1, dot - 1));
  return major && *major < 21;
}

bool starts_legacy_archive(const std::vector<std::uint8_t>& bytes) {
  // A class record: FF FF, the schema, the name's length and the name.
  static constexpr std::string_view kName = "\x0B\x00" "CVersionMap";
  const std::size_t window = std::min<std::size_t>(bytes.size(), 4096);
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()), window);
  for (std::size_t at = head.find(kName); at != std::string_view::npos;
       at = head.find(kName, at + 1)) {
    if (at >= 4 && bytes[at - 4] == 0xFF && bytes[at - 3] == 0xFF) return true;
  }
  return false;
}

std::optional<std::string> read_meta_units(const std::vector<std::uint8_t>& meta) {
  // A 6400 block replaces the search outright, so nested blocks are followed in a loop over
  // views: no copies and no recursion however deep a hostile file nests them.
  ByteView level(meta);
  for (;;) {
    std::optional<ByteView> block;
    std::optional<std::string> units;
    for (const Record& record : Records(level)) {
      if (record.tag == 0x6400) {
        block = record.payload;
        break;
      }
      if (record.tag == 0x6D00 && !units) units.emplace(record.payload.begin(), record.payload.end());
    }
    if (!block) return units;
    level = *block;
  }
}

}  // namespace quorvel
