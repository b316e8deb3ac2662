#pragma once
// Conversion of one .skp file into one .frag file, reported as JSON lines on standard output.
#include <filesystem>

namespace quorvel {

// Converts input to output, never touching an existing output; prints progress and the done
// line. Every failure is an exception, and no file is left at the output or beside it.
void convert(const std::filesystem::path& input, const std::filesystem::path& output);

}  // namespace quorvel
