// Real files cut short, as a broken upload leaves them: a cut either fails or still gives the
// whole model, never a part of it reported as success.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "brantlow/scene_counts.hpp"
#include "quorvel/api/entry_points.hpp"
#include "support/corpus.hpp"

using namespace quorvel;
using testing_support::read_file;

namespace {

constexpr std::size_t kHeadCuts = 256;    // every length of the header and what follows it
constexpr std::size_t kSpreadCuts = 64;   // lengths spread evenly over the rest of the file

// Triangles of the conversion, or nothing when it fails.
std::optional<std::uint64_t> triangles(std::vector<std::uint8_t> bytes) {
  try {
    return count_scene(build_instanced_scene(std::move(bytes), ParseOptions{})).triangles;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<std::size_t> cut_lengths(std::size_t size) {
  std::vector<std::size_t> cuts;
  for (std::size_t n = 0; n < std::min(size, kHeadCuts); ++n) cuts.push_back(n);
  if (size > kHeadCuts) {
    for (std::size_t k = 0; k < kSpreadCuts; ++k) {
      cuts.push_back(kHeadCuts + (size - kHeadCuts) * k / kSpreadCuts);
    }
  }
  cuts.push_back(size - 1);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

void sweep(const std::filesystem::path& path) {
  SCOPED_TRACE(path.filename().string());
  const std::vector<std::uint8_t> file = read_file(path);
  const auto whole = triangles(file);
  if (!whole) return;  // a file the reader refuses has no whole model to fall short of
  int converted = 0;
  for (std::size_t n : cut_lengths(file.size())) {
    const auto cut = triangles({file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)});
    if (!cut) continue;
    ++converted;
    EXPECT_GE(*cut, *whole) << "cut to " << n << " of " << file.size() << " bytes converted";
  }
  ::testing::Test::RecordProperty("cuts_converted_" + path.stem().string(), converted);
}

}  // namespace

TEST(TruncationSweep, CorpusFilesCutShortFailOrStayWhole) {
  SKIP_WITHOUT_CORPUS();
  for (const auto& path : testing_support::corpus_files()) sweep(path);
}

TEST(TruncationSweep, HardFilesCutShortFailOrStayWhole) {
  SKIP_WITHOUT_CORPUS();
  for (const auto& path : testing_support::hard_corpus_files()) sweep(path);
}

TEST(TruncationSweep, HardCorpus2FilesCutShortFailOrStayWhole) {
  SKIP_WITHOUT_CORPUS();
  for (const auto& path : testing_support::hard_corpus_2_files()) sweep(path);
}
