#pragma once
// Turns the bytes of a modern .skp file (header already checked) into a RawParsed.
#include <cstdint>
#include <vector>

#include "quorvel/base/parse_options.hpp"
#include "quorvel/raw/raw_parsed.hpp"

namespace quorvel {

RawParsed parse_modern(const std::vector<std::uint8_t>& bytes, const ParseOptions& options);

}  // namespace quorvel
