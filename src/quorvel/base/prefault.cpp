/*
 * Rounds a range inwards to whole pages and asks madvise to populate them, ignoring its result
 * since untouched pages fault in anyway.
 */
#include "quorvel/base/prefault.hpp"

#if QUORVEL_PAGE_ADVICE
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#endif

namespace quorvel {

#if QUORVEL_PAGE_ADVICE
namespace {

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14
#endif

// Fewer pages than this fault in sooner than the call is made.
constexpr std::size_t kLeastPages = 4;

}  // namespace

void prefault(void* data, std::size_t size) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // With 4096-byte pages, bytes 100 to 20000 shrink to 4096 to 16384: three pages, below
  // kLeastPages, so no call is made.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end <= begin || end - begin < kLeastPages * page) return;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}
#else
void prefault(void*, std::size_t) {}
#endif

}  // namespace quorvel
