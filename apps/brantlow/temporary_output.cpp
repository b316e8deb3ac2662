/*
 * Creates a temporary file exclusively, lets the caller fill it, then gives it the output's name
 * only if that name is still free. The move prefers a no-replace rename and falls back to a hard
 * link; both report a taken name as false, which the publishing step turns into an exception, and
 * other errors throw directly.
 */
#include "temporary_output.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

[[noreturn]] void fail(const char* what, const fs::path& from, const fs::path& to, int error) {
  throw fs::filesystem_error(what, from, to, std::error_code(error, std::generic_category()));
}

[[noreturn]] void output_appeared() {
  throw std::runtime_error("Fragment output appeared during conversion");
}

}  // namespace

fs::path temporary_path_for(const fs::path& output) {
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch();
  // Extending the output's own path keeps both names in one directory; neither a rename nor a hard
  // link can cross file systems.
  return fs::path(output.native() + ".partial." +
                  std::to_string(std::chrono::nanoseconds(ticks).count()));
}

bool output_exists(const fs::path& output) {
  // symlink_status does not follow links; following them would make a dangling one look absent.
  return fs::exists(fs::symlink_status(output));
}

void create_exclusive(const fs::path& path) {
  // O_EXCL makes the existence check and the creation one step, leaving no gap for another process
  // to take the name.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) fail("Cannot create temporary fragment output", path, errno);
  if (::close(fd) != 0) {
    // Saved first, because unlink may overwrite errno.
    const int error = errno;
    ::unlink(path.c_str());
    fail("Cannot close temporary fragment output", path, error);
  }
}

bool rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  const int error = errno;
  if (error == EEXIST) return false;
  // These errors can mean that the kernel or file system does not support the flag, so the link is
  // tried before giving up.
  if (error == EINVAL || error == ENOSYS || error == ENOTSUP) return link_no_replace(from, to);
  fail("Cannot move fragment output into place", from, to, error);
}

bool link_no_replace(const fs::path& from, const fs::path& to) {
  // link fails with EEXIST when the target name is taken, which gives the same no-replace
  // guarantee as the rename.
  if (::link(from.c_str(), to.c_str()) != 0) {
    const int error = errno;
    if (error == EEXIST) return false;
    fail("Cannot move fragment output into place", from, to, error);
  }
  // The output is complete once linked; a stale second name is not worth failing the run for.
  ::unlink(from.c_str());
  return true;
}

std::uintmax_t write_then_publish(const fs::path& temporary, const fs::path& output,
                                  const std::function<void(const fs::path&)>& write) {
  // Outside the clean-up below: if creation fails, whatever is at that name is not ours.
  create_exclusive(temporary);
  try {
    write(temporary);
    // The move itself refuses an output that appeared meanwhile.
    const std::uintmax_t bytes = fs::file_size(temporary);
    // The size was read before this point because the temporary name is normally gone after the
    // move.
    if (!rename_no_replace(temporary, output)) output_appeared();
    return bytes;
  } catch (...) {
    // With the error_code overload a failed removal does not throw, so the original exception is
    // the one rethrown.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
}

}  // namespace quorvel
