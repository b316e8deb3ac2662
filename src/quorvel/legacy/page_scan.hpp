#pragma once
// Scene pages of a legacy file, found by pattern after the walked model section.
#include <cstddef>
#include <vector>

#include "quorvel/raw/raw_parsed.hpp"
#include "quorvel/legacy/archive.hpp"

namespace quorvel::legacy {

// Page records from start on, in file order, with their hidden-layer lists.
std::vector<RawPage> scan_pages_for_layers(ByteView bytes, std::size_t start,
                                           LegacySlotTable table);

}  // namespace quorvel::legacy
