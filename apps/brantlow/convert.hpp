#pragma once
// Conversion of one .skp file into one .frag file, reported as JSON lines on standard output.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace quorvel {

// Converts input to output, never touching an existing output; prints progress and the done
// line. Every failure is an exception, and no file is left at the output or beside it. A large
// conversion hands the memory the reading freed back before it writes. `whole`, when given, is
// the input's content already read.
void convert(const std::filesystem::path& input, const std::filesystem::path& output, bool large,
             std::optional<std::span<const std::uint8_t>> whole = std::nullopt);

}  // namespace quorvel
