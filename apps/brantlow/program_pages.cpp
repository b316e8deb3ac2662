/*
 * Walks the program's own loadable segments and asks the kernel to map their pages ahead of use,
 * for reading or for writing as each part's protection allows.
 */
#include "program_pages.hpp"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace quorvel {
namespace {

#ifndef MADV_POPULATE_READ
constexpr int MADV_POPULATE_READ = 22;  // Linux 5.14
constexpr int MADV_POPULATE_WRITE = 23;
#endif

void populate(std::uintptr_t begin, std::uintptr_t end, int advice) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // madvise needs a page-aligned start, so the range grows outwards to whole pages: with 4096-byte
  // pages, 0x1234 to 0x2001 becomes 0x1000 to 0x3000. The result is ignored, as this is only a
  // speed-up.
  begin &= ~(page - 1);
  end = (end + page - 1) & ~(page - 1);
  if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

// The first object listed is the program itself. Its writable segment starts with the part made
// read-only after relocation, which cannot be populated for writing.
int prefault_segments(dl_phdr_info* info, std::size_t, void*) {
  std::uintptr_t relro_end = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_GNU_RELRO) relro_end = info->dlpi_addr + segment.p_vaddr + segment.p_memsz;
  }
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || segment.p_memsz == 0) continue;
    const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    const std::uintptr_t end = begin + segment.p_memsz;
    if (!(segment.p_flags & PF_W)) {
      populate(begin, end, MADV_POPULATE_READ);
      continue;
    }
    // Splits a segment 0x4000 to 0x9000 at a relocation end of 0x6000. Without such a part
    // relro_end is 0, the clamp gives begin and the whole segment is populated for writing.
    const std::uintptr_t writable = std::clamp(relro_end, begin, end);
    populate(begin, writable, MADV_POPULATE_READ);
    populate(writable, end, MADV_POPULATE_WRITE);
  }
  // A nonzero result ends the walk, so shared libraries are not visited.
  return 1;
}

}  // namespace

void prefault_program() { ::dl_iterate_phdr(prefault_segments, nullptr); }

}  // namespace quorvel
