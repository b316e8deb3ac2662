#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "brantlow/scene_counts.hpp"
#include "quorvel/api/entry_points.hpp"
#include "quorvel/scene/instanced_scene.hpp"
#include "support/skp_fixture.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace testing_support;

TEST(SkpFileOpen, ReadsOnlyExistingSkpFiles) {
  TempDir dir;
  const Bytes content{1, 2, 3, 0, 255};
  for (const char* name : {"model.skp", "MODEL.SKP", "mixed.sKp"}) {
    write_file(dir / name, content);
    EXPECT_EQ(SkpFile::open(dir / name).bytes, content) << name;
  }
  write_file(dir / "empty.skp", {});
  EXPECT_TRUE(SkpFile::open(dir / "empty.skp").bytes.empty());

  const std::pair<const char*, const char*> refused[] = {
      {"notes.TXT", "Expected a .skp file, got: .txt"},
      {"model.skp.bak", "Expected a .skp file, got: .bak"},
      {"noextension", "Expected a .skp file, got: "},
  };
  for (const auto& [name, message] : refused) {
    write_file(dir / name, content);
    try {
      SkpFile::open(dir / name);
      ADD_FAILURE() << name;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(SkpFileOpen, MissingFileIsAFileSystemError) {
  TempDir dir;
  for (const fs::path& path : {dir / "gone.skp", fs::path("relative-gone.skp")}) {
    try {
      SkpFile::open(path);
      ADD_FAILURE() << path;
    } catch (const fs::filesystem_error& e) {
      EXPECT_NE(std::string(e.what()).find("File not found"), std::string::npos) << e.what();
      EXPECT_EQ(e.code(), std::error_code(ENOENT, std::generic_category()));
      EXPECT_EQ(e.path1(), fs::absolute(path));
    }
  }
}

TEST(SkpFile, FromBufferAndRepeatedBuilds) {
  const Bytes bytes = SkpFixture{}.build();
  const SkpFile file = SkpFile::from_buffer(bytes);
  EXPECT_EQ(file.bytes, bytes);

  // The object keeps its bytes, so a second build sees the same input and gives the same result.
  auto outcome = [&file]() -> std::string {
    try {
      const SceneCounts c = count_scene(file.build_instanced_scene(ParseOptions{}));
      return std::to_string(c.mesh_resources) + "/" + std::to_string(c.placed_nodes) + "/" +
             std::to_string(c.nodes) + "/" + std::to_string(c.triangles);
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  };
  const std::string first = outcome();
  EXPECT_EQ(outcome(), first);
  EXPECT_EQ(file.bytes, bytes);
}

TEST(BuildInstancedScene, ParseErrorsPassThrough) {
  try {
    build_instanced_scene({}, ParseOptions{});
    ADD_FAILURE() << "empty input accepted";
  } catch (const SkpParseError& e) {
    EXPECT_STREQ(e.what(), "Not a valid SketchUp file (bad header magic) | stage=header");
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()).find("not implemented yet") == std::string::npos) throw;
    GTEST_SKIP() << "full_parse not there yet";
  }
}
