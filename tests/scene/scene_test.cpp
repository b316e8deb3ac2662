#include <gtest/gtest.h>

#include "quorvel/raw/dictionary_pool.hpp"
#include "quorvel//base/text.hpp"

#include <memory>
#include <string>
#include <vector>

#include "quorvel/scene/instance_rules.hpp"
#include "quorvel/scene/scene_builder.hpp"

using namespace quorvel;

namespace {

// A unit square in the z = 0 plane, facing +z, optionally with front and back materials.
GeometryStore square(std::optional<std::int64_t> front = std::nullopt,
                       std::optional<std::int64_t> back = std::nullopt) {
  GeometryStore g;
  g.add_vertex(1, {0, 0, 0}), g.add_vertex(2, {1, 0, 0});
  g.add_vertex(3, {1, 1, 0}), g.add_vertex(4, {0, 1, 0});
  g.add_edge(1, 1, 2), g.add_edge(2, 2, 3), g.add_edge(3, 3, 4), g.add_edge(4, 4, 1);
  g.add_face(1, RawFace{.loops = {{{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
                        .normal = {0, 0, 1},
                        .front_material = front,
                        .back_material = back});
  g.finish();
  return g;
}

std::vector<double> translation(double x, double y, double z) {
  return {1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z, 1};
}

RawInstance placing(std::optional<std::int64_t> definition, std::string name = "",
                    std::vector<double> transform = {}) {
  RawInstance r;
  r.definition_id = definition;
  r.name = std::move(name);
  r.transform = std::move(transform);
  return r;
}

// Bare faces in one colour on both sides, so each placement is one double-sided primitive.
RawStyle one_colour() {
  return {.name = "Grey", .front_face_color = Rgb{136, 136, 136}, .back_face_color = Rgb{136, 136, 136}};
}

RawParsed with_definition(std::int64_t id, std::string name, GeometryStore geometry) {
  RawParsed raw;
  raw.styles = {one_colour()};
  RawDefinition d;
  d.name = std::move(name);
  d.geometry = std::move(geometry);
  raw.definitions.emplace(id, std::move(d));
  return raw;
}

std::vector<std::string> primitive_names(const Scene& scene) {
  std::vector<std::string> out;
  for (const auto& p : scene.primitives) out.push_back(p.name);
  return out;
}

}  // namespace

TEST(PrimitiveScene, EmptyModelHasOnlyTheRoot) {
  RawParsed raw;
  raw.layer_hidden = {{"Layer0", false}, {"Off", true}};
  std::vector<std::string> logs;
  ParseOptions options;
  options.on_log = [&](LogLevel, std::string_view text) { logs.emplace_back(text); };
  Scene scene = build_scene_raw(std::move(raw), options);
  EXPECT_EQ(scene.root.name, "ROOT");
  EXPECT_EQ(scene.root.definition_name, "ROOT_MODEL");
  EXPECT_EQ(scene.root.layer, "Layer0");
  EXPECT_TRUE(scene.root.children.empty());
  EXPECT_TRUE(scene.meshes.empty());
  EXPECT_TRUE(scene.primitives.empty());
  EXPECT_EQ(scene.layer_hidden.at("Off"), true);
  EXPECT_EQ(logs, (std::vector<std::string>{
                      "Building scene: 0 definitions available",
                      "Scene build complete: 0 instances, 0 meshes, 0 primitives"}));
}

TEST(PrimitiveScene, EachPlacementGetsItsOwnWorldSpacePrimitive) {
  RawParsed raw = with_definition(5, "Leg", square());
  raw.root = square();
  raw.root.instances.push_back(placing(5, "A", translation(100, 200, 300)));
  raw.root.instances.push_back(placing(5, "B", translation(-10, 0, 0)));
  Scene scene = build_scene_raw(std::move(raw), {});

  EXPECT_EQ(primitive_names(scene),
            (std::vector<std::string>{"mesh_0_ROOT_Layer0", "mesh_1_ROOT__A_Layer0",
                                      "mesh_2_ROOT__B_Layer0"}));
  ASSERT_EQ(scene.meshes.size(), 3u);
  const MeshMetadata& root_mesh = scene.meshes.at("mesh_0_ROOT_Layer0");
  EXPECT_EQ(root_mesh.name, "ROOT");
  EXPECT_EQ(root_mesh.definition_name, "ROOT_MODEL");
  EXPECT_EQ(root_mesh.path, "ROOT");
  const MeshMetadata& a = scene.meshes.at("mesh_1_ROOT__A_Layer0");
  EXPECT_EQ(a.name, "A");
  EXPECT_EQ(a.definition_name, "Leg");
  EXPECT_EQ(a.path, "ROOT / A");
  EXPECT_EQ(a.position_mm, (std::array<double, 3>{2540, 5080, 7620}));

  // Vertex 2 (1, 0, 0) placed at (101, 200, 300) inches: metres with Y up.
  const GlbPrimitive& pa = scene.primitives[1];
  ASSERT_EQ(pa.positions.size(), 12u);
  EXPECT_FLOAT_EQ(pa.positions[3], 0.0254f * 101);
  EXPECT_FLOAT_EQ(pa.positions[4], 0.0254f * 300);
  EXPECT_FLOAT_EQ(pa.positions[5], -0.0254f * 200);
  EXPECT_FLOAT_EQ(scene.primitives[2].positions[3], 0.0254f * -9);
  EXPECT_EQ(pa.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(pa.uvs.size(), 8u);
  for (std::size_t i = 0; i < 4; ++i) {  // +z becomes +y
    EXPECT_FLOAT_EQ(pa.normals[3 * i + 1], 1.0f);
  }
  // Both placements share one material.
  EXPECT_EQ(scene.materials.size(), 1u);
  EXPECT_EQ(pa.material, scene.primitives[2].material);
  EXPECT_TRUE(scene.materials[0].double_sided);

  ASSERT_EQ(scene.root.children.size(), 2u);
  EXPECT_EQ(scene.root.children[1].name, "B");
  EXPECT_EQ(scene.root.children[1].definition_name, "Leg");
  EXPECT_EQ(scene.root.children[1].position_mm, (std::array<double, 3>{-254, 0, 0}));
}

TEST(PrimitiveScene, MirroredPlacementSwapsCornersAndUsesCofactorNormals) {
  RawParsed raw = with_definition(5, "Plate", square());
  // Mirror in z: the face that looked up now looks down.
  raw.root.instances.push_back(placing(5, "M", {1, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0, 10, 1}));
  Scene scene = build_scene_raw(std::move(raw), {});
  ASSERT_EQ(scene.primitives.size(), 1u);
  const GlbPrimitive& p = scene.primitives[0];
  EXPECT_EQ(p.indices, (std::vector<std::uint32_t>{0, 2, 1, 0, 3, 2}));
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(p.normals[3 * i + 0], 0.0f);
    EXPECT_FLOAT_EQ(p.normals[3 * i + 1], -1.0f);
    EXPECT_FLOAT_EQ(p.normals[3 * i + 2], 0.0f);
  }
  EXPECT_FLOAT_EQ(p.positions[1], 0.0254f * 10);
}

TEST(PrimitiveScene, MeshNamesSanitisePathAndAddColourSuffixForSeveralGroups) {
  RawParsed raw = with_definition(5, "Room", GeometryStore{});
  RawDefinition two_sided;
  two_sided.name = "Panel";
  two_sided.geometry = square(1, 2);  // red front, blue back: two groups
  raw.definitions.emplace(6, std::move(two_sided));
  auto red = std::make_shared<RawMaterial>();
  red->red = 255, red->green = 0, red->blue = 0;
  auto blue = std::make_shared<RawMaterial>();
  blue->red = 0, blue->green = 0, blue->blue = 255;
  raw.material_names = {{1, "red"}, {2, "blue"}};
  raw.materials_by_key = {{"red", red}, {"blue", blue}};
  raw.layer_names = {{3, "Walls"}};
  RawInstance panel = placing(6, "My Panel");
  panel.layer_id = 3;
  raw.definitions.at(5).geometry.instances.push_back(panel);
  raw.definitions.at(5).geometry.instances.push_back(placing(6, std::string(100, 'x')));
  raw.root.instances.push_back(placing(5, "Big Room"));
  Scene scene = build_scene_raw(std::move(raw), {});

  const std::string cut = ("ROOT__Big_Room__" + std::string(100, 'x')).substr(0, 80);
  EXPECT_EQ(primitive_names(scene),
            (std::vector<std::string>{
                "mesh_0_ROOT__Big_Room__My_Panel_Walls_0_0_255_255_ss",
                "mesh_1_ROOT__Big_Room__My_Panel_Walls_255_0_0_255_ss",
                "mesh_2_" + cut + "_Layer0_0_0_255_255_ss",
                "mesh_3_" + cut + "_Layer0_255_0_0_255_ss"}));
  EXPECT_EQ(scene.meshes.at(scene.primitives[0].name).layer, "Walls");
  EXPECT_EQ(scene.meshes.at(scene.primitives[0].name).path, "ROOT / Big Room / My Panel");
  EXPECT_EQ(scene.materials.size(), 2u);
  EXPECT_EQ(scene.root.children.at(0).children.at(0).layer, "Walls");
}

TEST(PrimitiveScene, PathRecordsOfSameNamedSiblingsApplyTheLastOne) {
  RawParsed raw = with_definition(5, "Leg", square());
  DictionaryPool pool;
  RawInstance first = placing(5, "Leg");
  take_instance_dictionaries(first, {{"dynamic_attributes", {{"k", "1"}}}}, pool);
  RawInstance second = placing(5, "", translation(5, 0, 0));
  take_instance_dictionaries(second, {{"info", {{"name", "Leg"}, {"x", "y"}}}, {"dynamic_attributes", {{"k", "2"}}}}, pool);
  raw.root.instances = {first, second};
  Scene scene = build_scene_raw(std::move(raw), {});
  ASSERT_EQ(scene.meshes.size(), 2u);
  for (const auto& [name, mesh] : scene.meshes) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mesh.path, "ROOT / Leg");
    EXPECT_EQ(mesh.dynamic_attributes.at("k"), "2");
    EXPECT_EQ(mesh.attribute_dictionaries.at("info").at("x"), "y");
  }
  // Nodes keep their own attributes.
  EXPECT_EQ(scene.root.children[0].dynamic_attributes.at("k"), "1");
  EXPECT_TRUE(scene.root.children[0].attribute_dictionaries.empty());
}

TEST(PrimitiveScene, DisplayNames) {
  RawParsed raw = with_definition(5, "Component#7", GeometryStore{});
  RawDefinition named;
  named.name = "Chair";
  raw.definitions.emplace(6, std::move(named));
  raw.root.instances = {placing(std::nullopt), placing(42), placing(5), placing(6),
                        placing(6, "Own")};
  Scene scene = build_scene_raw(std::move(raw), {});
  std::vector<std::string> names;
  for (const auto& node : scene.root.children) names.push_back(node.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Component_0", "Component_42", "Component_5",
                                             "Chair", "Own"}));
  EXPECT_EQ(scene.root.children[1].definition_name, "");
  EXPECT_EQ(scene.root.children[2].definition_name, "Component#7");
}

TEST(PrimitiveScene, RecursiveDefinitionFails) {
  RawParsed raw = with_definition(5, "A", square());
  raw.definitions.at(5).geometry.instances.push_back(placing(6));
  RawDefinition b;
  b.geometry.instances.push_back(placing(5));
  raw.definitions.emplace(6, std::move(b));
  raw.root.instances.push_back(placing(5));
  try {
    build_scene_raw(std::move(raw), {});
    FAIL();
  } catch (const SkpParseError& e) {
    EXPECT_STREQ(e.what(), "Recursive component definition | stage=build_scene | definitionId=5");
  }
}

TEST(PrimitiveScene, ProgressEveryFiveHundredInstances) {
  RawParsed raw;
  raw.root.instances.assign(1000, placing(std::nullopt));
  std::vector<std::uint64_t> reported;
  ParseOptions options;
  options.on_progress = [&](const ParseProgress& p) {
    EXPECT_EQ(p.stage, ParseStage::build_scene);
    reported.push_back(p.current);
  };
  Scene scene = build_scene_raw(std::move(raw), options);
  EXPECT_EQ(reported, (std::vector<std::uint64_t>{500, 1000}));
  EXPECT_EQ(scene.root.children.size(), 1000u);
}

TEST(InstanceRules, GeneratedDefinitionNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Group#1", true},       {"Component#7", true},  {"Group12#3", true},
      {"Component0#45", true}, {"Group#", false},      {"Group#1x", false},
      {"Groupx#1", false},     {"group#1", false},     {"Chair", false},
      {"", false},             {"Group 1#2", false},   {"Component#1#2", false},
  };
  for (const auto& [name, generated] : cases) {
    EXPECT_EQ(generated_definition_name(name), generated) << name;
  }
  EXPECT_FALSE(generated_definition_name("Group" + std::string(1'000'000, '1') + "#"));
}

TEST(PrimitiveScene, RefusesPlacementTreesBeyondTheCeilingBeforeBuilding) {
  // Eight levels, each placing the next ten times: 10^8 placements from a tiny model.
  RawParsed raw;
  for (std::int64_t level = 1; level <= 8; ++level) {
    RawDefinition d;
    d.geometry = square();
    if (level < 8) d.geometry.instances.assign(10, placing(level + 1));
    raw.definitions.emplace(level, std::move(d));
  }
  raw.root.instances.assign(10, placing(1));
  try {
    build_scene_raw(std::move(raw), {});
    FAIL();
  } catch (const SkpParseError& e) {
    EXPECT_STREQ(e.what(), "Scene has more than 10000000 instances | stage=build_scene");
  }
}

TEST(PrimitiveScene, PathRecordsFollowThePathTextNotTheNesting) {
  // "a / b" at the top and "b" inside "a" spell the same path.
  RawParsed raw = with_definition(5, "G", square());
  RawDefinition h;
  h.name = "H";
  DictionaryPool pool;
  RawInstance inner = placing(5, "b");
  take_instance_dictionaries(inner, {{"dynamic_attributes", {{"k", "2"}}}}, pool);
  h.geometry.instances.push_back(inner);
  raw.definitions.emplace(6, std::move(h));
  RawInstance outer = placing(5, "a / b");
  take_instance_dictionaries(outer, {{"dynamic_attributes", {{"k", "1"}}}}, pool);
  raw.root.instances = {outer, placing(6, "a")};
  Scene scene = build_scene_raw(std::move(raw), {});
  EXPECT_EQ(primitive_names(scene), (std::vector<std::string>{"mesh_0_ROOT__a__b_Layer0",
                                                              "mesh_1_ROOT__a__b_Layer0"}));
  for (const auto& [name, mesh] : scene.meshes) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mesh.path, "ROOT / a / b");
    EXPECT_EQ(mesh.name, "b");
    EXPECT_EQ(mesh.dynamic_attributes.at("k"), "2");
  }
}

// A cut inside a character would leave a name no strict JSON reader accepts.
TEST(PrimitiveScene, LongPathsAreCutAtACharacterBoundary) {
  RawParsed raw;
  raw.styles = {one_colour()};
  RawDefinition d;
  d.name = "D";
  d.geometry = square();
  raw.definitions.emplace(5, std::move(d));
  // "ROOT__" and 73 letters fill 79 bytes; the 3-byte Thai letter would end at byte 82.
  raw.root.instances.push_back(placing(5, std::string(73, 'a') + "\xE0\xB8\x9A" + "b"));
  Scene scene = build_scene_raw(std::move(raw), {});
  ASSERT_EQ(scene.primitives.size(), 1u);
  const std::string& name = scene.primitives[0].name;
  EXPECT_EQ(name.rfind("mesh_0_ROOT__" + std::string(73, 'a') + "_Layer0", 0), 0u) << name;
  EXPECT_EQ(valid_utf8(name), name);
}

TEST(PrimitiveScene, DeepNestingKeepsFullPaths) {
  constexpr std::int64_t kDepth = 1024;  // the deepest nesting a scene accepts
  RawParsed raw;
  raw.styles = {one_colour()};
  for (std::int64_t level = 1; level <= kDepth; ++level) {
    RawDefinition d;
    d.name = "D";
    if (level < kDepth) d.geometry.instances.push_back(placing(level + 1, "n"));
    if (level == kDepth) d.geometry = square();
    raw.definitions.emplace(level, std::move(d));
  }
  raw.root.instances.push_back(placing(1, "n"));
  Scene scene = build_scene_raw(std::move(raw), {});
  ASSERT_EQ(scene.meshes.size(), 1u);
  std::string path = "ROOT";
  for (int i = 0; i < kDepth; ++i) path += " / n";
  EXPECT_EQ(scene.meshes.begin()->second.path, path);
  EXPECT_EQ(scene.primitives[0].name.size(), std::string("mesh_0_").size() + 80 + 7);
}
