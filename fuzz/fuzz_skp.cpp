// Whole files, modern or legacy, through the converter's path and the model API.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pipeline.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::run_pipeline(std::vector<std::uint8_t>(data, data + size));
  return 0;
}
