/*
 * Builds small raw models by hand, turns them into an instanced scene, unfolds that into a
 * primitive scene with one set of primitives per placement, and checks the result. The helpers
 * supply a unit square, placements and definitions, and unfolded runs both steps. The tests cover
 * world-space vertices, mesh names, path records, display names, deep nesting and the numbering of
 * materials and textures. Many of them rely on primitives coming out in a fixed order, with the
 * root before its placements.
 */
#include <gtest/gtest.h>

#include "quorvel/raw/dictionary_pool.hpp"
#include "quorvel/base/text.hpp"

#include <memory>
#include <string>
#include <vector>

#include "quorvel/scene/instance_rules.hpp"
#include "quorvel/scene/instanced_scene_builder.hpp"
#include "quorvel/scene/primitive_scene.hpp"

using namespace quorvel;

namespace {

// A unit square in the z = 0 plane, facing +z, optionally with front and back materials.
GeometryStore square(std::optional<std::int64_t> front = std::nullopt,
                       std::optional<std::int64_t> back = std::nullopt) {
  GeometryStore g;
  g.add_vertex(1, {0, 0, 0}), g.add_vertex(2, {1, 0, 0});
  g.add_vertex(3, {1, 1, 0}), g.add_vertex(4, {0, 1, 0});
  g.add_edge(1, 1, 2), g.add_edge(2, 2, 3), g.add_edge(3, 3, 4), g.add_edge(4, 4, 1);
  // The loop runs counter-clockwise seen from +z, in agreement with the normal. The index orders
  // expected in the tests build on this.
  g.add_face(1, RawFace{.loops = {{{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
                        .normal = {0, 0, 1},
                        .front_material = front,
                        .back_material = back});
  g.finish();
  return g;
}

// Thirteen numbers: three axis vectors, then the offset in inches at positions 9 to 11, then a
// closing 1. The mirrored test writes the same layout by hand.
std::vector<double> translation(double x, double y, double z) {
  return {1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z, 1};
}

// The definition may be absent or name an id that does not exist; the display name test uses both.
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

// The root stays empty, so a test that wants faces or placements there adds them before calling
// unfolded.
RawParsed with_definition(std::int64_t id, std::string name, GeometryStore geometry) {
  RawParsed raw;
  raw.styles = {one_colour()};
  RawDefinition d;
  d.name = std::move(name);
  d.geometry = std::move(geometry);
  raw.definitions.emplace(id, std::move(d));
  return raw;
}

// Takes the model by value and moves it on, so a test must finish changing it first.
Scene unfolded(RawParsed raw) {
  return primitive_scene(build_instanced_scene_raw(std::move(raw), {}));
}

std::vector<std::string> primitive_names(const Scene& scene) {
  std::vector<std::string> out;
  for (const auto& p : scene.primitives) out.push_back(p.name);
  return out;
}

}  // namespace

TEST(PrimitiveScene, EmptyModelHasOnlyTheRoot) {
  RawParsed raw;
  // Hidden layers have to reach the scene even when no geometry or placement refers to them.
  raw.layer_hidden = {{"Layer0", false}, {"Off", true}};
  Scene scene = unfolded(std::move(raw));
  EXPECT_EQ(scene.root.name, "ROOT");
  EXPECT_EQ(scene.root.definition_name, "ROOT_MODEL");
  EXPECT_EQ(scene.root.layer, "Layer0");
  EXPECT_TRUE(scene.root.children.empty());
  EXPECT_TRUE(scene.meshes.empty());
  EXPECT_TRUE(scene.primitives.empty());
  EXPECT_EQ(scene.layer_hidden.at("Off"), true);
}

TEST(PrimitiveScene, EachPlacementGetsItsOwnWorldSpacePrimitive) {
  RawParsed raw = with_definition(5, "Leg", square());
  // The root has its own square besides the two placements, so three primitives are expected,
  // numbered with the root first.
  raw.root = square();
  raw.root.instances.push_back(placing(5, "A", translation(100, 200, 300)));
  raw.root.instances.push_back(placing(5, "B", translation(-10, 0, 0)));
  Scene scene = unfolded(std::move(raw));

  // A name is made of a running number, the path and the layer. The " / " between path parts turns
  // into two underscores, so "ROOT / A" reads ROOT__A.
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
  // Metadata positions are millimetres with Z still up: 100 * 25.4 = 2540, 200 * 25.4 = 5080 and
  // 300 * 25.4 = 7620. The vertices below are in metres with axes turned.
  EXPECT_EQ(a.position_mm, (std::array<double, 3>{2540, 5080, 7620}));

  // Vertex 2 (1, 0, 0) placed at (101, 200, 300) inches: metres with Y up.
  const GlbPrimitive& pa = scene.primitives[1];
  // Four corners of three floats each; entries 3 to 5 are the second corner. Height z becomes y,
  // and y becomes minus z, hence the sign on 200.
  ASSERT_EQ(pa.positions.size(), 12u);
  EXPECT_FLOAT_EQ(pa.positions[3], 0.0254f * 101);
  EXPECT_FLOAT_EQ(pa.positions[4], 0.0254f * 300);
  EXPECT_FLOAT_EQ(pa.positions[5], -0.0254f * 200);
  // The second corner again, now at 1 - 10 = -9 inches.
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
  // A node reports the same kind of position as a mesh: -10 * 25.4 = -254.
  EXPECT_EQ(scene.root.children[1].position_mm, (std::array<double, 3>{-254, 0, 0}));
}

TEST(PrimitiveScene, MirroredPlacementSwapsCornersAndUsesCofactorNormals) {
  RawParsed raw = with_definition(5, "Plate", square());
  // Mirror in z: the face that looked up now looks down.
  raw.root.instances.push_back(placing(5, "M", {1, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0, 10, 1}));
  Scene scene = unfolded(std::move(raw));
  ASSERT_EQ(scene.primitives.size(), 1u);
  const GlbPrimitive& p = scene.primitives[0];
  // A mirror reverses the turning direction, so the last two corners of each triangle swap: 0, 1,
  // 2 becomes 0, 2, 1. Without the swap the winding would face up while the normals point down.
  EXPECT_EQ(p.indices, (std::vector<std::uint32_t>{0, 2, 1, 0, 3, 2}));
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(p.normals[3 * i + 0], 0.0f);
    EXPECT_FLOAT_EQ(p.normals[3 * i + 1], -1.0f);
    EXPECT_FLOAT_EQ(p.normals[3 * i + 2], 0.0f);
  }
  // The square lies at z = 0, which the mirror leaves alone, so only the offset of 10 inches shows
  // as height.
  EXPECT_FLOAT_EQ(p.positions[1], 0.0254f * 10);
}

TEST(PrimitiveScene, MeshNamesSanitisePathAndAddColourSuffixForSeveralGroups) {
  RawParsed raw = with_definition(5, "Room", GeometryStore{});
  RawDefinition two_sided;
  two_sided.name = "Panel";
  two_sided.geometry = square(1, 2);  // red front, blue back: two groups
  raw.definitions.emplace(6, std::move(two_sided));
  auto red = std::make_shared<RawMaterial>();
  // All three channels are set because a channel left alone is not zero: the plain material in the
  // last test sets only red and counts as (200, 128, 128).
  red->red = 255, red->green = 0, red->blue = 0;
  auto blue = std::make_shared<RawMaterial>();
  blue->red = 0, blue->green = 0, blue->blue = 255;
  raw.material_names = {{1, "red"}, {2, "blue"}};
  raw.materials_by_key = {{"red", red}, {"blue", blue}};
  raw.layer_names = {{3, "Walls"}};
  RawInstance panel = placing(6, "My Panel");
  panel.layer_id = 3;
  // The room has no faces of its own, so it adds a step to the path but no primitive.
  raw.definitions.at(5).geometry.instances.push_back(panel);
  raw.definitions.at(5).geometry.instances.push_back(placing(6, std::string(100, 'x')));
  raw.root.instances.push_back(placing(5, "Big Room"));
  Scene scene = unfolded(std::move(raw));

  // The path part is cut to 80 bytes. "ROOT__Big_Room__" takes 16 of them, which leaves 64 of the
  // 100 letters.
  const std::string cut = ("ROOT__Big_Room__" + std::string(100, 'x')).substr(0, 80);
  // Two groups in one placement would share a name, so colour and sidedness are added. The groups
  // follow their colour values, not front before back: blue (0, 0, 255) precedes red (255, 0, 0).
  EXPECT_EQ(primitive_names(scene),
            (std::vector<std::string>{
                "mesh_0_ROOT__Big_Room__My_Panel_Walls_0_0_255_255_ss",
                "mesh_1_ROOT__Big_Room__My_Panel_Walls_255_0_0_255_ss",
                "mesh_2_" + cut + "_Layer0_0_0_255_255_ss",
                "mesh_3_" + cut + "_Layer0_255_0_0_255_ss"}));
  EXPECT_EQ(scene.meshes.at(scene.primitives[0].name).layer, "Walls");
  // The path in the metadata keeps its spaces and separators; only the name is sanitised.
  EXPECT_EQ(scene.meshes.at(scene.primitives[0].name).path, "ROOT / Big Room / My Panel");
  // Four primitives, but both placements use the same red and the same blue.
  EXPECT_EQ(scene.materials.size(), 2u);
  EXPECT_EQ(scene.root.children.at(0).children.at(0).layer, "Walls");
}

TEST(PrimitiveScene, PathRecordsOfSameNamedSiblingsApplyTheLastOne) {
  RawParsed raw = with_definition(5, "Leg", square());
  DictionaryPool pool;
  RawInstance first = placing(5, "Leg");
  take_instance_dictionaries(first, {{"dynamic_attributes", {{"k", "1"}}}}, pool);
  // This placement has no name of its own but ends up as Leg too, so both siblings have the path
  // "ROOT / Leg".
  RawInstance second = placing(5, "", translation(5, 0, 0));
  take_instance_dictionaries(second, {{"info", {{"name", "Leg"}, {"x", "y"}}}, {"dynamic_attributes", {{"k", "2"}}}}, pool);
  raw.root.instances = {first, second};
  Scene scene = unfolded(std::move(raw));
  // The running number keeps the two mesh names apart, so both entries survive although their path
  // is the same.
  ASSERT_EQ(scene.meshes.size(), 2u);
  for (const auto& [name, mesh] : scene.meshes) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mesh.path, "ROOT / Leg");
    // Records are looked up by path, so the second sibling's values replace the first's for both
    // meshes.
    EXPECT_EQ(mesh.dynamic_attributes.at("k"), "2");
    EXPECT_EQ(mesh.attribute_dictionaries.at("info").at("x"), "y");
  }
  // Nodes keep their own attributes.
  EXPECT_EQ(scene.root.children[0].dynamic_attributes.at("k"), "1");
  // dynamic_attributes is kept apart from the other dictionaries, so a placement with nothing else
  // has none left here.
  EXPECT_TRUE(scene.root.children[0].attribute_dictionaries.empty());
}

TEST(PrimitiveScene, DisplayNames) {
  RawParsed raw = with_definition(5, "Component#7", GeometryStore{});
  RawDefinition named;
  named.name = "Chair";
  raw.definitions.emplace(6, std::move(named));
  // In order: no definition gives number 0, an unknown definition gives its id, a generated name
  // such as Component#7 also gives way to the id, a real definition name is used as it is, and the
  // placement's own name wins over that.
  raw.root.instances = {placing(std::nullopt), placing(42), placing(5), placing(6),
                        placing(6, "Own")};
  Scene scene = unfolded(std::move(raw));
  std::vector<std::string> names;
  for (const auto& node : scene.root.children) names.push_back(node.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Component_0", "Component_42", "Component_5",
                                             "Chair", "Own"}));
  // An unknown definition has no name to report, while the next node keeps the generated name that
  // its display name avoids.
  EXPECT_EQ(scene.root.children[1].definition_name, "");
  EXPECT_EQ(scene.root.children[2].definition_name, "Component#7");
}

TEST(InstanceRules, GeneratedDefinitionNames) {
  // A generated name is exactly Group or Component, optional digits, one #, then at least one
  // digit up to the end. Case counts, and neither a space nor a second # is accepted.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Group#1", true},       {"Component#7", true},  {"Group12#3", true},
      {"Component0#45", true}, {"Group#", false},      {"Group#1x", false},
      {"Groupx#1", false},     {"group#1", false},     {"Chair", false},
      {"", false},             {"Group 1#2", false},   {"Component#1#2", false},
  };
  for (const auto& [name, generated] : cases) {
    EXPECT_EQ(generated_definition_name(name), generated) << name;
  }
  // A million digits with none after the # must simply be refused; a matcher that recursed for
  // each character could run out of stack here.
  EXPECT_FALSE(generated_definition_name("Group" + std::string(1'000'000, '1') + "#"));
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
  // The outer placement comes first, so the nested one writes the record for the shared path last.
  raw.root.instances = {outer, placing(6, "a")};
  Scene scene = unfolded(std::move(raw));
  EXPECT_EQ(primitive_names(scene), (std::vector<std::string>{"mesh_0_ROOT__a__b_Layer0",
                                                              "mesh_1_ROOT__a__b_Layer0"}));
  for (const auto& [name, mesh] : scene.meshes) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mesh.path, "ROOT / a / b");
    // The first mesh belongs to the placement called "a / b", yet it reports "b", because the name
    // comes from the shared record as well.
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
  Scene scene = unfolded(std::move(raw));
  ASSERT_EQ(scene.primitives.size(), 1u);
  const std::string& name = scene.primitives[0].name;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // layer has to follow the letters directly, which shows that the whole Thai letter was dropped
  // at the 80-byte limit.
  EXPECT_EQ(name.rfind("mesh_0_ROOT__" + std::string(73, 'a') + "_Layer0", 0), 0u) << name;
  // Text that comes back unchanged from valid_utf8 had nothing to repair.
  EXPECT_EQ(valid_utf8(name), name);
}

TEST(PrimitiveScene, DeepNestingKeepsFullPaths) {
  constexpr std::int64_t kDepth = 1024;  // the deepest nesting a scene accepts
  RawParsed raw;
  raw.styles = {one_colour()};
  // Definition n places definition n + 1, and only the last one has faces, so the model is a
  // single chain that ends in one mesh.
  for (std::int64_t level = 1; level <= kDepth; ++level) {
    RawDefinition d;
    d.name = "D";
    if (level < kDepth) d.geometry.instances.push_back(placing(level + 1, "n"));
    if (level == kDepth) d.geometry = square();
    raw.definitions.emplace(level, std::move(d));
  }
  raw.root.instances.push_back(placing(1, "n"));
  Scene scene = unfolded(std::move(raw));
  ASSERT_EQ(scene.meshes.size(), 1u);
  std::string path = "ROOT";
  for (int i = 0; i < kDepth; ++i) path += " / n";
  EXPECT_EQ(scene.meshes.begin()->second.path, path);
  // Only the path part is cut: "mesh_0_" has 7 bytes, the path 80 and "_Layer0" 7, so 94 in all,
  // while the metadata path above keeps its 4 + 4 * 1024 = 4100.
  EXPECT_EQ(scene.primitives[0].name.size(), std::string("mesh_0_").size() + 80 + 7);
}

// The primitive scene meshes the root before anything placed in it, so the root's materials and
// textures come first, and a placement's groups follow those numbers, not the instanced scene's
// (which meshes the root last).
TEST(PrimitiveScene, MaterialsAndTexturesAreNumberedRootFirst) {
  RawParsed raw;
  raw.styles = {one_colour()};
  // The fill byte makes images differ, so the texture checks below can tell by content which image
  // got which number.
  auto image = [](std::uint8_t fill) {
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    png.resize(64, fill);
    return std::make_shared<const std::vector<std::uint8_t>>(png);
  };
  const std::pair<std::int64_t, std::uint8_t> textured[] = {{1, 0xA}, {2, 0xB}};
  for (const auto& [id, fill] : textured) {
    auto m = std::make_shared<RawMaterial>();
    m->name = "t" + std::to_string(id);
    // Both textured materials get the same colour, so only the texture can separate them into
    // groups.
    m->red = 10, m->green = 20, m->blue = 30;
    m->texture = RawTexture{m->name + ".png", 1, 1, image(fill)};
    raw.material_names[id] = m->name;
    raw.materials_by_key[m->name] = m;
  }
  auto plain = std::make_shared<RawMaterial>();
  plain->red = 200;
  raw.material_names[3] = "plain";
  raw.materials_by_key["plain"] = plain;

  // A triangle at a corner, painted on both sides; its ids grow from ten times its own.
  auto add_triangle = [](GeometryStore& g, std::int64_t id, double x, std::int64_t material) {
    // Ids 1 and 2 use 11 to 13 and 21 to 23 for vertices and edges, so triangles in one geometry
    // do not clash.
    const std::int64_t v = 10 * id;
    g.add_vertex(v + 1, {x, 0, 0}), g.add_vertex(v + 2, {x + 1, 0, 0});
    g.add_vertex(v + 3, {x, 1, 0});
    g.add_edge(v + 1, v + 1, v + 2), g.add_edge(v + 2, v + 2, v + 3);
    g.add_edge(v + 3, v + 3, v + 1);
    g.add_face(id, RawFace{.loops = {{{v + 1, 1}, {v + 2, 1}, {v + 3, 1}}},
                           .normal = {0, 0, 1},
                           .front_material = material,
                           .back_material = material});
  };
  // The component's faces meet texture 1 before 2; the root shows only 2, and a plain face.
  RawDefinition tiles;
  tiles.name = "Tiles";
  add_triangle(tiles.geometry, 1, 0, 1);
  add_triangle(tiles.geometry, 2, 2, 2);
  tiles.geometry.finish();
  raw.definitions.emplace(5, std::move(tiles));
  // The plain face is added before the textured one, so the order expected below cannot come from
  // the order of the faces.
  add_triangle(raw.root, 1, 0, 3);
  add_triangle(raw.root, 2, 2, 2);
  raw.root.instances.push_back(placing(5, "T"));
  raw.root.finish();

  const Scene scene = unfolded(std::move(raw));
  ASSERT_EQ(scene.textures.size(), 2u);
  // Texture 2 comes first because the root uses it, although the tiles meet texture 1 earlier.
  EXPECT_EQ(scene.textures[0].data, *image(0xB));
  EXPECT_EQ(scene.textures[1].data, *image(0xA));
  std::vector<std::pair<std::size_t, std::optional<std::size_t>>> used;  // material, texture
  for (const GlbPrimitive& p : scene.primitives) {
    used.emplace_back(p.material, scene.materials.at(p.material).texture);
  }
  // Root: texture 2's group (10, 20, 30) before the plain one (200, 128, 128), then the tiles.
  EXPECT_EQ(used, (std::vector<std::pair<std::size_t, std::optional<std::size_t>>>{
                      {0, 0}, {1, std::nullopt}, {0, 0}, {2, 1}}));
  // Both tile groups have the same colour, so their suffixes match and the running number tells
  // them apart. The ending is ds because each face has one material on both sides.
  EXPECT_EQ(primitive_names(scene)[2], "mesh_2_ROOT__T_Layer0_10_20_30_255_ds");
}
