/*
 * Checks the argument count, maps the program's pages, measures the input and chooses the heap
 * setup from that size, then converts and returns the outcome as exit status.
 */
#include <cstdio>
#include <filesystem>

#include "convert.hpp"
#include "exit_status.hpp"
#include "huge_pages.hpp"
#include "program_pages.hpp"
#include "work_size.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("Usage: brantlow <input.skp> <output.frag>\n", stderr);
    return 2;
  }
  quorvel::prefault_program();
  const quorvel::InputStart start = quorvel::start_input(argv[1]);
  const bool large = start.work >= quorvel::kLargeWork;
  // In the restarted program this returns at once, since GLIBC_TUNABLES then names the setting.
  if (large) quorvel::restart_with_huge_pages(argv);
  else quorvel::keep_freed_memory(start.work);
  return quorvel::run_reporting_failures([argv, large, &start] {
    quorvel::convert(std::filesystem::path(argv[1]), std::filesystem::path(argv[2]), large, start.whole);
  });
}
