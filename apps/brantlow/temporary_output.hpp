#pragma once
// The output protocol: write into an exclusively created file beside the output, then move it
// into place without ever replacing anything that exists there.
#include <cstdint>
#include <filesystem>
#include <functional>

namespace quorvel {

// The output path's text followed by ".partial." and the monotonic clock's nanoseconds.
std::filesystem::path temporary_path_for(const std::filesystem::path& output);

// True when anything is at the path, a symbolic link (dangling or not) included.
bool output_exists(const std::filesystem::path& output);

// Creates an empty file; fails if anything, a symbolic link included, is already at the path.
void create_exclusive(const std::filesystem::path& path);

// Atomic rename that refuses to replace: false (nothing changed) when something is at `to`.
// Falls back to link_no_replace where the file system lacks the no-replace rename.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The same by hard link and removal of `from`.
bool link_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates `temporary` exclusively, lets `write` do the work and fill it, checks the output is
// still free and moves the file there; returns its size. On any failure removes `temporary` (when it created
// it) and rethrows.
std::uintmax_t write_then_publish(const std::filesystem::path& temporary,
                                  const std::filesystem::path& output,
                                  const std::function<void(const std::filesystem::path&)>& write);

}  // namespace quorvel
