#pragma once
// Large conversions spend much of their time in page faults; transparent huge pages for the heap
// cut their number by hundreds. glibc takes that setting only from the environment at start.

namespace quorvel {

// Unless the environment already says how the heap uses huge pages, starts this program again
// (same arguments) with glibc.malloc.hugetlb=1 added to GLIBC_TUNABLES. Returns only when it did
// not, and the conversion then runs as it is.
void restart_with_huge_pages(char** argv);

}  // namespace quorvel
