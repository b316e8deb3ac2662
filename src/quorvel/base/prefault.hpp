#pragma once
// Memory backed in one call rather than one fault per page: under a hypervisor a page fault costs
// about twice what a page backed in one call costs when it is first touched. Where the build has
// no page advice (QUORVEL_PAGE_ADVICE off, as in a WebAssembly build) pages fault in as touched.
#include <cstddef>

namespace quorvel {

// Backs the whole pages inside [data, data + size) with writable memory now. Best effort: a
// kernel without the call leaves them to fault in as before.
void prefault(void* data, std::size_t size);

}  // namespace quorvel
