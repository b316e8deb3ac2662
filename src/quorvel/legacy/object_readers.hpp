#pragma once
// Readers of the geometry, instance and definition records, dispatched by Archive::read, and the
// rules of their layout that the walk shares.
#include <cstdint>
#include <optional>
#include <string>

#include "quorvel/legacy/archive.hpp"

namespace quorvel::legacy {

// Whether an instance record of this class and schema carries a 16-byte GUID.
bool legacy_instance_has_guid(const std::string& class_name, std::optional<std::int32_t> schema);

// Finds a count that follows an empty string and filler bytes (version 20 and later).
std::optional<std::uint32_t> retry_count_after_v20_filler(ArchiveCursor& cursor,
                                                          std::uint64_t start, std::uint32_t max,
                                                          const Archive* archive);

}  // namespace quorvel::legacy
