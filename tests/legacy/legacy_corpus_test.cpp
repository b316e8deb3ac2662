#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <string_view>

#include "quorvel/legacy/parse_legacy.hpp"
#include "quorvel/scene/instanced_scene_builder.hpp"
#include "support/corpus.hpp"
#include "support/drawn_totals.hpp"

using namespace quorvel;

namespace {

// The cause is held as an exception pointer, which can be looked at only by rethrowing it, hence
// the inner try. The recursion then follows a chain of causes outermost first, giving text such as
// "a <- b <- c".
std::string describe(const std::exception& e) {
  std::string text = e.what();
  if (auto* parse = dynamic_cast<const SkpParseError*>(&e); parse && parse->cause) {
    try {
      std::rethrow_exception(parse->cause);
    } catch (const std::exception& inner) {
      text += " <- " + describe(inner);
    }
  }
  return text;
}

// Meshes placed, and those not on a hidden layer.
struct Placed {
  std::size_t meshes = 0;
  std::size_t visible = 0;
};

Placed placed_meshes(const InstancedScene& scene) {
  Placed out;
  std::vector<const InstancedNode*> stack{&scene.root};
  while (!stack.empty()) {
    const InstancedNode* node = stack.back();
    stack.pop_back();
    if (node->mesh != kNoIndex) {
      ++out.meshes;
      auto hidden = scene.layer_hidden.find(
          node->layer < scene.layers.size() ? scene.layers[node->layer] : "");
      if (hidden == scene.layer_hidden.end() || !hidden->second) ++out.visible;
    }
    for (const auto& child : node->children) stack.push_back(&child);
  }
  return out;
}

// A real file that was refused or read in part once, and what it gives now.
struct HardCase {
  const char* file;
  std::size_t triangles;  // counted once per placement and side drawn
  std::size_t placed;     // nodes that show a mesh: none hidden, by their flag or their layer
  const char* what;       // what the file's own picture shows
};

// Each file converts, gives the pinned counts, and draws nothing on a hidden layer.
void expect_whole(const std::filesystem::path& folder, const HardCase& c) {
  SCOPED_TRACE(std::string(c.file) + ": " + c.what);
  InstancedScene scene;
  try {
    scene = build_instanced_scene_raw(parse_legacy(testing_support::read_file(folder / c.file), {}),
                                      {});
  } catch (const std::exception& e) {
    ADD_FAILURE() << describe(e);
    return;
  }
  EXPECT_EQ(testing_support::drawn_totals(scene).triangles, c.triangles);
  const Placed placed = placed_meshes(scene);
  EXPECT_EQ(placed.meshes, c.placed);
  // What a hidden layer holds is not drawn at all.
  EXPECT_EQ(placed.visible, placed.meshes) << "a placed mesh on a hidden layer";
}

}  // namespace

// Every legacy file of the corpus parses and yields geometry.
TEST(LegacyCorpus, EveryFileParsesWithGeometry) {
  SKIP_WITHOUT_CORPUS();
  auto files = testing_support::corpus_files("legacy-");
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    auto bytes = testing_support::read_file(path);
    auto started = std::chrono::steady_clock::now();
    try {
      RawParsed parsed = parse_legacy(bytes, {});
      double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      std::size_t faces = parsed.root.faces.size();
      std::size_t vertices = parsed.root.positions.size();
      std::size_t instances = parsed.root.instances.size();
      for (const auto& [id, def] : parsed.definitions) {
        faces += def.geometry.faces.size();
        vertices += def.geometry.positions.size();
        instances += def.geometry.instances.size();
      }
      std::size_t definitions = parsed.definitions.size();
      std::size_t materials = parsed.materials_by_key.size();
      InstancedScene scene = build_instanced_scene_raw(std::move(parsed), {});
      std::size_t triangles = testing_support::drawn_totals(scene).triangles;
      std::printf("%-36s ok defs=%zu faces=%zu vertices=%zu instances=%zu materials=%zu "
                  "triangles=%zu %.3fs\n",
                  path.filename().c_str(), definitions, faces, vertices, instances, materials,
                  triangles, seconds);
      EXPECT_GT(triangles, 0u);
      EXPECT_GT(faces, 0u);
      EXPECT_GT(vertices, 0u);
    } catch (const std::exception& e) {
      std::printf("%-40s FAILED %s\n", path.filename().c_str(), describe(e).c_str());
      ADD_FAILURE() << describe(e);
    }
  }
}

// Cut and damaged copies of the real files fail with the wrapped error, at an offset inside
// the file when one is known, or still parse.
TEST(LegacyCorpus, DamagedFilesFailCleanly) {
  SKIP_WITHOUT_CORPUS();
  for (const auto& path : testing_support::corpus_files("legacy-")) {
    SCOPED_TRACE(path.filename().string());
    auto bytes = testing_support::read_file(path);
    // A parse that succeeds is accepted as well. An exception of another type than SkpParseError
    // passes through the lambda and fails the test.
    auto check = [](const std::vector<std::uint8_t>& file) {
      try {
        parse_legacy(file, {});
      } catch (const SkpParseError& e) {
        EXPECT_TRUE(
            std::string_view(e.what()).starts_with("legacy .skp parse failed: "))
            << e.what();
        // The offset is optional. It may equal the file size, since a read that runs out of data
        // can stop exactly at the end.
        if (e.offset) {
          EXPECT_LE(*e.offset, file.size()) << e.what();
        }
      }
    };
    constexpr std::size_t kCuts = 24;
    // For a file of 2400 bytes n takes 100, 200 and so on up to 2300, so neither an empty nor a
    // whole file is tried as a cut.
    for (std::size_t k = 1; k < kCuts; ++k) {
      std::size_t n = bytes.size() * k / kCuts;
      check(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)));
      auto damaged = bytes;
      // XOR with a nonzero constant is sure to change the byte, and the length stays the same. The
      // bound keeps the four bytes inside a very short file.
      for (std::size_t at = n; at < std::min(n + 4, damaged.size()); ++at) damaged[at] ^= 0xA5;
      check(damaged);
    }
  }
}

// Real files that were refused or read in part once. Each now gives the model its own picture
// shows: the counts pin what the readers reach and the author left shown.
TEST(LegacyCorpus, HardFilesConvertWhole) {
  SKIP_WITHOUT_CORPUS();
  const HardCase cases[] = {
      {"legacy-body-v21-live-component.skp", 534, 9, "a window frame with a transom"},
      {"legacy-v14-floor-slabs.skp", 152, 1, "grey floor slabs (the other is on a hidden layer)"},
      {"legacy-v14-glued-groups.skp", 134, 9, "plates, one showing an image"},
      {"legacy-v14-kitchen.skp", 2418, 56, "cabinets, worktop, hob and oven"},
      {"legacy-v14-quad-frame.skp", 3284, 1, "a quadcopter frame with four ring guards"},
      {"legacy-v15-step-ladder-planter.skp", 816, 68, "three boxes on an A-frame"},
      {"legacy-v16-house-plan.skp", 664, 5, "walls and rooms"},
      {"legacy-v17-assembly-test.skp", 0, 0, "edges and text labels only, no faces"},
      {"legacy-v17-cabinets.skp", 982, 51, "a run of cabinets with drawers and doors"},
      {"legacy-v17-frame.skp", 172, 1, "a wooden frame around a grey panel"},
      {"legacy-v20-figure.skp", 1505, 1, "a standing woman"},
      {"legacy-v5-railing.skp", 1980, 9, "a post, rails and nine balusters"},
      {"legacy-v6-phone.skp", 27418, 8, "a candlestick phone"},
      {"legacy-v8-deck-proposal.skp", 70444, 313, "a house with deck, gazebo and lawn"},
      {"legacy-v8-electrical-board.skp", 4, 1, "one flat board"},
      {"legacy-v8-u-channel.skp", 47512, 1, "a perforated U-channel with both flanges"},
  };
  const auto files = testing_support::hard_corpus_files();
  if (files.empty()) GTEST_SKIP() << "no hard corpus";
  ASSERT_EQ(files.size(), std::size(cases));
  for (const auto& c : cases) expect_whole(files.front().parent_path(), c);
}

// The second round of such files, in skp-hard-2: one row per file that converts whole.
TEST(HardCorpus2, LegacyFilesConvertWhole) {
  SKIP_WITHOUT_CORPUS();
  const HardCase cases[] = {
      {"legacy-v13-apartment.skp", 27566, 380,
       "furniture on an apartment's plan (an image), beside a furniture library"},
      {"legacy-v16-quadcopter.skp", 464, 1, "a blue box, grey arms, a white block"},
      {"legacy-v17-slotted-case.skp", 10468, 2, "two plates, each with two columns of slots"},
      {"legacy-v17-table-lamp.skp", 48524, 74, "a tower of wooden slices beside a plate of parts"},
      {"legacy-v8-house.skp", 1705, 3, "a house's walls and posts on its blueprint (an image)"},
  };
  const auto files = testing_support::corpus_folder_files("skp-hard-2");
  if (files.empty()) GTEST_SKIP() << "no skp-hard-2 folder";
  for (const auto& c : cases) expect_whole(files.front().parent_path(), c);
}
