#include <cstdio>
#include <filesystem>

#include "brantlow/convert.hpp"
#include "brantlow/exit_status.hpp"
#include "brantlow/huge_pages.hpp"
#include "brantlow/work_size.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("Usage: brantlow <input.skp> <output.frag>\n", stderr);
    return 2;
  }
  const std::uint64_t work = quorvel::work_size(argv[1]);
  const bool large = work >= quorvel::kLargeWork;
  if (large) quorvel::restart_with_huge_pages(argv);
  else quorvel::keep_freed_memory(work);
  return quorvel::run_reporting_failures([argv, large] {
    quorvel::convert(std::filesystem::path(argv[1]), std::filesystem::path(argv[2]), large);
  });
}
