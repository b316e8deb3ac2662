#include "brantlow/work_size.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "quorvel/format/zip.hpp"

namespace quorvel {
namespace {

// The end record with the longest comment it may carry, and a directory of some 800 entries;
// a file whose directory is longer is large by its own size.
constexpr std::uint64_t kTail = 65536 + 22;

}  // namespace

std::uint64_t work_size(const std::filesystem::path& input) {
  const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat status {};
  std::uint64_t size = 0;
  std::vector<std::uint8_t> tail;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    size = static_cast<std::uint64_t>(status.st_size);
    tail.resize(std::min(size, kTail));
    const ssize_t got = ::pread(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size()));
    tail.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  ::close(fd);
  return Zip::declared_size(tail, "model.dat").value_or(size);
}

}  // namespace quorvel
