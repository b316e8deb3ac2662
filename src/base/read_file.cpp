/*
 * Reads a whole file into memory and reports failures through a code in the result, not by
 * throwing one itself.
 */
#include "quorvel/base/read_file.hpp"

#include <fstream>

#include "quorvel/base/prefault.hpp"

namespace quorvel {

FileBytes read_whole_file(const std::filesystem::path& path) {
  FileBytes result;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    result.failure = ReadFailure::open;
    return result;
  }
  // The stream was opened at its end, so this position is the size; -1 signals failure.
  const std::streamoff size = in.tellg();
  if (size < 0) {
    result.failure = ReadFailure::size;
    return result;
  }
  // Reserving first keeps the later resize from reallocating, so prefault() gets the same storage
  // the file is read into.
  result.bytes.reserve(static_cast<std::size_t>(size));
  prefault(result.bytes.data(), result.bytes.capacity());
  result.bytes.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  if (size > 0) in.read(reinterpret_cast<char*>(result.bytes.data()), size);
  if (in.fail() || in.bad()) result.failure = ReadFailure::read;
  return result;
}

}  // namespace quorvel
