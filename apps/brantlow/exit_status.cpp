/*
 * Runs the command's work and turns its ending into a status: 0 for a normal return, 3 for
 * exhausted memory, 1 for another standard exception, with failures written to stderr as one JSON
 * line. Exhausted memory is recognised both when thrown directly and when nested as a parse
 * error's cause.
 */
#include "exit_status.hpp"

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "json_escape.hpp"
#include "quorvel/base/parse_options.hpp"

namespace quorvel {
namespace {

// A constant, so reporting exhausted memory builds no string.
constexpr char kOutOfMemoryLine[] = "{\"type\":\"error\",\"message\":\"SKP conversion ran out of memory\"}\n";

int out_of_memory() {
  std::fputs(kOutOfMemoryLine, stderr);
  return 3;
}

// Parse drivers wrap foreign exceptions, memory exhaustion included, into an SkpParseError.
bool caused_by_bad_alloc(const std::exception& error) {
  const auto* parse_error = dynamic_cast<const SkpParseError*>(&error);
  std::exception_ptr cause = parse_error ? parse_error->cause : nullptr;
  // Unwraps one level per turn: a parse error caused by a parse error caused by bad_alloc gives
  // true on the second turn.
  while (cause) {
    try {
      std::rethrow_exception(cause);
    } catch (const std::bad_alloc&) {
      return true;
    } catch (const SkpParseError& inner) {
      cause = inner.cause;
    } catch (...) {
      return false;
    }
  }
  return false;
}

}  // namespace

int run_reporting_failures(const std::function<void()>& work) {
  try {
    work();
    return 0;
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  } catch (const std::exception& error) {
    if (caused_by_bad_alloc(error)) return out_of_memory();
    // Building the line allocates and can itself run out of memory.
    try {
      const std::string line =
          "{\"type\":\"error\",\"message\":\"" + json_escape(error.what()) + "\"}\n";
      std::fputs(line.c_str(), stderr);
    } catch (const std::bad_alloc&) {
      return out_of_memory();
    }
    return 1;
  }
}

}  // namespace quorvel
