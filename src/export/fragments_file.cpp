#include "quorvel/export/fragments_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "quorvel/export/fragments_writer.hpp"

namespace quorvel {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& file, int error) {
  throw std::runtime_error(std::string("Fragments export: ") + what + " " + file.string() + ": " +
                           std::strerror(error));
}

// Every failure is reported: a short write (full disk) must not pass as a finished file.
// A symbolic link planted at the path is not followed, so the document cannot land elsewhere.
void write_all(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot open", file, errno);

  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return;
  // A partial document is worse than none; devices and pipes are left alone.
  if (regular) ::unlink(file.c_str());
  fail("cannot write", file, error);
}

}  // namespace

void export_fragments(const InstancedScene& scene, const std::filesystem::path& file, bool raw) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  write_all(file, to_fragments(scene, raw));
}

}  // namespace quorvel
