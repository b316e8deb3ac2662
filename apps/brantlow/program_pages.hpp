#pragma once
// The program's own code and data mapped in a few calls: a short run otherwise faults in most of
// its pages one by one, and under a hypervisor a fault costs about twice a page backed in one call.

namespace quorvel {

// One call per segment of the program. Best effort: a kernel without the call leaves the pages
// to fault in as before.
void prefault_program();

}  // namespace quorvel
