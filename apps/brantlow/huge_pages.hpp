#pragma once
// Large conversions spend much of their time in page faults; transparent huge pages for the heap
// cut their number by hundreds. glibc takes that setting only from the environment at start.

#include <cstdint>

namespace quorvel {

// Unless the environment already says how the heap uses huge pages, starts this program again
// (same arguments) with glibc.malloc.hugetlb=1 added to GLIBC_TUNABLES. Returns only when it did
// not, and the conversion then runs as it is.
void restart_with_huge_pages(char** argv);

// For a small conversion of `work` bytes: the heap is backed up front by about what the
// conversion will use, in one call rather than a fault per page, and freed memory, large blocks
// included, stays in it for the next allocation instead of going back to the system.
void keep_freed_memory(std::uint64_t work);

}  // namespace quorvel
