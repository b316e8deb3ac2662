#pragma once
// Conversion of one .skp file into one .frag file, reported as JSON lines on standard output.
#include <filesystem>

namespace quorvel {

// Converts input to output, never touching an existing output; prints progress and the done
// line. Every failure is an exception, and no file is left at the output or beside it. A large
// conversion hands the memory the reading freed back before it writes.
void convert(const std::filesystem::path& input, const std::filesystem::path& output, bool large);

}  // namespace quorvel
