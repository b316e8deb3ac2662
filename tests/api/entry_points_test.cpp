/*
 * Checks the public entry points from opening a file to building scenes. Small legacy files are
 * written in memory, so the expected counts follow from the faces and instances visible in the
 * helpers. The last test is the broadest: it parses each input once for all results and compares
 * them with those of the separate entry points, using JSON, fragments and a text dump of the
 * primitive scene as comparable forms.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "brantlow/scene_counts.hpp"
#include "quorvel/api/entry_points.hpp"
#include "quorvel/api/parse_results.hpp"
#include "quorvel/export/fragments_writer.hpp"
#include "quorvel/export/model_json.hpp"
#include "quorvel/scene/instanced_scene.hpp"
#include "support/legacy_archive_writer.hpp"
#include "support/properties_skp.hpp"
#include "support/skp_fixture.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace testing_support;

// Only the name decides here: the five content bytes are no valid model and an empty file opens
// too, so open reads without parsing. The three spellings show that the extension is matched
// without regard to case.
TEST(SkpFileOpen, ReadsOnlyExistingSkpFiles) {
  TempDir dir;
  const Bytes content{1, 2, 3, 0, 255};
  for (const char* name : {"model.skp", "MODEL.SKP", "mixed.sKp"}) {
    write_file(dir / name, content);
    EXPECT_EQ(SkpFile::open(dir / name).bytes, content) << name;
  }
  write_file(dir / "empty.skp", {});
  EXPECT_TRUE(SkpFile::open(dir / "empty.skp").bytes.empty());

  // Each of these files is written before it is opened, so the refusal can come only from the
  // name. The message quotes the last extension in lower case: notes.TXT gives .txt, model.skp.bak
  // gives .bak, and a name without one leaves the text empty after the colon.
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
  // The relative path shows that path1 is made absolute, whatever form the caller passed.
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
  // Counts are written by hand ahead of the records they count. Adding a material, layer,
  // definition or top-level entity means raising the matching number, or the rest of the file is
  // read out of step.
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
  // The counts are compared as one tuple, so the second build must agree in all four.
  EXPECT_EQ(std::tie(second.mesh_resources, second.placed_nodes, second.nodes, second.triangles),
            std::tie(first.mesh_resources, first.placed_nodes, first.nodes, first.triangles));
  EXPECT_EQ(file.bytes, bytes);
}

TEST(BuildInstancedScene, ParseErrorsPassThrough) {
  try {
    // Empty input must reach the caller as the parser's own error with its stage suffix, neither
    // replaced nor wrapped by the entry point.
    build_instanced_scene({}, ParseOptions{});
    ADD_FAILURE() << "empty input accepted";
  } catch (const SkpParseError& e) {
    EXPECT_STREQ(e.what(), "Not a valid SketchUp file (bad header magic) | stage=header");
  }
}

// A legacy file placing one definition twice, once painted, beside a painted face of its own.
Bytes placed_twice_file() {
  LegacyArchiveWriter w(17, 41);
  w.u32(2);
  // The values returned for the materials are what faces and instances refer to, so the materials
  // have to be written first.
  const auto red = static_cast<std::uint16_t>(w.material("Red", {255, 0, 0, 255}));
  const auto blue = static_cast<std::uint16_t>(w.material("Blue", {0, 0, 255, 255}));
  w.u32(0);
  w.u8(0);
  w.u32(1);
  w.back(w.layer("Layer0", {10, 20, 30}));
  w.u32(1);  // definitions
  // The body returns the number of entities it wrote, here two faces: one red, one without a
  // material.
  const std::uint32_t box = w.definition("Box", [&] {
    w.face({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, red);
    w.face({{0, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    return 2u;
  });
  // Three entities follow: the blue face and the two placements of the definition.
  w.u32(3);  // top-level entities
  w.face({{0, 0, 5}, {2, 0, 5}, {2, 2, 5}}, blue);
  w.instance("CComponentInstance", box, "plain");
  w.instance("CComponentInstance", box, "painted", blue);
  model_tail(w);
  return legacy_file(17, w.bytes);
}

// Everything of a primitive scene that the model JSON leaves out, floats bit for bit.
std::vector<std::string> primitives_and_tables(const Scene& scene) {
  std::vector<std::string> out;
  auto floats = [](const std::vector<float>& values) {
    std::string text;
    char one[32];
    // The comma expression formats into the buffer and then yields it for appending. The %a form
    // is hexadecimal and exact, so equal text means equal values, with no rounding to hide a
    // difference.
    for (float v : values) text += (std::snprintf(one, sizeof one, "%a ", v), one);
    return text;
  };
  for (const GlbPrimitive& p : scene.primitives) {
    std::string indices;
    for (std::uint32_t i : p.indices) indices += std::to_string(i) + " ";
    out.push_back(p.name + " material " + std::to_string(p.material) + ": " +
                  floats(p.positions) + "| " + floats(p.normals) + "| " + floats(p.uvs) + "| " +
                  indices);
  }
  for (const GltfMaterial& m : scene.materials) {
    std::string color;
    for (double c : m.base_color) color += std::to_string(c) + " ";
    // A missing texture prints as a dash and cannot be mistaken for slot 0.
    out.push_back(color + (m.texture ? std::to_string(*m.texture) : "-") +
                  (m.double_sided ? " ds" : " ss"));
  }
  for (const SceneTexture& t : scene.textures) {
    out.push_back(t.name + " " + t.mime_type + " " + std::string(t.data.begin(), t.data.end()));
  }
  return out;
}

// The inputs cover both containers and a definition placed more than once.
TEST(ParseResults, OneParseGivesWhatEachEntryPointGives) {
  const std::pair<const char*, Bytes> cases[] = {
      {"modern: a definition placed twice, painted, with dictionaries", properties_skp()},
      {"legacy: one face at the top", one_triangle_file()},
      {"legacy: a definition placed twice, once painted", placed_twice_file()},
  };
  for (const auto& [label, bytes] : cases) {
    SCOPED_TRACE(label);
    const Results all =
        parse_results(bytes, {.model = true, .scene = true, .instanced_scene = true}, {});
    ASSERT_TRUE(all.model && all.scene && all.instanced_scene);
    const SkpModel model = parse_skp(bytes, {});
    const Scene scene = build_scene(bytes, {});
    const InstancedScene instanced = build_instanced_scene(bytes, {});
    // Two empty scenes would compare equal, so this makes sure that there is something to compare.
    EXPECT_FALSE(scene.primitives.empty());
    EXPECT_EQ(to_json_string(to_json(*all.model, &*all.scene), 1),
              to_json_string(to_json(model, &scene), 1));
    // The dump keeps the order of primitives, materials and textures, so a reordering fails as
    // well as a changed value.
    EXPECT_EQ(primitives_and_tables(*all.scene), primitives_and_tables(scene));
    EXPECT_EQ(to_fragments(*all.instanced_scene, true), to_fragments(instanced, true));

    // Only what is asked for is built; the others stay empty.
    const Wanted each[] = {{.model = true}, {.scene = true}, {.instanced_scene = true}, {}};
    for (const Wanted& wanted : each) {
      // This goes through the member function, while the comparison above used the free one, so
      // both routes are covered.
      const Results some = SkpFile::from_buffer(bytes).parse_results(wanted, {});
      EXPECT_EQ(std::tuple(some.model.has_value(), some.scene.has_value(),
                           some.instanced_scene.has_value()),
                std::tuple(wanted.model, wanted.scene, wanted.instanced_scene));
    }
  }
}
