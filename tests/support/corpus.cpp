/*
 * Lists the .skp files of a folder by name prefix and reads files into bytes. The listing
 * functions start from corpus_dir(), so without that folder they return empty lists, even for the
 * folders beside it.
 */
#include "support/corpus.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>

namespace testing_support {

std::filesystem::path corpus_dir() {
  std::filesystem::path dir = BRANTLOW_CORPUS_DIR;
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec) ? dir : std::filesystem::path{};
}

namespace {

std::vector<std::filesystem::path> skp_files(const std::filesystem::path& dir,
                                             const std::string& prefix) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  if (dir.empty() || !std::filesystem::is_directory(dir, ec)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    auto name = entry.path().filename().string();
    // rfind from position 0 can match only at the start, so "" accepts each name. The extension is
    // compared with its case: "a.SKP" is left out.
    if (entry.path().extension() == ".skp" && name.rfind(prefix, 0) == 0) {
      files.push_back(entry.path());
    }
  }
  // A directory iterator promises no order, so sorting keeps the list the same between runs.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::vector<std::filesystem::path> corpus_files(const std::string& prefix) {
  return skp_files(corpus_dir(), prefix);
}

std::vector<std::filesystem::path> hard_corpus_files() {
  auto dir = corpus_dir();
  return dir.empty() ? std::vector<std::filesystem::path>{} : skp_files(dir / ".." / "skp-hard", "");
}

std::vector<std::filesystem::path> corpus_folder_files(const std::string& folder) {
  auto dir = corpus_dir();
  return dir.empty() ? std::vector<std::filesystem::path>{} : skp_files(dir / ".." / folder, "");
}

// A file that cannot be opened gives an empty vector, as an empty file does.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace testing_support
