/*
 * Reads a regular file into a vector through POSIX calls, recording the step that fails in the
 * result.
 */
#include "quorvel/base/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quorvel/base/prefault.hpp"

namespace quorvel {

FileBytes read_whole_file(const std::filesystem::path& path) {
  FileBytes result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.failure = ReadFailure::open;
    return result;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    result.failure = ReadFailure::size;
    return result;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  result.bytes.reserve(size);
  // Must come between reserve and resize: resize zero-fills the buffer, which would fault in each
  // page first.
  prefault(result.bytes.data(), result.bytes.capacity());
  result.bytes.resize(size);
  for (std::size_t done = 0; done < size;) {
    const ssize_t got = ::read(fd, result.bytes.data() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 here means the file shrank after fstat; without this exit the loop would never
    // end.
    if (got <= 0) {
      result.failure = ReadFailure::read;
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return result;
}

}  // namespace quorvel
