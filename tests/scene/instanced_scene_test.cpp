/*
 * Exercises build_instanced_scene_raw on small models made in memory, so that no test needs a
 * model file. The helpers fill a RawParsed with geometry, definitions, materials and layers;
 * build() hands it over, and the tests read the resulting tree of nodes together with the mesh,
 * material, layer and texture tables those nodes index into. Definitions are referred to by
 * number, so a placement and its definition may be added in either order, but both must be there
 * before the build. Geometry is added first and finish() is called once after it. Two tests pass a
 * Log instead, to see the messages and progress reports.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <map>

#include "quorvel/export/fragments_writer.hpp"
#include "quorvel/raw/dictionary_pool.hpp"
#include "quorvel/scene/materials.hpp"
#include "quorvel/scene/instanced_scene_builder.hpp"
#include "support/document_reading.hpp"

using namespace quorvel;

namespace {

// A triangle of 1 x 1 inch in the definition's z = 0 plane; adding it again only adds a face.
void add_triangle(GeometryStore& g, std::int64_t face = 100,
                  std::optional<std::int64_t> front_material = std::nullopt) {
  // The edges run 1 to 2, 2 to 3 and 3 to 1, so the loop below closes with every edge walked
  // forwards (sense 1). finish() is left to the caller, which may want to add more faces first.
  // Without a front material the face is bare and gets its colour from the style or the layer.
  g.add_vertex(1, {0, 0, 0}), g.add_vertex(2, {1, 0, 0}), g.add_vertex(3, {0, 1, 0});
  g.add_edge(11, 1, 2), g.add_edge(12, 2, 3), g.add_edge(13, 3, 1);
  g.add_face(face,
             RawFace{.loops = {{{11, 1}, {12, 1}, {13, 1}}}, .front_material = front_material});
}

GeometryStore triangle_geometry() {
  GeometryStore g;
  add_triangle(g);
  g.finish();
  return g;
}

// With no definition id the placement refers to nothing, yet it still becomes a node. Layer,
// material, transform and draw flag keep their defaults; tests set them afterwards on the returned
// value.
RawInstance instance(std::optional<std::int64_t> def, std::string name = "") {
  RawInstance r;
  r.definition_id = def;
  r.name = std::move(name);
  return r;
}

// Bare faces grey on both sides: one double-sided primitive each.
RawParsed base_model() {
  // Style and layer use the same grey, so a test that expects another colour must change the style
  // or the layer itself.
  RawParsed p;
  p.styles = {RawStyle{.name = "Grey", .front_face_color = Rgb{136, 136, 136},
                       .back_face_color = Rgb{136, 136, 136}}};
  p.layer_names[1] = "Layer0";
  p.layer_colors["Layer0"] = {136, 136, 136};
  p.layer_order = {"Layer0"};
  p.layer_hidden["Layer0"] = false;
  return p;
}

// An id that is already present is replaced. With with_face false the definition has no geometry
// of its own, which makes it a pure holder of other placements, and finish() has not been called
// on its store.
void add_definition(RawParsed& p, std::int64_t id, std::string name, bool with_face = true) {
  RawDefinition d;
  d.name = std::move(name);
  if (with_face) d.geometry = triangle_geometry();
  p.definitions[id] = std::move(d);
}

// The name is the link between the two maps: an id leads to a name through material_names, and the
// name to the material through materials_by_key. Both entries are needed for a face or placement
// to reach the material by its id. Channels run from 0 to 255 and come out divided by 255, so a
// blue of 255 is shown as 1.
void add_material(RawParsed& p, std::int64_t id, int r, int g, int b) {
  auto m = std::make_shared<RawMaterial>();
  m->name = "m" + std::to_string(id);
  m->red = r, m->green = g, m->blue = b;
  p.material_names[id] = m->name;
  p.materials_by_key[m->name] = m;
}

// Collects what a build reports. The callbacks made by options() hold a pointer to this object, so
// it must stay in place and outlive the build that uses them.
struct Log {
  std::vector<std::pair<LogLevel, std::string>> lines;
  std::vector<std::uint64_t> progress;
  ParseOptions options() {
    ParseOptions o;
    // The text arrives as a view, so it is copied to remain readable after the callback returns.
    o.on_log = [this](LogLevel l, std::string_view m) { lines.emplace_back(l, std::string(m)); };
    o.on_progress = [this](const ParseProgress& p) {
      EXPECT_EQ(p.stage, ParseStage::build_scene);
      EXPECT_EQ(p.current, p.total);
      progress.push_back(p.current);
    };
    return o;
  }
};

// Takes the model by value because the build consumes it; callers move theirs in and must not read
// it afterwards. Default options mean no callbacks.
InstancedScene build(RawParsed p) { return build_instanced_scene_raw(std::move(p), {}); }

// The colours a node shows its mesh's primitives in, in the mesh's order.
using Colours = std::vector<std::array<double, 4>>;
// The result can be shorter than the mesh's primitive list. A mesh holds a front and a back
// primitive for a bare face, and when both sides have one colour shown_material yields nothing for
// one of them, so a grey face gives a single entry here. The node must have a mesh, as at() throws
// otherwise.
Colours shown_colours(const InstancedScene& s, const InstancedNode& n) {
  Colours out;
  for (const LocalPrimitive& p : s.meshes.at(n.mesh).primitives) {
    if (const auto m = shown_material(s, n, p)) out.push_back(s.materials.at(*m).base_color);
  }
  return out;
}

// Throws for a node without a mesh, so that a wrong index ends the test with a message instead of
// reading past the vector.
const InstancedMeshResource& mesh_of(const InstancedScene& s, const InstancedNode& n) {
  if (n.mesh >= s.meshes.size()) throw std::runtime_error("node has no mesh");
  return s.meshes[n.mesh];
}

// An index outside the table, such as the one a node with an unknown definition carries, reads as
// an empty name, which lets tests compare without a special case.
std::string definition_name(const InstancedScene& s, const InstancedNode& n) {
  return n.definition < s.definitions.size() ? s.definitions[n.definition].name : "";
}

std::string layer_of(const InstancedScene& s, const InstancedNode& n) {
  return n.layer < s.layers.size() ? s.layers[n.layer] : "";
}

}  // namespace

// Checks the order in which a node's name is chosen: a dictionary text first, then the placement's
// own name, then the definition's name unless it looks generated, and last "Component_" with the
// definition id. "Component#7" on definition 5 gives Component_5: the number comes from the id,
// not from the old name. Without any definition the number is 0.
TEST(InstancedScene, Names) {
  struct Case {
    const char* label;
    std::string def_name;
    std::string instance_name;
    AttributeDictionaries dictionaries;
    std::optional<std::int64_t> def_id;
    std::string want;
    bool generated;
  };
  // Dictionaries are tried in name order before their keys are ranked: "a" with only a code beats
  // "b" with a name. Inside one dictionary an empty value is passed over, so the empty name lets
  // the label win.
  const Case cases[] = {
      {"instance name", "Chair", "Mine", {}, 5, "Mine", false},
      {"meaningful definition", "Chair", "", {}, 5, "Chair", false},
      {"generated definition name", "Component#7", "", {}, 5, "Component_5", true},
      {"generated group name", "Group12#3", "", {}, 5, "Component_5", true},
      {"hash without number is meaningful", "Group#", "", {}, 5, "Group#", false},
      {"empty definition name", "", "", {}, 5, "Component_5", true},
      {"unknown definition", "", "", {}, 77, "Component_77", true},
      {"no definition", "", "", {}, std::nullopt, "Component_0", true},
      {"dictionary name wins", "Chair", "Mine", {{"a", {{"name", "Dict"}}}}, 5, "Dict", false},
      {"label when name empty", "Chair", "Mine", {{"a", {{"name", ""}, {"label", "Lbl"}}}}, 5, "Lbl", false},
      {"code as last resort", "Component#1", "", {{"a", {{"code", "C-1"}}}}, 5, "C-1", false},
      {"dictionaries in name order", "X", "", {{"b", {{"name", "B"}}}, {"a", {{"code", "A"}}}}, 5, "A", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RawParsed p = base_model();
    // Only definition 5 exists, so the case with id 77 refers to a definition that is not in the
    // model.
    add_definition(p, 5, c.def_name, false);
    DictionaryPool pool;
    RawInstance r = instance(c.def_id, c.instance_name);
    take_instance_dictionaries(r, c.dictionaries, pool);
    p.root.instances.push_back(r);
    auto scene = build(std::move(p));
    ASSERT_EQ(scene.root.children.size(), 1u);
    const auto& n = scene.root.children[0];
    EXPECT_EQ(n.name, c.want);
    EXPECT_EQ(n.name_generated, c.generated);
    // Comparing an empty optional with 5 is false, so the case without a definition also expects
    // an empty definition name.
    EXPECT_EQ(definition_name(scene, n), c.def_id == 5 ? c.def_name : "");
  }
}

// Placements with equal dictionaries share one copy; a value, kind or dictionary name apart keeps
// them apart.
TEST(InstancedScene, EqualDictionariesAreHeldOnce) {
  RawParsed p = base_model();
  add_definition(p, 5, "Box", false);
  const AttributeDictionaries width{{"dynamic_attributes", {{"w", {AttributeKind::Integer, "90"}}}}};
  // Entries 0 and 1 are equal. Entry 2 differs from them in kind only, 3 in value only and 4 in
  // the dictionary's name only; 5 has no dictionaries.
  const AttributeDictionaries variants[] = {
      width,
      width,
      {{"dynamic_attributes", {{"w", {AttributeKind::Real, "90"}}}}},
      {{"dynamic_attributes", {{"w", {AttributeKind::Integer, "91"}}}}},
      {{"custom", {{"w", {AttributeKind::Integer, "90"}}}}},
      {},
  };
  // One pool serves all the placements. Sharing takes place inside a pool, so a new one per
  // placement would leave nothing to share.
  DictionaryPool pool;
  for (const auto& dictionaries : variants) {
    RawInstance r = instance(5);
    take_instance_dictionaries(r, dictionaries, pool);
    p.root.instances.push_back(r);
  }
  const auto scene = build(std::move(p));
  const auto& nodes = scene.root.children;
  ASSERT_EQ(nodes.size(), 6u);
  EXPECT_EQ(nodes[0].dictionaries, nodes[1].dictionaries);
  for (std::size_t i = 2; i < 5; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(nodes[i].dictionaries);
    EXPECT_NE(nodes[i].dictionaries, nodes[0].dictionaries);
    // The dictionary called "dynamic_attributes" is kept apart from the others, so the two parts
    // are joined again before comparing with the input. The check for empty matters for variant 4:
    // without it, operator[] would add an empty "dynamic_attributes" entry and the comparison
    // would fail.
    AttributeDictionaries back = nodes[i].dictionaries->others;
    if (!nodes[i].dictionaries->dynamic_attributes.empty()) {
      back["dynamic_attributes"] = nodes[i].dictionaries->dynamic_attributes;
    }
    EXPECT_EQ(back, variants[i]);
  }
  // A placement with no dictionaries holds nothing at all, not an empty set.
  EXPECT_FALSE(nodes[5].dictionaries);
}

// Nodes view their texts: what was added earlier must stay put however much follows.
TEST(TextArena, ViewsStayValidAsItGrows) {
  TextArena arena;
  std::vector<std::string> texts;
  // The suffix of 0 to 39 characters varies the lengths, so texts do not end at regular places
  // within the arena's blocks.
  for (int i = 0; i < 60000; ++i) texts.push_back("GUID-" + std::to_string(i) + std::string(i % 40, 'x'));
  texts.push_back(std::string(3 << 20, 'L'));  // longer than a block
  texts.push_back("");
  texts.push_back("after");
  std::vector<std::string_view> views;
  // All views are taken before any is compared, so the first one is read only after the arena has
  // grown to its full size. The texts vector keeps its own copies, which makes the comparison
  // independent of the arena.
  for (const std::string& text : texts) views.push_back(arena.add(text));
  for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(views[i], texts[i]) << i;
}

// A matcher that recursed once per character would run out of stack on 200000 digits. Both
// outcomes are covered: "#1" ends in a number and counts as generated, while "#x" does not and the
// long name is kept.
TEST(InstancedScene, LongGeneratedLookingNamesDoNotExhaustTheStack) {
  RawParsed p = base_model();
  add_definition(p, 5, "Component" + std::string(200000, '1') + "#1", false);
  add_definition(p, 6, "Component" + std::string(200000, '1') + "#x", false);
  p.root.instances = {instance(5), instance(6)};
  auto scene = build(std::move(p));
  EXPECT_TRUE(scene.root.children[0].name_generated);
  EXPECT_FALSE(scene.root.children[1].name_generated);
}

TEST(InstancedScene, LayersResolveAndInherit) {
  RawParsed p = base_model();
  p.layer_names[20] = "Walls";
  p.layer_names[21] = "Doors";
  add_definition(p, 5, "Box", false);
  RawInstance outer = instance(5);
  outer.layer_id = 20;
  // The first child has no layer id and takes Walls from its parent; the third has its own and
  // gets Doors.
  p.definitions[5].geometry.instances = {instance(std::nullopt), instance(std::nullopt),
                                         instance(std::nullopt)};
  p.definitions[5].geometry.instances[1].layer_id = 999;  // unknown id: keeps the parent's layer
  p.definitions[5].geometry.instances[2].layer_id = 21;
  p.root.instances = {outer};
  Log log;
  auto scene = build_instanced_scene_raw(std::move(p), log.options());
  const auto& n = scene.root.children[0];
  EXPECT_EQ(layer_of(scene, n), "Walls");
  EXPECT_EQ(layer_of(scene, n.children[0]), "Walls");
  EXPECT_EQ(layer_of(scene, n.children[1]), "Walls");
  EXPECT_EQ(layer_of(scene, n.children[2]), "Doors");
  EXPECT_EQ(n.layer, n.children[0].layer);  // one entry per layer
  // An unknown layer id such as 999 is handled quietly, without a warning. The four instances
  // counted at the end are the outer placement and its three children, and no mesh is made because
  // the definition has no face.
  for (const auto& [level, text] : log.lines) EXPECT_NE(level, LogLevel::warning) << text;
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines.front().second, "Building instanced scene: 1 definitions available");
  EXPECT_EQ(log.lines.back().second, "Instanced scene build complete: 4 instances, 0 mesh resources");
}

TEST(InstancedScene, ColoursInheritAndEachDefinitionIsMeshedOnce) {
  RawParsed p = base_model();
  // Replaces the grey style, so that bare faces now take the colour of the layer their placement
  // is on.
  p.styles = {RawStyle{.name = "By layer", .color_by_layer = true}};
  p.layer_names[30] = "Red layer";
  p.layer_colors["Red layer"] = {200, 0, 0};
  p.layer_names[31] = "Grey too";
  // Same colour as Layer0 under another name, to show that paints are matched by colour and not by
  // layer.
  p.layer_colors["Grey too"] = {136, 136, 136};
  add_material(p, 70, 0, 0, 255);
  add_definition(p, 5, "Leaf");
  add_definition(p, 6, "Holder", false);
  // The inner placement has no material of its own, so any blue on it must have come down from the
  // holder.
  p.definitions[6].geometry.instances = {instance(5)};
  RawInstance blue_holder = instance(6);
  blue_holder.material_id = 70;
  RawInstance red_layer = instance(5);
  red_layer.layer_id = 30;
  RawInstance grey_layer = instance(5);
  grey_layer.layer_id = 31;
  // The root's geometry has to be assigned before its instances, since the assignment replaces the
  // whole store including any placements in it.
  p.root = triangle_geometry();
  p.root.instances = {instance(5), grey_layer, red_layer, blue_holder};

  auto scene = build(std::move(p));
  // One mesh for the definition, whatever its placements show, and the root's own last.
  ASSERT_EQ(scene.meshes.size(), 2u);
  for (std::size_t i = 0; i < scene.meshes.size(); ++i) {
    EXPECT_EQ(scene.meshes[i].id, "mesh_" + std::to_string(i));
  }
  const auto& kids = scene.root.children;
  EXPECT_EQ(mesh_of(scene, kids[0]).key, "5");
  for (const InstancedNode* n : {&kids[1], &kids[2], &kids[3].children[0]}) EXPECT_EQ(n->mesh, kids[0].mesh);
  const Colours grey{{136 / 255.0, 136 / 255.0, 136 / 255.0, 1}};
  EXPECT_EQ(shown_colours(scene, kids[0]), grey);
  EXPECT_EQ(kids[0].bare_paint, kids[1].bare_paint);  // the same colour through another layer
  EXPECT_EQ(shown_colours(scene, kids[2]), (Colours{{200 / 255.0, 0, 0, 1}}));
  // The holder's material reaches the leaf inside it.
  EXPECT_EQ(kids[3].mesh, kNoIndex);
  EXPECT_EQ(shown_colours(scene, kids[3].children[0]), (Colours{{0, 0, 1, 1}}));
  // The definition's mesh took index 0 while the children were built, which leaves index 1 for the
  // root's own triangle.
  EXPECT_EQ(scene.root.mesh, 1u);
  EXPECT_EQ(scene.meshes[1].key, "ROOT");
  EXPECT_FALSE(scene.meshes[1].definition_id);
  EXPECT_EQ(scene.meshes[1].definition_name, "ROOT_MODEL");
  EXPECT_EQ(shown_colours(scene, scene.root), grey);
  // Grey, red, blue, all double sided: no one-sided material that nothing shows.
  EXPECT_EQ(scene.materials.size(), 3u);
  for (const GltfMaterial& m : scene.materials) EXPECT_TRUE(m.double_sided);
}

// Without a style saying otherwise, bare faces are white in front and blue-grey behind,
// whatever their layer's colour: two one-sided primitives.
TEST(InstancedScene, BareFacesTakeTheApplicationColoursNotTheLayers) {
  RawParsed p = base_model();
  // With no style left, the red layer must have no effect, since colouring by layer is something a
  // style asks for.
  p.styles.clear();
  p.layer_names[30] = "Red layer";
  p.layer_colors["Red layer"] = {200, 0, 0};
  add_definition(p, 5, "Leaf");
  RawInstance red_layer = instance(5);
  red_layer.layer_id = 30;
  p.root.instances = {instance(5), red_layer};

  auto scene = build(std::move(p));
  ASSERT_EQ(scene.meshes.size(), 1u);
  // Both placements share mesh and paint although they are on layers of different colours.
  EXPECT_EQ(scene.root.children[0].mesh, scene.root.children[1].mesh);
  EXPECT_EQ(scene.root.children[0].bare_paint, scene.root.children[1].bare_paint);
  ASSERT_EQ(scene.materials.size(), 2u);
  const Colours front_and_back{{1, 1, 1, 1}, {164 / 255.0, 178 / 255.0, 187 / 255.0, 1}};
  EXPECT_EQ(shown_colours(scene, scene.root.children[1]), front_and_back);
  EXPECT_FALSE(scene.materials[0].double_sided);
  EXPECT_FALSE(scene.materials[1].double_sided);
  EXPECT_EQ(scene.meshes[0].primitives.size(), 2u);
}

TEST(InstancedScene, MeshContents) {
  RawParsed p = base_model();
  add_definition(p, 5, "Leaf");
  p.root.instances = {instance(5)};
  auto scene = build(std::move(p));
  ASSERT_EQ(scene.meshes.size(), 1u);
  const auto& prim = scene.meshes[0].primitives.at(0);
  // (x, y, z) inches -> (x, z, -y) metres; the +z normal becomes +y.
  EXPECT_EQ(prim.positions, (std::vector<float>{0, 0, -0.0f, 0.0254f, 0, -0.0f, 0, 0, -0.0254f}));
  EXPECT_EQ(prim.normals, (std::vector<float>{0, 1, -0.0f, 0, 1, -0.0f, 0, 1, -0.0f}));
  EXPECT_EQ(prim.indices, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(prim.uvs.size(), 6u);
  // A bare primitive does not settle its own colour: the material is looked up with the node,
  // which is what lets placements in different colours share one mesh.
  EXPECT_EQ(prim.paint, Paint::bare);
  const GltfMaterial& shown = scene.materials.at(*shown_material(scene, scene.root.children[0], prim));
  EXPECT_TRUE(shown.double_sided);
  EXPECT_DOUBLE_EQ(shown.roughness, 0.8);
}

TEST(InstancedScene, DefinitionWithoutTrianglesHasNoMesh) {
  RawParsed p = base_model();
  add_definition(p, 5, "Flat", false);
  // The definition was added without a face, so its store is still unfinished and can be filled
  // here. Moving vertex 3 to (2, 0, 0) puts it in line with (0, 0, 0) and (1, 0, 0), which leaves
  // no area.
  GeometryStore& g = p.definitions[5].geometry;
  add_triangle(g);
  g.add_vertex(3, {2, 0, 0});  // collinear: the face vanishes
  // More corners so that the triangle shortcut does not apply.
  g.add_face(100, RawFace{.loops = {{{11, 1}, {12, 1}, {13, 1}, {12, 1}, {13, 1}}}});
  g.finish();
  p.root.instances = {instance(5), instance(5)};
  auto scene = build(std::move(p));
  EXPECT_TRUE(scene.meshes.empty());
  EXPECT_EQ(scene.root.children[0].mesh, kNoIndex);
  EXPECT_FALSE(scene.bounds);
}

// A definition may not be placed, directly or through others, inside itself. The one reported is
// the first to be met again while it is still open: going 1, 2, 3, 2 names 2, although the walk
// began at 1. In the shared case 4 is reached through both 2 and 3 but never from within itself,
// so it is allowed.
TEST(InstancedScene, RecursionGuard) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::int64_t, std::int64_t>> places;  // parent -> child
    std::int64_t root_places;
    std::optional<std::int64_t> offender;
  };
  const Case cases[] = {
      {"direct", {{1, 1}}, 1, 1},
      {"through others", {{1, 2}, {2, 3}, {3, 1}}, 1, 1},
      {"entered mid-cycle", {{1, 2}, {2, 3}, {3, 2}}, 1, 2},
      {"shared, no cycle", {{1, 2}, {1, 3}, {2, 4}, {3, 4}}, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RawParsed p = base_model();
    for (std::int64_t id = 1; id <= 4; ++id) add_definition(p, id, "D" + std::to_string(id));
    for (auto [parent, child] : c.places) p.definitions[parent].geometry.instances.push_back(instance(child));
    p.root.instances = {instance(c.root_places)};
    if (!c.offender) {
      auto scene = build(std::move(p));
      EXPECT_EQ(scene.meshes.size(), 4u);  // D4 placed twice, built once
      continue;
    }
    try {
      build(std::move(p));
      FAIL() << "expected SkpParseError";
    } catch (const SkpParseError& e) {
      EXPECT_EQ(e.stage, ParseStage::build_scene);
      EXPECT_EQ(e.definition_id, c.offender);
      // A result of 0 from rfind with start position 0 means that the text begins with this
      // phrase.
      EXPECT_EQ(std::string(e.what()).rfind("Recursive component definition", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(std::to_string(*c.offender)), std::string::npos);
    }
  }
}

TEST(InstancedScene, TransformsAndPositions) {
  RawParsed p = base_model();
  add_definition(p, 5, "Outer", false);
  add_definition(p, 6, "Inner");
  RawInstance outer = instance(5);
  // Nine numbers for the axes, then the shift in inches, then the scale. The shift (100, 200, 300)
  // becomes (2.54, 7.62, -5.08) metres in the node's transform, with the axes swapped, whereas
  // position_mm keeps the file's axes and reads (2540, 5080, 7620).
  outer.transform = {1, 0, 0, 0, 1, 0, 0, 0, 1, 100, 200, 300, 1};
  RawInstance inner = instance(6);
  // Rotation of 90 degrees about z (x -> y) and a shift of 10 inches along x.
  inner.transform = {0, -1, 0, 1, 0, 0, 0, 0, 1, 10, 0, 0, 1};
  p.definitions[5].geometry.instances = {inner, instance(6)};
  p.definitions[5].geometry.instances[1].transform = {2, 0, 0};  // too short: identity
  p.root.instances = {outer};
  auto scene = build(std::move(p));
  const auto& o = scene.root.children[0];
  EXPECT_EQ(o.transform, (std::array<double, 16>{1, 0, -0.0, 0, 0, 1, -0.0, 0, -0.0, -0.0, 1, 0,
                                                  2.54, 7.62, -5.08, 1}));
  EXPECT_EQ(o.position_mm, (std::array<double, 3>{2540, 5080, 7620}));
  const auto& i = o.children[0];
  // File x -> y becomes scene x -> -z; scene z (file -y) -> scene x.
  EXPECT_EQ(i.transform, (std::array<double, 16>{0, 0, -1, 0, 0, 1, -0.0, 0, 1, -0.0, 0, 0,
                                                  0.254, 0, -0.0, 1}));
  // The position adds up through the parents: 100 + 10 = 110 inches along x. The transform checked
  // above stays relative to the parent and holds only the 10 inches, 0.254 metres.
  EXPECT_DOUBLE_EQ(i.position_mm[0], 25.4 * 110);
  EXPECT_DOUBLE_EQ(i.position_mm[1], 25.4 * 200);
  const auto& identity = o.children[1].transform;
  EXPECT_EQ(identity, (std::array<double, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -0.0, 1}));

  // The inner triangle spans x in [0, 1] inch locally; rotated it spans file y; shifted by
  // (110, 200, 300) inches. Bounds are in scene axes: (x, z, -y) metres.
  ASSERT_TRUE(scene.bounds);
  const auto& b = *scene.bounds;
  const double in = 0.0254;
  // Turned by 90 degrees, the corners (0, 0), (1, 0) and (0, 1) land on (0, 0), (0, 1) and (-1,
  // 0). With the shift, x covers 109 to 110 and y 200 to 201, so scene z, being -y, runs from -201
  // to -200. The sibling covers x from 100 to 101, which brings the joint range to 100 to 110.
  const double want_min[3] = {109 * in, 300 * in, -201 * in};
  const double want_max[3] = {110 * in, 300 * in, -200 * in};
  for (int k = 0; k < 3; ++k) {
    // The identity-placed sibling sits at (100, 200, 300) and widens the box.
    EXPECT_NEAR(b.min[k], std::min(want_min[k], k == 0 ? 100 * in : k == 2 ? -201 * in : 300 * in), 1e-6) << k;
    EXPECT_NEAR(b.max[k], std::max(want_max[k], k == 0 ? 101 * in : k == 2 ? -200 * in : 300 * in), 1e-6) << k;
    EXPECT_NEAR(b.size[k], b.max[k] - b.min[k], 1e-12);
    EXPECT_NEAR(b.center[k], (b.max[k] + b.min[k]) / 2, 1e-12);
  }
}

TEST(InstancedScene, RootNodeAndLayers) {
  RawParsed p = base_model();
  // This layer has a hidden flag and a colour but no id in layer_names; it must still reach the
  // scene's tables.
  p.layer_hidden["Hidden"] = true;
  p.layer_colors["Hidden"] = {10, 200, 30};
  auto scene = build(std::move(p));
  EXPECT_EQ(scene.root.name, "ROOT");
  EXPECT_EQ(scene.root.definition, kNoIndex);
  EXPECT_EQ(layer_of(scene, scene.root), "Layer0");
  EXPECT_FALSE(scene.root.name_generated);
  EXPECT_EQ(scene.root.mesh, kNoIndex);
  // The four diagonal entries of an identity add up to 4.
  EXPECT_EQ(scene.root.transform[0] + scene.root.transform[5] + scene.root.transform[10] +
                scene.root.transform[15], 4.0);
  EXPECT_EQ(scene.layer_hidden.at("Hidden"), true);
  EXPECT_EQ(scene.layer_colors, (std::map<std::string, Rgb>{{"Hidden", {10, 200, 30}}, {"Layer0", {136, 136, 136}}}));
  EXPECT_FALSE(scene.bounds);
}

TEST(InstancedScene, ProgressEvery500Instances) {
  RawParsed p = base_model();
  add_definition(p, 5, "Leaf");
  for (int i = 0; i < 1000; ++i) p.root.instances.push_back(instance(5));
  Log log;
  auto scene = build_instanced_scene_raw(std::move(p), log.options());
  // One report for each full 500 placements, the last one falling exactly on the end. Log also
  // checks the stage and that current equals total in each report.
  EXPECT_EQ(log.progress, (std::vector<std::uint64_t>{500, 1000}));
  EXPECT_EQ(scene.meshes.size(), 1u);
}

TEST(InstancedScene, NestingDepthIsBounded) {
  // Builds definitions 1 to depth, each placing the next, with a face only in the last. Bounds can
  // therefore exist only if the build reached the bottom.
  auto chain = [](std::int64_t depth) {
    RawParsed p = base_model();
    for (std::int64_t id = 1; id <= depth; ++id) {
      add_definition(p, id, "Level", id == depth);
      if (id < depth) p.definitions[id].geometry.instances.push_back(instance(id + 1));
    }
    p.root.instances = {instance(1)};
    return p;
  };
  // Exactly 1024 levels are still accepted. The far longer chain below has to be refused by an
  // exception before the recursion uses up the stack.
  auto scene = build(chain(1024));
  EXPECT_EQ(scene.meshes.size(), 1u);
  EXPECT_TRUE(scene.bounds);
  try {
    build(chain(100000));
    FAIL() << "expected SkpParseError";
  } catch (const SkpParseError& e) {
    EXPECT_STREQ(e.what(),
                 "Scene nests placements more than 1024 levels deep | stage=build_scene");
  }
}

TEST(InstancedScene, ExponentialPlacementIsRefused) {
  // 40 levels, each placing the next twice: 2^41 nodes from 40 small definitions.
  RawParsed p = base_model();
  // There is no cycle here and 40 levels are far below the depth limit, so neither of those guards
  // can stop the build. It takes a bound on the total amount of work, as the number of nodes
  // doubles at each level.
  for (std::int64_t id = 1; id <= 40; ++id) {
    add_definition(p, id, "Twice", false);
    if (id < 40) p.definitions[id].geometry.instances = {instance(id + 1), instance(id + 1)};
  }
  p.root.instances = {instance(1)};
  try {
    build(std::move(p));
    FAIL() << "expected SkpParseError";
  } catch (const SkpParseError& e) {
    EXPECT_EQ(e.stage, ParseStage::build_scene);
  }
}

// Every PNG starts with the same bytes: only equal images may share a texture.
TEST(InstancedScene, TexturesAreSharedByWholeContent) {
  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The two images have equal length and first differ at byte 40, so a comparison of length and
  // opening bytes alone would wrongly merge them.
  png.resize(64, 7);
  auto differs_late = png;
  differs_late[40] = 8;
  RawParsed p = base_model();
  const std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> images = {
      {70, png}, {71, differs_late}, {72, png}};
  // Images 70 and 72 have equal bytes but separate buffers and file names, so sharing must go by
  // content. Each id serves as both face and material id, which gives every image a face that uses
  // it.
  for (const auto& [id, image] : images) {
    add_material(p, id, 10, 20, 30);
    p.materials_by_key["m" + std::to_string(id)]->texture =
        RawTexture{"t" + std::to_string(id) + ".png", 1, 1,
                   std::make_shared<const std::vector<std::uint8_t>>(image)};
    add_triangle(p.root, id, id);
  }
  p.root.finish();
  auto scene = build(std::move(p));
  ASSERT_EQ(scene.textures.size(), 2u);
  EXPECT_EQ(scene.textures[0].data, png);
  EXPECT_EQ(scene.textures[1].data, differs_late);
}

// What the author hid is not drawn: placements by their own flag, their layer's or a holder's,
// faces by their own flag, and the model's loose faces with a hidden default layer. Their items
// stay, saying they are hidden, with no samples.
TEST(InstancedScene, HiddenThingsStayAsItemsWithoutGeometry) {
  struct Case {
    const char* name;
    bool layer0_hidden;
  };
  for (const Case c : {Case{"default layer shown", false}, Case{"default layer hidden", true}}) {
    SCOPED_TRACE(c.name);
    RawParsed p = base_model();
    p.layer_hidden["Layer0"] = c.layer0_hidden;
    p.layer_names[30] = "Shown";
    p.layer_hidden["Shown"] = false;
    p.layer_names[31] = "Off";
    p.layer_hidden["Off"] = true;
    add_definition(p, 5, "Leaf");
    // A second face, hidden by its own flag.
    GeometryStore& leaf = p.definitions[5].geometry;
    // Replaces the geometry that add_definition has already finished, so that both faces go in
    // ahead of a single finish().
    leaf = GeometryStore{};
    add_triangle(leaf);
    leaf.add_vertex(4, {0, 0, 1});
    leaf.add_edge(14, 1, 4), leaf.add_edge(15, 4, 2);
    // The loop goes 1 to 4, 4 to 2 and back to 1 along edge 11, which belongs to the first face
    // too and is walked backwards here, hence the sense of -1.
    leaf.add_face(101, RawFace{.loops = {{{14, 1}, {15, 1}, {11, -1}}}, .normal = {0, -1, 0}, .draw_flag = true});
    leaf.finish();
    add_definition(p, 6, "Holder", false);
    // Carries no flag of its own, so it can be hidden only through its holder.
    p.definitions[6].geometry.instances = {instance(5, "inside")};
    RawInstance flagged = instance(5, "flagged");
    flagged.draw_flag = true;
    RawInstance off = instance(5, "off");
    off.layer_id = 31;
    RawInstance hidden_holder = instance(6, "holder");
    hidden_holder.draw_flag = true;
    RawInstance shown = instance(5, "shown");
    shown.layer_id = 30;
    p.root = triangle_geometry();
    p.root.instances = {shown, flagged, off, hidden_holder};

    const InstancedScene scene = build(std::move(p));
    const auto& kids = scene.root.children;
    ASSERT_EQ(kids.size(), 4u);
    // True in both runs: the default layer hides the root's own faces, but a child placed on a
    // visible layer stays visible.
    EXPECT_FALSE(kids[0].hidden);
    ASSERT_NE(kids[0].mesh, kNoIndex);
    // Counted over all primitives without asking which are shown. One bare face gives two
    // triangles, so a hidden face that slipped in would raise the count to four.
    std::size_t triangles = 0;
    for (const LocalPrimitive& prim : scene.meshes[kids[0].mesh].primitives) triangles += prim.indices.size() / 3;
    EXPECT_EQ(triangles, 2u);  // the shown face, front and back; not the hidden one
    for (const InstancedNode* n : {&kids[1], &kids[2], &kids[3], &kids[3].children.at(0)}) {
      EXPECT_TRUE(n->hidden) << n->name;
      EXPECT_EQ(n->mesh, kNoIndex) << n->name;
    }
    EXPECT_EQ(scene.root.hidden, c.layer0_hidden);
    EXPECT_EQ(scene.root.mesh == kNoIndex, c.layer0_hidden);

    // Every element is an item; the hidden ones say so and have no geometry.
    const testing_support::ReadDocument doc = testing_support::read_document(to_fragments(scene, true));
    std::map<std::string, bool> hidden;  // by name
    for (const testing_support::ReadItem& item : doc.items) {
      if (item.category != "IFCBUILDINGELEMENTPROXY") continue;
      // The presence of the Hidden attribute is what counts, not its value. An item without a name
      // is filed under an empty key, which would make the comparison below fail.
      hidden[item.attributes.count("Name") ? item.attributes.at("Name") : ""] = item.attributes.count("Hidden") > 0;
    }
    EXPECT_EQ(hidden, (std::map<std::string, bool>{{"Loose geometry", c.layer0_hidden},
                                                   {"shown", false},
                                                   {"flagged", true},
                                                   {"off", true},
                                                   {"holder", true},
                                                   {"inside", true}}));
    // Only "shown" and the loose geometry can have samples, and the latter loses them when the
    // default layer is hidden.
    EXPECT_EQ(doc.with_geometry.size(), c.layer0_hidden ? 1u : 2u);
  }
}

// A component that always faces the camera turns about its up axis until its front (its -y side)
// faces the model's own camera; others, and every one in a model without a camera, stay as placed.
TEST(InstancedScene, FaceMeComponentsTurnTowardTheModelsCamera) {
  struct Case {
    const char* name;
    bool face_me;
    bool camera;
    bool orthographic;
    double x_scale;  // -1 mirrors the placement
    Point3 want;     // where the front faces, file axes
  };
  // The figure stands at the origin. With the eye at (100, 0, 0) its front turns to +x, and a
  // mirrored placement must end up the same way. In the orthographic case the eye is at the same
  // spot but the view runs along -y, so the front turns to +y: the direction decides there, not
  // the eye's position.
  const Case cases[] = {
      {"toward the eye", true, true, false, 1, {1, 0, 0}},
      {"mirrored", true, true, false, -1, {1, 0, 0}},
      {"orthographic: against the view direction", true, true, true, 1, {0, 1, 0}},
      {"not a face-me component", false, true, false, 1, {0, -1, 0}},
      {"no camera", true, false, false, 1, {0, -1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawParsed p = base_model();
    add_definition(p, 5, "Figure");
    p.definitions[5].behaviour_flag_0 = c.face_me;
    // Perspective: the eye is beside the figure on +x; orthographic: the view looks toward -y.
    if (c.camera) p.camera = RawCamera{{100, 0, 0}, c.orthographic ? Point3{100, -50, 0} : Point3{0, 0, 0}, Point3{0, 0, 1}, 35, c.orthographic, 10};
    RawInstance figure = instance(5, "figure");
    figure.transform = FileTransform{c.x_scale, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    p.root.instances = {figure};
    const InstancedScene scene = build(std::move(p));
    const auto& m = scene.root.children.at(0).transform;
    // The file's -y axis is +z with Y up: the third column, back in file axes.
    const Point3 front{m[8], -m[10], m[9]};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(front[i], c.want[i], 1e-9) << i;
  }
}
