#pragma once
// The outer layer of a .frag file: one zlib stream.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

// Compresses a buffer into one zlib stream at level 6; throws runtime_error on failure.
std::vector<std::uint8_t> compress_fragments(const std::uint8_t* data, std::size_t size);

}  // namespace quorvel
