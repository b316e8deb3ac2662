// The host decides how many threads a conversion runs; the document never depends on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <utility>

#include "quorvel/api/entry_points.hpp"
#include "quorvel/base/threads.hpp"
#include "quorvel/export/fragments_file.hpp"
#include "quorvel/scene/instanced_scene.hpp"
#include "support/corpus.hpp"
#include "support/skp_fixture.hpp"
#include "support/synthetic_skp.hpp"

using namespace quorvel;
using namespace testing_support;

namespace {

std::size_t threads_now() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

struct Conversion {
  Bytes document;
  std::size_t most_helpers = 0;  // threads beside the caller's, seen whenever it was told of progress
};

// Converts as the command does, looking at the process's threads at every progress call.
Conversion convert(const Bytes& skp, unsigned threads) {
  const std::size_t before = threads_now();
  Conversion run;
  const auto look = [&] { run.most_helpers = std::max(run.most_helpers, threads_now() - before); };
  ParseOptions options;
  options.threads = threads;
  options.on_progress = [&](const ParseProgress&) { look(); };
  InstancedScene scene = build_instanced_scene(skp, options);
  TempDir dir;
  export_fragments(std::move(scene), dir / "out.frag", false, [&](auto, auto) { look(); }, options);
  run.document = read_file(dir / "out.frag");
  return run;
}

}  // namespace

TEST(ThreadsOption, BoundsTheThreadsAndNeverTheDocument) {
  if (!std::filesystem::exists("/proc/self/task")) GTEST_SKIP() << "no /proc to count threads in";
  // Enough records, faces and document for every stage to want helpers: the record walk, faces
  // prepared ahead and several deflated chunks.
  const Bytes skp = make_synthetic_skp({.definitions = 600, .faces_per_definition = 40}).skp;
  const Conversion alone = convert(skp, 1);
  EXPECT_EQ(alone.most_helpers, 0u);
  const Conversion two = convert(skp, 2);
  EXPECT_EQ(two.document, alone.document);
  EXPECT_LE(two.most_helpers, 1u);
  const Conversion chosen = convert(skp, 0);
  EXPECT_EQ(chosen.document, alone.document);
  EXPECT_LE(chosen.most_helpers + 1, cores());
  // The count above saw helpers at all: otherwise the bounds above prove nothing.
  if (cores() > 1) EXPECT_GT(chosen.most_helpers, 0u);
}
