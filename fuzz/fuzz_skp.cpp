// Whole files, modern or legacy, through the converter's path and the model API.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pipeline.hpp"
#include "quorvel/format/zip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // What the command reads of a file's end before it reads the file.
  quorvel::Zip::declared_size({data, size}, "model.dat");
  fuzzing::run_pipeline(std::vector<std::uint8_t>(data, data + size));
  return 0;
}
