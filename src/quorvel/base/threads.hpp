#pragma once
// How many threads one stage of a conversion may run: the host decides, through
// ParseOptions::threads, whether the library starts any.
namespace quorvel {

// Threads the machine runs at once; at least 1.
unsigned cores();

// Threads, the caller's own included, for a stage that can use at most `most`: no more than the
// cores, nor than `requested` (a ParseOptions::threads value; 0 sets no bound of its own). At
// least 1: the caller's thread alone.
unsigned stage_threads(unsigned requested, unsigned most);

}  // namespace quorvel
