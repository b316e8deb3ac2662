#pragma once
// How the command turns the outcome of its work into an exit status and an error line.
#include <functional>

namespace quorvel {

// Runs work: 0 when it returns; on memory exhaustion (also as the cause of a parse error) the
// out-of-memory line and 3; on any other standard exception its error line and 1.
int run_reporting_failures(const std::function<void()>& work);

}  // namespace quorvel
