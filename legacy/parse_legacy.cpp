#include "legacy/parse_legacy.hpp"

#include <stdexcept>

namespace quorvel {

// Placeholder until the legacy walker lands.
RawParsed parse_legacy(const std::vector<std::uint8_t>&, const ParseOptions&) {
  throw std::runtime_error("parse_legacy not implemented yet");
}

}  // namespace quorvel
