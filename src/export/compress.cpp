#include "quorvel/export/compress.hpp"

#include <zlib.h>

#include <stdexcept>
#include <string>

namespace quorvel {

std::vector<std::uint8_t> compress_fragments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out(compressBound(static_cast<uLong>(size)));
  uLongf length = static_cast<uLongf>(out.size());
  const int status = compress2(out.data(), &length, data, static_cast<uLong>(size), 6);
  if (status != Z_OK) {
    throw std::runtime_error("Fragments export: zlib compression failed (miniz error " +
                             std::to_string(status) + ")");
  }
  out.resize(length);
  return out;
}

}  // namespace quorvel
