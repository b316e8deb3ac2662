/*
 * Writes progress as JSON lines, dropping a call that repeats the last printed stage and percent
 * within half a second.
 */
#include "progress_printer.hpp"

#include <cinttypes>

namespace quorvel {

void ProgressPrinter::print(const ParseProgress& progress,
                            std::chrono::steady_clock::time_point now) {
  print(stage_text(progress.stage), progress.current, progress.total, now);
}

void ProgressPrinter::print(std::string_view stage, std::uint64_t current, std::uint64_t total,
                            std::chrono::steady_clock::time_point now) {
  using namespace std::chrono_literals;
  // 1 of 3 gives 33; a zero total gives 0 instead of dividing by it.
  std::uint64_t percent = total == 0 ? 0 : current * 100 / total;
  if (percent > 100) percent = 100;
  // The first call gets through because last_percent starts above 100.
  if (stage == last_stage_text && percent == last_percent && now - last_print_time < 500ms) return;

  // Only a view is kept, so the stage's characters must stay alive until the next call has
  // compared them.
  last_stage_text = stage;
  last_percent = percent;
  last_print_time = now;
  std::fprintf(out, "{\"type\":\"progress\",\"stage\":\"%.*s\",\"current\":%" PRIu64
                    ",\"total\":%" PRIu64 "}\n",
               static_cast<int>(stage.size()), stage.data(), current, total);
  std::fflush(out);
}

}  // namespace quorvel
