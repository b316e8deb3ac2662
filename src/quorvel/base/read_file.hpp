#pragma once
// Whole-file reading as raw bytes, shared by the command and SkpFile::open.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace quorvel {

enum class ReadFailure { none, open, size, read };

struct FileBytes {
  std::vector<std::uint8_t> bytes;
  ReadFailure failure = ReadFailure::none;  // the step that failed; bytes are then unusable
};

// Reads the file whole; each caller words its own message for the failing step.
FileBytes read_whole_file(const std::filesystem::path& path);

}  // namespace quorvel
