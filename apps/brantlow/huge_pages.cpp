#include "huge_pages.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quorvel/base/prefault.hpp"

namespace quorvel {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// Extends the heap by `size` bytes (whole huge pages) that start on a huge-page boundary, marked
// for transparent huge pages. malloc puts a block's header just before it, so the
// heap's end is first moved to that much short of a boundary; malloc takes the move for another
// program's sbrk and carries on from there. False when the block did not land there.
bool extend_heap_with_huge_pages(std::size_t size) {
  constexpr std::uintptr_t kHeader = 2 * sizeof(std::size_t);
  const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  const std::uintptr_t begin = (end + kHeader + kHugePage - 1) & ~(kHugePage - 1);
  if (::sbrk(static_cast<intptr_t>(begin - kHeader - end)) == reinterpret_cast<void*>(-1)) return false;
  size = (size + kHugePage - 1) & ~(kHugePage - 1);
  void* block = std::malloc(size);
  if (block != reinterpret_cast<void*>(begin)) {
    std::free(block);
    return false;
  }
  // Before the first touch: a page faulted in small keeps its whole huge page small. Each huge
  // page is then faulted in once, when first used.
  const bool marked = ::madvise(block, size, MADV_HUGEPAGE) == 0;
  std::free(block);
  return marked;
}

}  // namespace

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
  // Helper threads keep arenas of their own: sharing this heap, record helpers spent more time
  // waiting for its lock than reading their records.
  // A small conversion's peak is a few MiB: some for the program, a few times its input.
  const std::size_t warm = (std::size_t{256} << 10) + 4 * work;
  // One huge page at most. Where the host backs guest memory lazily, a huge page it has not backed
  // yet costs milliseconds; one just freed by another conversion costs tens of microseconds. Most
  // small files fit in one and it pays across a folder of them; a conversion needing several
  // loses more to the fresh ones than it gains.
  if (warm <= kHugePage && extend_heap_with_huge_pages(warm)) return;
  if (void* block = std::malloc(warm)) {
    prefault(block, warm);
    std::free(block);
  }
}

}  // namespace quorvel
