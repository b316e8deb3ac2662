#pragma once
// The common .skp header: magic, version text, legacy detection, and units from meta.dat.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// True when the buffer starts with the magic FF FE FF 0E.
bool valid_header(const std::vector<std::uint8_t>& bytes);
// The braced version text such as {21.0.391}, or "unknown".
std::string extract_version(const std::vector<std::uint8_t>& bytes);
// True for a valid header whose major version is below 21.
bool is_legacy(const std::vector<std::uint8_t>& bytes);
// True when a legacy object archive follows the header: its class table, which opens with the
// CVersionMap class, starts in the first 4096 bytes. Some files with a 21+ version hold one.
bool starts_legacy_archive(const std::vector<std::uint8_t>& bytes);
// Raw bytes of the units item of meta/meta.dat, if present.
std::optional<std::string> read_meta_units(const std::vector<std::uint8_t>& meta);

}  // namespace quorvel
