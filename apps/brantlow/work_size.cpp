#include "work_size.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "quorvel/format/zip.hpp"

namespace quorvel {
namespace {

// The end record with the longest comment it may carry, and a directory of some 800 entries;
// a file whose directory is longer is large by its own size.
constexpr std::uint64_t kTail = 65536 + 22;

// Static, so it is mapped with the program rather than faulted in on the heap.
std::array<std::uint8_t, kTail> tail_bytes;

}  // namespace

InputStart start_input(const std::filesystem::path& input) {
  const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat status {};
  InputStart start;
  std::span<const std::uint8_t> tail;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    const auto size = static_cast<std::uint64_t>(status.st_size);
    const std::size_t wanted = std::min(size, kTail);
    const ssize_t got = ::pread(fd, tail_bytes.data(), wanted, static_cast<off_t>(size - wanted));
    tail = std::span<const std::uint8_t>(tail_bytes.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
    if (size > 0 && tail.size() == size) start.whole = tail;
    start.work = size;
  }
  ::close(fd);
  start.work = Zip::declared_size(tail, "model.dat").value_or(start.work);
  return start;
}

}  // namespace quorvel
