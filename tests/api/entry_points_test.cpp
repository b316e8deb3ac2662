#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <tuple>

#include "brantlow/scene_counts.hpp"
#include "quorvel/api/entry_points.hpp"
#include "quorvel/scene/instanced_scene.hpp"
#include "support/legacy_archive_writer.hpp"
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

// A legacy file with two materials, one layer and one triangle at the top level.
Bytes one_triangle_file() {
  LegacyArchiveWriter w(17, 41);
  w.u32(2);
  w.material("Red", {255, 0, 0, 255});
  w.material("Blue", {0, 0, 255, 255});
  w.u32(0);
  w.u8(0);
  w.u32(1);
  w.back(w.layer("Layer0", {10, 20, 30}));
  w.u32(0);  // definitions
  w.u32(1);  // top-level entities
  w.face({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  model_tail(w);
  return legacy_file(17, w.bytes);
}

TEST(SkpFile, FromBufferAndRepeatedBuilds) {
  const Bytes bytes = one_triangle_file();
  const SkpFile file = SkpFile::from_buffer(bytes);
  EXPECT_EQ(file.bytes, bytes);

  // The object keeps its bytes, so a second build sees the same input and gives the same result.
  const SceneCounts first = count_scene(file.build_instanced_scene(ParseOptions{}));
  EXPECT_EQ(first.triangles, 2u);  // the bare triangle's front and its back apart
  EXPECT_EQ(first.placed_nodes, 1u);
  const SceneCounts second = count_scene(file.build_instanced_scene(ParseOptions{}));
  EXPECT_EQ(std::tie(second.mesh_resources, second.placed_nodes, second.nodes, second.triangles),
            std::tie(first.mesh_resources, first.placed_nodes, first.nodes, first.triangles));
  EXPECT_EQ(file.bytes, bytes);
}

TEST(BuildInstancedScene, ParseErrorsPassThrough) {
  try {
    build_instanced_scene({}, ParseOptions{});
    ADD_FAILURE() << "empty input accepted";
  } catch (const SkpParseError& e) {
    EXPECT_STREQ(e.what(), "Not a valid SketchUp file (bad header magic) | stage=header");
  }
}
