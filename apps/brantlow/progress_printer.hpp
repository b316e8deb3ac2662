#pragma once
// The command's progress callback: one JSON line per stage or percent change, else at most
// one line per half second.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string_view>

#include "quorvel/base/parse_options.hpp"

namespace quorvel {

struct ProgressPrinter {
  std::FILE* out = stdout;
  std::string_view last_stage_text;
  std::uint64_t last_percent = std::numeric_limits<std::uint64_t>::max();
  std::chrono::steady_clock::time_point last_print_time{};

  void operator()(const ParseProgress& progress) { print(progress, std::chrono::steady_clock::now()); }
  // Same with the clock reading given (for tests).
  void print(const ParseProgress& progress, std::chrono::steady_clock::time_point now);
  // A stage of the command's own (written without escaping).
  void print(std::string_view stage, std::uint64_t current, std::uint64_t total,
             std::chrono::steady_clock::time_point now);
};

}  // namespace quorvel
