#include "modern/full_parse.hpp"

#include <stdexcept>

namespace quorvel {

// Placeholder until the modern reader lands.
RawParsed full_parse(const std::vector<std::uint8_t>&, const ParseOptions&) {
  throw std::runtime_error("full_parse not implemented yet");
}

}  // namespace quorvel
