// Runs the files given, and every file of the folders given, through a fuzz target once, as
// libFuzzer would: the findings kept as regressions must stay fixed, the seeds accepted.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (int k = 1; k < argc; ++k) {
    if (fs::is_regular_file(argv[k])) files.push_back(argv[k]);
    if (!fs::is_directory(argv[k])) continue;
    for (const auto& entry : fs::directory_iterator(argv[k])) {
      // Dot files are placeholders that keep empty folders in git.
      if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
        files.push_back(entry.path());
      }
    }
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::printf("replaying %s\n", file.string().c_str());
    std::fflush(stdout);
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    // libFuzzer never passes a null pointer, even for an empty input.
    const std::uint8_t none = 0;
    LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
  }
  // No input at all means the folders moved: that must not pass as a clean replay.
  if (files.empty()) {
    std::fprintf(stderr, "no inputs in what was given\n");
    return 1;
  }
  std::printf("replayed %zu inputs\n", files.size());
  return 0;
}
