#pragma once
// Reads a legacy (version below 21) .skp object archive into a RawParsed.
#include <cstdint>
#include <vector>

#include "quorvel/base/parse_options.hpp"
#include "quorvel/raw/raw_parsed.hpp"

namespace quorvel {

RawParsed parse_legacy(const std::vector<std::uint8_t>& buffer, const ParseOptions& options);

}  // namespace quorvel
