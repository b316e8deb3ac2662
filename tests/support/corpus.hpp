#pragma once
// Access to the real .skp files beside the repository; tests skip when they are absent.
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// Folder of real .skp files, or empty when it does not exist.
std::filesystem::path corpus_dir();
// Real files whose name starts with prefix ("modern-", "legacy-", or "" for all), sorted.
std::vector<std::filesystem::path> corpus_files(const std::string& prefix = "");
// Real files that were refused or read in part once (the folder beside the corpus), sorted.
std::vector<std::filesystem::path> hard_corpus_files();
// Real files of a folder beside the corpus ("skp-hard", "skp-hard-2"), sorted; empty without it.
std::vector<std::filesystem::path> corpus_folder_files(const std::string& folder);
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

}  // namespace testing_support

// Skips the current test when the real files are not there.
#define SKIP_WITHOUT_CORPUS()                                                   \
  do {                                                                          \
    if (::testing_support::corpus_dir().empty()) GTEST_SKIP() << "no corpus";   \
  } while (0)
