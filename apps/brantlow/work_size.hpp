#pragma once
// How much a conversion has to work through, known before the input is read: what decides
// whether the machinery for large models pays for itself.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace quorvel {

// From this many bytes of work on, the heap is backed by huge pages (a restart) and freed memory
// is handed back between reading and writing. Below it a conversion takes a few tens of
// milliseconds at most, less than what the restart and the returned pages cost it again.
inline constexpr std::uint64_t kLargeWork = std::uint64_t{1} << 20;

struct InputStart {
  // The size the ZIP directory declares for model.dat, read from the file's last bytes; else (a
  // legacy file, or a directory that does not read) the file's size; 0 when it cannot be opened.
  std::uint64_t work = 0;
  // The whole file, when those last bytes were all of it: a small file is then read once. Held
  // in storage of the program's own until the next call.
  std::optional<std::span<const std::uint8_t>> whole;
};

// Reads the end of the input, up to 64 KiB, and what it tells.
InputStart start_input(const std::filesystem::path& input);

}  // namespace quorvel
