// The input is model.dat: wrapped in a valid header and ZIP (with its CRC), so that mutations
// reach the record readers instead of breaking the deflate stream or the checksum.
#include <cstddef>
#include <cstdint>

#include "pipeline.hpp"
#include "wrappers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::run_pipeline(fuzzing::modern_file(fuzzing::Bytes(data, data + size)));
  return 0;
}
