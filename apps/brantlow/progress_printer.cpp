#include "brantlow/progress_printer.hpp"

#include <cinttypes>

namespace quorvel {

void ProgressPrinter::print(const ParseProgress& progress,
                            std::chrono::steady_clock::time_point now) {
  using namespace std::chrono_literals;
  const std::string_view stage = stage_text(progress.stage);
  std::uint64_t percent = progress.total == 0 ? 0 : progress.current * 100 / progress.total;
  if (percent > 100) percent = 100;
  if (stage == last_stage_text && percent == last_percent && now - last_print_time < 500ms) return;

  last_stage_text = stage;
  last_percent = percent;
  last_print_time = now;
  std::fprintf(out, "{\"type\":\"progress\",\"stage\":\"%.*s\",\"current\":%" PRIu64
                    ",\"total\":%" PRIu64 "}\n",
               static_cast<int>(stage.size()), stage.data(), progress.current, progress.total);
  std::fflush(out);
}

}  // namespace quorvel
