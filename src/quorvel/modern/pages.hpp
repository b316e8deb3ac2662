#pragma once
// Scene pages (named cameras with layer lists) from the 0702 record of model.dat.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "quorvel/raw/raw_parsed.hpp"
#include "quorvel/modern/tlv.hpp"

namespace quorvel {

// A numeric tag and the payload it labels.
using IntItem = std::pair<std::uint16_t, ByteView>;

// The records of bytes with 16-bit numeric tags, none of them 0; empty unless they chain
// exactly to the end. The payloads view bytes.
std::vector<IntItem> tlv_items_int(ByteView bytes);
// Pages with both eye and target, in file order; empty for a null node.
std::vector<RawPage> parse_pages(const std::optional<TlvNode>& page_node);
// The model's own camera from the payload of its top-level view record (FA01): the camera item
// (13500) it holds, as a page's; none without eye and target.
std::optional<RawCamera> parse_model_camera(ByteView record);

}  // namespace quorvel
