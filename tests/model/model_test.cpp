/*
 * Fills raw parser structures by hand, passes them to build_model and checks the resulting layers,
 * pages, definitions, dimensions, styles and materials. Each raw structure is moved into the call,
 * so it has to be complete beforehand and is not read afterwards. Small helpers make raw materials
 * and instances and collect logged warnings. The last tests cover saving a texture to disk, with
 * its error messages, and the entry points that work on a whole file buffer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvel/raw/dictionary_pool.hpp"
#include "quorvel/api/entry_points.hpp"
#include "quorvel/model/build_model.hpp"
#include "quorvel/scene/scene.hpp"
#include "support/corpus.hpp"
#include "support/skp_fixture.hpp"

using namespace quorvel;

namespace {

// Green and blue keep the defaults of RawMaterial. The shared pointer lets one raw material stand
// under several keys or names, which the material tests rely on.
std::shared_ptr<RawMaterial> material(std::string name, std::int32_t r, std::int32_t a = 255) {
  auto m = std::make_shared<RawMaterial>();
  m->name = std::move(name);
  m->red = r;
  m->alpha = a;
  return m;
}

RawInstance placed(std::optional<std::int64_t> layer, std::optional<std::int64_t> definition = std::nullopt) {
  RawInstance r;
  r.layer_id = layer;
  r.definition_id = definition;
  return r;
}

// The callback from options() captures this, so the object has to stay alive and in place for as
// long as the options are used. Messages below or above warning level are dropped.
struct Logged {
  std::vector<std::string> warnings;
  ParseOptions options() {
    ParseOptions o;
    o.on_log = [this](LogLevel level, std::string_view text) {
      if (level == LogLevel::warning) warnings.emplace_back(text);
    };
    return o;
  }
};

}  // namespace

// The order list decides the sequence and the colour table decides membership: Ghost has no colour
// and is left out, so Layer0 moves up from index 2 to index 1.
TEST(BuildModel, LayersFollowOrderAndNeedAColour) {
  RawParsed raw;
  raw.layer_order = {"Walls", "Ghost", "Layer0"};
  raw.layer_colors = {{"Walls", {1, 2, 3}}, {"Layer0", {136, 136, 136}}};
  raw.layer_hidden = {{"Walls", true}};
  SkpModel model = build_model(std::move(raw), {});
  ASSERT_EQ(model.layers.size(), 2u);
  EXPECT_EQ(model.layers[0].name, "Walls");
  EXPECT_EQ(model.layers[0].color, (std::array<std::uint8_t, 3>{1, 2, 3}));
  EXPECT_TRUE(model.layers[0].hidden);
  EXPECT_EQ(model.layers[1].name, "Layer0");
  EXPECT_FALSE(model.layers[1].hidden);  // no hidden entry
}

// Page layer ids are turned into names through layer_names. Id 99 has no name and is dropped,
// while 5 and 1 keep the order of the page and are not sorted.
TEST(BuildModel, PagesListOnlyNamedHiddenLayers) {
  RawParsed raw;
  raw.layer_names = {{1, "Layer0"}, {5, "Roof"}};
  RawPage page;
  page.name = "Front";
  page.eye = Point3{1, 2, 3};
  page.fov = 50.0;
  page.layer_ids = {5, 99, 1};
  raw.pages.push_back(page);
  SkpModel model = build_model(std::move(raw), {});
  ASSERT_EQ(model.pages.size(), 1u);
  EXPECT_EQ(model.pages[0].name, "Front");
  EXPECT_EQ(model.pages[0].eye, (Point3{1, 2, 3}));
  EXPECT_FALSE(model.pages[0].target);
  EXPECT_EQ(model.pages[0].fov, 50.0);
  EXPECT_EQ(model.pages[0].hidden_layers, (std::vector<std::string>{"Roof", "Layer0"}));
}

TEST(BuildModel, InstanceLayersResolveToNamesOrKeepTheirId) {
  struct Case {
    std::optional<std::int64_t> layer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {7, "Doors"},          // known id
      {-3, "Minus"},         // signed
      {8, "8"},              // unknown id keeps the number
      {std::nullopt, ""},    // nothing to resolve
  };
  // Each case runs through a definition and through the root, as both have to resolve layers
  // alike. An unknown id is not worth a warning, so the log stays empty for it as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    RawParsed raw;
    raw.layer_names = {{7, "Doors"}, {-3, "Minus"}};
    RawDefinition def;
    def.geometry.instances.push_back(placed(c.layer));
    raw.definitions.emplace(4, std::move(def));
    raw.root.instances.push_back(placed(c.layer, 4));
    Logged log;
    SkpModel model = build_model(std::move(raw), log.options());
    EXPECT_EQ(model.definitions.at(4).instances.at(0).layer, c.expected);
    EXPECT_EQ(model.root().instances.at(0).layer, c.expected);
    EXPECT_TRUE(log.warnings.empty());
  }
}

// Follows one definition with all its parts through the build, including references to a vertex
// and an edge that do not exist.
TEST(BuildModel, DefinitionsKeepGeometryFlagsAndInstances) {
  RawParsed raw;
  raw.version = "{22.0.1}";
  raw.units = "in";
  RawDefinition def;
  def.guid = "AB";
  def.name = "Chair";
  def.is_image = true;
  auto& g = def.geometry;
  // Vertices and edges arrive out of id order, so the lookups further down work only by id, not by
  // position.
  g.add_vertex(2, {1, 2, 3}), g.add_vertex(1, {0, 0, 0});
  g.add_edge(12, 1, std::nullopt, 0x08), g.add_edge(11, std::nullopt, 2);
  // 0x19 is 1 + 8 + 16, which sets bits 0, 3 and 4; the 0x08 of edge 12 sets bit 3 alone.
  g.add_edge(10, 1, 2, 0x19), g.add_edge(13, 77, 2);  // vertex 77 is never given
  // Edge 99 is never given either; ids the file names stay in the model.
  g.add_face(20, RawFace{.loops = {{{10, 1}, {11, -1}, {99, 1}}},
                         .normal = {0, 0, -1},
                         .front_material = 3});
  g.finish();
  RawInstance inst = placed(std::nullopt, 9);
  inst.name = "seat";
  inst.guid = GuidBytes{0xCD, 0x01};
  inst.transform = {1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 6, 7, 1};
  inst.material_id = 3;
  inst.draw_flag = true;
  DictionaryPool pool;
  // This has to come before the push_back below, which copies inst; dictionaries added later would
  // miss the copy.
  take_instance_dictionaries(inst, {{"dynamic_attributes", {{"a", "b"}}}}, pool);
  g.instances.push_back(inst);
  g.texts.push_back({"note", true});
  // g refers into def, so everything has to be added through it before def is moved away.
  raw.definitions.emplace(4, std::move(def));
  raw.root.add_vertex(3, {9, 9, 9});
  raw.root.finish();
  SkpModel model = build_model(std::move(raw), {});

  EXPECT_EQ(model.version, "{22.0.1}");
  EXPECT_EQ(model.units, "in");
  const Definition& d = model.definitions.at(4);
  EXPECT_EQ(d.id, 4);
  EXPECT_EQ(d.guid, "AB");
  EXPECT_EQ(d.name, "Chair");
  EXPECT_TRUE(d.flag_8315);
  EXPECT_FALSE(d.flag_5d1b);
  EXPECT_EQ(d.vertices.size(), 2u);
  EXPECT_EQ(d.vertices.at(2).id, 2);
  EXPECT_EQ(d.vertices.at(2).z, 3.0);
  EXPECT_EQ(d.edges.size(), 4u);
  // A vertex id that was given but never defined is kept as it is, whereas an end that was not
  // given at all reads as 0.
  EXPECT_EQ(d.edges.at(13).start, 77);
  const Edge& e10 = d.edges.at(10);
  EXPECT_TRUE(e10.flag_bit0);
  EXPECT_TRUE(e10.flag_bit3);
  EXPECT_TRUE(e10.flag_bit4);
  EXPECT_EQ(e10.start, 1);
  EXPECT_EQ(e10.end, 2);
  EXPECT_EQ(d.edges.at(11).start, 0);  // absent end
  EXPECT_FALSE(d.edges.at(11).flag_bit3);  // no flags entry
  EXPECT_EQ(d.edges.at(12).end, 0);
  EXPECT_TRUE(d.edges.at(12).flag_bit3);
  EXPECT_FALSE(d.edges.at(12).flag_bit0);
  const Face& f = d.faces.at(20);
  EXPECT_EQ(f.id, 20);
  ASSERT_TRUE(f.normal);
  EXPECT_EQ(*f.normal, (Point3{0, 0, -1}));
  EXPECT_EQ(f.loops.at(0).at(1).direction, -1);
  EXPECT_EQ(f.loops.at(0).at(2).edge_id, 99);
  EXPECT_EQ(f.loops.at(0).at(2).direction, 1);
  EXPECT_EQ(f.front_material, 3);
  const Instance& i = d.instances.at(0);
  EXPECT_EQ(i.name, "seat");
  // The two given bytes come first and the remaining ones are zero, written as upper-case hex in
  // storage order.
  EXPECT_EQ(i.guid, "CD010000000000000000000000000000");
  EXPECT_EQ(i.definition_id, 9);
  EXPECT_EQ(i.material_id, 3);
  EXPECT_TRUE(i.draw_flag);
  EXPECT_EQ(i.transform.size(), 13u);
  // The entries of the dictionary named dynamic_attributes are reachable directly on the instance,
  // without the dictionary name.
  EXPECT_EQ(i.dynamic_attributes.at("a"), "b");
  EXPECT_EQ(d.texts.at(0).text, "note");

  // The raw root received only a vertex here, so its id, guid and name are fixed values supplied
  // by the build.
  EXPECT_EQ(model.root().id, 0);
  EXPECT_EQ(model.root().guid, "ROOT");
  EXPECT_EQ(model.root().name, "ROOT_MODEL");
  EXPECT_EQ(model.root().vertices.size(), 1u);
}

TEST(BuildModel, DimensionsAndStylesCarryOver) {
  RawParsed raw;
  raw.dimensions.push_back({{1, 2, 3}, {4, 5, 6}, 7.5, Point3{0, 0, 1}, std::nullopt, "t"});
  raw.styles.push_back({"Default", Rgb{1, 2, 3}, std::nullopt});
  SkpModel model = build_model(std::move(raw), {});
  ASSERT_EQ(model.dimensions.size(), 1u);
  const Dimension& d = model.dimensions[0];
  EXPECT_EQ(d.start, (Point3{1, 2, 3}));
  EXPECT_EQ(d.end, (Point3{4, 5, 6}));
  EXPECT_EQ(d.value, 7.5);
  EXPECT_EQ(d.point_a, (Point3{0, 0, 1}));
  EXPECT_FALSE(d.point_b);
  EXPECT_EQ(d.text, "t");
  ASSERT_EQ(model.styles.size(), 1u);
  EXPECT_EQ(model.styles[0].name, "Default");
  EXPECT_EQ(model.styles[0].color_4000, (Rgb{1, 2, 3}));
}

TEST(BuildModel, MaterialsTakeTheLowestIdAndAreFoundUnderEveryId) {
  RawParsed raw;
  // 300 is 0x12C, whose low byte is 0x2C = 44, and the low byte of -1 is 255. Clamping would give
  // 255 and 0 instead.
  auto red = material("Red", 300, -1);  // low bytes, no clamping
  red->opacity = 0.25;
  red->colorized = true;
  red->colorize_type = 2;
  auto blue = material("Blue", 0);
  auto named_only = material("Named", 9);
  raw.materials_by_key = {{"m_red", red}, {"m_blue", blue}};
  raw.materials = {{"Red", red}, {"Named", named_only}};
  // 5 and 2 name red (by key and by name); 7 names a material outside materials_by_key.
  raw.material_names = {{5, "m_red"}, {2, "Red"}, {3, "m_blue"}, {7, "Named"}, {8, "nothing"}};
  SkpModel model = build_model(std::move(raw), {});

  // Only entries of materials_by_key become model materials, so Named, present in raw.materials
  // alone, is absent.
  ASSERT_EQ(model.materials.size(), 2u);  // key order: m_blue, m_red
  EXPECT_EQ(model.materials[0].name, "Blue");
  // The lookups below are compared with the address of this element, so they have to return a
  // pointer into model.materials and not an equal copy.
  const Material& m = model.materials[1];
  EXPECT_EQ(m.name, "Red");
  EXPECT_EQ(m.color, (std::array<std::uint8_t, 4>{44, 128, 128, 255}));
  EXPECT_EQ(m.opacity, 0.25);
  EXPECT_TRUE(m.colorized);
  EXPECT_EQ(m.colorize_type, 2);
  // Ids 5 and 2 both reach this material and the lower one is stored, whatever order they were
  // listed in.
  EXPECT_EQ(m.id, 2);
  EXPECT_EQ(model.material_by_id(5), &m);
  EXPECT_EQ(model.material_by_id(2), &m);
  EXPECT_EQ(model.material_by_id(3), &model.materials[0]);
  EXPECT_EQ(model.materials[0].id, 3);
  // Id 7 has a name, but its material is not in the model; id 8 names nothing at all. Both give
  // null.
  EXPECT_EQ(model.material_by_id(7), nullptr);
  EXPECT_EQ(model.material_by_id(8), nullptr);
  const SkpModel& constant = model;
  auto by_id = constant.materials_by_id();
  // Ids 2, 3 and 5 each have an entry, so the map is larger than the list of two materials.
  EXPECT_EQ(by_id.size(), 3u);
  EXPECT_EQ(by_id.at(5), &m);
  EXPECT_EQ(constant.material_by_id(3)->name, "Blue");
}

// One raw material under two keys becomes two model materials that point to the same image bytes.
TEST(BuildModel, MaterialUnderTwoKeysSharesItsImage) {
  RawParsed raw;
  auto textured = material("Wood", 1);
  textured->texture = RawTexture{"wood.png", 2.0, 3.0,
                                 std::make_shared<const std::vector<std::uint8_t>>(
                                     std::vector<std::uint8_t>{1, 2, 3})};
  raw.materials_by_key = {{"a", textured}, {"b", textured}};
  raw.material_names = {{4, "a"}};
  SkpModel model = build_model(std::move(raw), {});
  ASSERT_EQ(model.materials.size(), 2u);
  for (const auto& m : model.materials) {
    ASSERT_TRUE(m.texture);
    EXPECT_EQ(m.texture->file_name, "wood.png");
    EXPECT_EQ(m.texture->x_scale, 2.0);
    ASSERT_TRUE(m.texture->image);
    EXPECT_EQ(*m.texture->image, (std::vector<std::uint8_t>{1, 2, 3}));
  }
  // One image, however many materials name it: copies multiplied a shared image by thousands.
  EXPECT_EQ(model.materials[0].texture->image, model.materials[1].texture->image);
  // The id maps to the later position of the shared raw material.
  EXPECT_EQ(model.material_by_id(4), &model.materials[1]);
  // Id 4 names key a, yet it is recorded on the entry for b, which leaves the first entry without
  // an id.
  EXPECT_FALSE(model.materials[0].id);
}

TEST(TextureSave, WritesBytesOrFailsWithItsMessages) {
  testing_support::TempDir dir;
  // The zero byte would cut the output to two bytes if the data were ever written as a C string.
  Texture t{"wood.png", 1, 1,
            std::make_shared<const std::vector<std::uint8_t>>(
                std::vector<std::uint8_t>{0x89, 'P', 0, 7})};
  t.save(dir / "out.png");
  EXPECT_EQ(testing_support::read_file(dir / "out.png"), *t.image);

  // A texture without an image is a logic_error, while trouble with the file is a runtime_error.
  // The check has to come before the output is opened, or an empty none.png would be left behind.
  Texture empty{"none.png", 1, 1, nullptr};
  try {
    empty.save(dir / "none.png");
    // FAIL returns from the test and throws nothing by default, so the handler below does not
    // swallow it.
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Texture 'none.png' has no image data");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "none.png"));

  // Saving does not create parent directories; a missing one shows up as a failure to open.
  auto missing = dir / "no" / "such" / "dir.png";
  try {
    t.save(missing);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open texture output: " + missing.string());
  }

  // On Linux this device opens normally and then refuses data for lack of space, which reaches the
  // write error after a successful open. Four bytes fit in a stream buffer, so the error may
  // appear only on flush or close. Where the device does not exist the check is left out.
  if (std::filesystem::exists("/dev/full")) {
    try {
      t.save("/dev/full");
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Failed to write texture: /dev/full");
    }
  }
}

TEST(ModelEntryPoints, SkpFileParsesAndBuildsWithoutChangingItsBytes) {
  testing_support::SkpFixture fixture;
  fixture.version = "{22.0.316}";
  const SkpFile file = SkpFile::from_buffer(fixture.build());
  // Taken before the parse and the scene build, then compared after both.
  const auto bytes = file.bytes;
  SkpModel model = file.parse({});
  EXPECT_EQ(model.version, "{22.0.316}");
  ASSERT_EQ(model.layers.size(), 1u);
  EXPECT_EQ(model.layers[0].name, "Layer0");
  Scene scene = file.build_scene({});
  // The root node exists even though the scene has nothing to draw.
  EXPECT_EQ(scene.root.name, "ROOT");
  EXPECT_TRUE(scene.primitives.empty());
  EXPECT_EQ(file.bytes, bytes);
  EXPECT_EQ(parse_skp(bytes, {}).version, "{22.0.316}");
  // The free functions accept a plain buffer; one too short to be a file has to raise the parse
  // error and not give an empty scene.
  EXPECT_THROW(build_scene(std::vector<std::uint8_t>{1, 2, 3}, {}), SkpParseError);
}
