#pragma once
// Memory backed in one call rather than one fault per page: under a hypervisor a page fault costs
// about twice what a page backed in one call costs when it is first touched.
#include <cstddef>

namespace quorvel {

// Backs the whole pages inside [data, data + size) with writable memory now. Best effort: a
// kernel without the call leaves them to fault in as before.
void prefault(void* data, std::size_t size);

// Maps the program's own code and data now, one call per segment: a short run otherwise faults in
// most of its pages one by one. Best effort, like prefault.
void prefault_program();

}  // namespace quorvel
