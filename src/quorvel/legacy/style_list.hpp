#pragma once
// The model's styles, which legacy writers put after the model section.
#include <cstdint>
#include <vector>

#include "quorvel/base/byte_view.hpp"
#include "quorvel/raw/entities.hpp"

namespace quorvel::legacy {

// The styles of the first style list at or after from: the listed ones in order, then the
// model's own copy of the selected one, which it is shown with. Empty when the file has none
// (writers before version 6); throws runtime_error naming the offset when the list is damaged.
std::vector<RawStyle> read_style_list(ByteView bytes, std::uint64_t from, std::int32_t version);

}  // namespace quorvel::legacy
