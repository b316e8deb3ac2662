#include "brantlow/huge_pages.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quorvel/base/prefault.hpp"

namespace quorvel {

void restart_with_huge_pages(char** argv) {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  // Also what stops the restarted program from restarting: the setting is there now.
  if (tunables && std::strstr(tunables, "glibc.malloc.hugetlb")) return;
  const std::string value = (tunables && *tunables ? std::string(tunables) + ":" : std::string()) +
                            "glibc.malloc.hugetlb=1";
  if (::setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // No /proc, or the binary is gone: convert without.
}

void keep_freed_memory(std::uint64_t work) {
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // A small conversion's peak is a few MiB: some for the program, a few times its input. Small
  // pages: a fresh huge page can cost milliseconds where the host backs guest memory lazily, and
  // a small conversion cannot win that back. Record helpers keep arenas of their own: sharing this
  // one, they spent more time on its lock than on their records.
  const std::size_t warm = (std::size_t{256} << 10) + 4 * work;
  if (void* block = std::malloc(warm)) {
    prefault(block, warm);
    std::free(block);
  }
}

}  // namespace quorvel
