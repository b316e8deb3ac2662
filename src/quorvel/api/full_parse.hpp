#pragma once
// Turns the bytes of a .skp file (modern or legacy) into a RawParsed.
#include <cstdint>
#include <vector>

#include "quorvel/base/parse_options.hpp"
#include "quorvel/raw/raw_parsed.hpp"

namespace quorvel {

RawParsed full_parse(const std::vector<std::uint8_t>& bytes, const ParseOptions& options);

}  // namespace quorvel
