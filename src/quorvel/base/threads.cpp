/*
 * Takes the smallest of the limits on a stage's threads.
 */
#include "quorvel/base/threads.hpp"

#include <algorithm>
#include <thread>

namespace quorvel {

// hardware_concurrency returns 0 when it cannot tell.
unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

unsigned stage_threads(unsigned requested, unsigned most) {
  unsigned threads = std::min(most, cores());
  if (requested != 0) threads = std::min(threads, requested);
  return std::max(threads, 1u);
}

}  // namespace quorvel
