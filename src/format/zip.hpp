#pragma once
// Read-only access to the ZIP container of a modern .skp file, in place over the file buffer.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct zip;

namespace quorvel {

// Largest uncompressed size an entry may declare.
inline constexpr std::uint64_t kZipEntryCeiling = 0x400000000ULL;
// Entries of at least this size must not declare more than kZipRatioCeiling : 1.
inline constexpr std::uint64_t kZipRatioThreshold = 1048576;
inline constexpr std::uint64_t kZipRatioCeiling = 1000;

class Zip {
 public:
  // Opens the archive at the first local-file signature in the first 4096 offsets; the buffer
  // must outlive the Zip. Throws SkpParseError (stage zip_extract) when there is none or it is
  // unreadable.
  explicit Zip(const std::vector<std::uint8_t>& buffer);
  Zip(std::vector<std::uint8_t>&&) = delete;  // the bytes must outlive the Zip
  ~Zip();
  Zip(const Zip&) = delete;
  Zip& operator=(const Zip&) = delete;

  // Uncompressed content of an entry looked up without regard to ASCII case; empty when
  // missing or unreadable (bad data, CRC mismatch). Throws SkpParseError for the ceilings.
  std::optional<std::vector<std::uint8_t>> get(const std::string& name) const;

  // Names of all non-directory entries in central-directory order.
  const std::vector<std::string>& names() const { return names_; }

 private:
  ::zip* archive_ = nullptr;
  std::vector<std::string> names_;
};

}  // namespace quorvel
