// Legacy object archives: the first byte picks the major version, the rest follows the header's
// version text (see fuzzing::legacy_file).
#include <cstddef>
#include <cstdint>

#include "pipeline.hpp"
#include "wrappers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::run_pipeline(fuzzing::legacy_file(data, size));
  return 0;
}
