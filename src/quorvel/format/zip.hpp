#pragma once
// Read-only access to the ZIP container of a modern .skp file, in place over the file buffer:
// the central directory read directly, entries inflated with zlib.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvel/base/byte_view.hpp"
#include "quorvel/base/parse_options.hpp"

namespace quorvel {

// Largest uncompressed size an entry may declare.
inline constexpr std::uint64_t kZipEntryCeiling = 0x400000000ULL;
// Entries of at least this size must not declare more than kZipRatioCeiling : 1.
inline constexpr std::uint64_t kZipRatioThreshold = 1048576;
inline constexpr std::uint64_t kZipRatioCeiling = 1000;

// Inflated entry bytes, shared by every reader that asks for the same entry.
using ZipBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Thrown when one parse would inflate more than ParseOptions::max_inflated_bytes; a distinct
// type so that readers which tolerate a damaged entry still let it through.
class InflateBudgetExceeded : public SkpParseError {
 public:
  using SkpParseError::SkpParseError;
};

// Whether the buffer has a local-file signature where Zip looks for one.
bool has_zip_container(const std::vector<std::uint8_t>& buffer);

class Zip {
 public:
  // Opens the archive at the first local-file signature in the first 4096 offsets; the buffer
  // must outlive the Zip. Throws SkpParseError (stage zip_extract) when there is none or it is
  // unreadable. Takes the inflate budget from options.
  explicit Zip(const std::vector<std::uint8_t>& buffer, const ParseOptions& options = {});
  Zip(std::vector<std::uint8_t>&&, const ParseOptions& = {}) = delete;  // must outlive the Zip
  ~Zip() = default;
  Zip(const Zip&) = delete;
  Zip& operator=(const Zip&) = delete;

  // Uncompressed content of an entry looked up without regard to ASCII case, inflated once and
  // shared by later calls; null when there is no such entry. Throws SkpParseError (stage
  // zip_extract) for the ceilings and for a damaged entry (sizes that lie, bad data, CRC
  // mismatch), and InflateBudgetExceeded past the budget. Not for concurrent use.
  ZipBytes get(const std::string& name) const;

  // Names of all non-directory entries in central-directory order.
  const std::vector<std::string>& names() const { return names_; }

  // Bytes inflated so far, all entries together.
  std::uint64_t inflated() const { return inflated_; }

  // The uncompressed size the directory declares for an entry (ASCII case ignored), read from
  // the last bytes of a file alone: the directory stands right before its end record. nullopt
  // when those bytes hold no such entry (or not the whole directory).
  static std::optional<std::uint64_t> declared_size(std::span<const std::uint8_t> tail, std::string_view name);

 private:
  // What the central directory says of one entry.
  struct Entry {
    std::string name;  // UTF-8
    std::uint64_t size = 0, compressed = 0, local_header = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = 0, flags = 0;
  };

  // The directory's records; throws out_of_range when they do not read.
  static std::vector<Entry> read_entries(ByteView records, std::uint64_t count);

  const std::uint8_t* archive_ = nullptr;  // the local-file signature
  std::uint64_t extent_ = 0;  // bytes from the signature to the end of the buffer
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::uint32_t> by_folded_name_;  // ASCII lower case, first wins
  std::uint64_t budget_ = 0;
  std::vector<std::string> names_;
  mutable std::uint64_t inflated_ = 0;
  mutable std::unordered_map<std::uint32_t, ZipBytes> cache_;
};

}  // namespace quorvel
