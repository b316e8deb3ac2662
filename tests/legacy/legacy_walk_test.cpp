#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/legacy/model_extras.hpp"
#include "quorvel/legacy/parse_legacy.hpp"
#include "quorvel/scene/instanced_scene_builder.hpp"
#include "support/legacy_archive_writer.hpp"
#include "support/png_writer.hpp"
#include "support/skp_fixture.hpp"

using namespace quorvel;
using testing_support::Bytes;
using testing_support::LegacyArchiveWriter;

namespace {

// The writer starts numbering slots here, while parse_legacy receives only the bytes and has to
// work the base out from the layer or material records. Expected messages depend on this value,
// such as the one naming slot 50 for CFace.
constexpr std::uint32_t kBase = 41;
constexpr std::string_view kWalkFailed = "legacy .skp parse failed: ";

// What a synthetic model contains; each hook may replace one part to break it.
struct Recipe {
  int version = 17;
  std::uint32_t material_count = 3;
  bool anchor_on_second_layer = false;
  std::vector<std::string> layers{"Walls", "Layer0"};
  std::function<void(LegacyArchiveWriter&)> extra_material;
  std::function<void(LegacyArchiveWriter&)> extra_definition;  // written inside the definition
  std::optional<std::uint32_t> layer_count;
  std::optional<std::uint32_t> root_count;
  bool pages = false;
  bool jpeg_thumbnails = false;
  bool second_definition = false;
  bool definitions = true;  // false: none, and a face as the only top-level entity
  // Layer folder schema that the version map lists beside a layer manager that writes its
  // root folder; no map when unset.
  std::optional<std::int32_t> layer_folder_schema;
  // The model's current layer written before the materials and listed again by reference.
  bool current_layer = false;
  std::map<std::string, std::int32_t> record_schemas;  // schemas written with class records
  std::map<std::string, std::int32_t> version_map;     // none when empty
  std::function<void(LegacyArchiveWriter&)> after_entities;  // written after the root entities
  std::function<void(LegacyArchiveWriter&)> tail;  // in place of the plain model tail
  std::optional<std::size_t> root_face_layer;                 // index into layers
  std::optional<Bytes> schema_zip;                            // appended after the model
  std::function<void(LegacyArchiveWriter&)> after_model;      // after the pages, before the zip
  // The archive's first container, written before the model (its ModelProperties).
  std::function<void(LegacyArchiveWriter&)> first_container;
  // The dictionaries of the model's own preamble (a null container when unset).
  std::function<void(LegacyArchiveWriter&)> model_attributes;
  // The bytes between the model's preamble and its current layer, as writers put them.
  std::optional<Bytes> model_block;
  std::function<void(LegacyArchiveWriter&)> instance_attributes;
  std::function<void(LegacyArchiveWriter&)> definition_attributes;
  std::string definition_description;
  std::uint8_t instance_hidden = 0;  // the hidden byte of box1's drawing word
};

// Slots are those handed out by the writer and serve as keys into the parsed maps. A slot stays 0
// when its object was not written, for example cap without second_definition or current without
// current_layer.
struct Model {
  Bytes file;
  std::uint32_t red = 0, blue = 0, box = 0, cap = 0, walls = 0, current = 0;
  // Counted from the start of the model section, so the section's own offset must be added before
  // using it on the file. It stays 0 when the recipe has no definitions.
  std::size_t tail_end = 0;  // in the model section, after the location's name
};

Model build(const Recipe& s) {
  Model m;
  LegacyArchiveWriter w(s.version, kBase);
  if (s.jpeg_thumbnails) w.thumbnail_jpeg = Bytes{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 0xFF, 0xD9};
  w.layer_folder_schema = s.layer_folder_schema;
  std::map<std::string, std::int32_t> schemas = s.version_map;
  if (s.layer_folder_schema) {
    schemas["CLayerGroup"] = *s.layer_folder_schema;
    schemas["CLayerManager"] = 7;
  }
  for (const auto& [name, schema] : s.record_schemas) {
    w.schemas[name] = static_cast<std::uint16_t>(schema);
  }
  if (s.first_container) {
    w.begin("CAttributeContainer");
    w.preamble();
    s.first_container(w);
    w.u16(0);
  }
  if (s.model_attributes) {
    w.preamble_with([&] { s.model_attributes(w); });
  } else {
    w.preamble();
  }
  w.append(s.model_block.value_or(Bytes(s.version > 16 ? 9 : 8, 0)));
  if (s.current_layer) {
    m.current = w.layer("Current", {1, 2, 3});
  } else {
    w.null();
  }
  w.null();
  const Bytes map = schemas.empty() ? Bytes{} : testing_support::version_map(schemas);
  w.u32(s.material_count);
  m.red = w.material("Red", {255, 0, 0, 255});
  if (s.material_count >= 2) m.blue = w.material("Blue", {0, 0, 255, 255}, 0.25, 1);
  if (s.material_count >= 3) w.material("Red", {200, 0, 0, 255});
  if (s.extra_material) s.extra_material(w);
  w.u32(0);
  if (s.version > 16) w.u8(0);
  w.u32(s.layer_count.value_or(static_cast<std::uint32_t>(s.layers.size() + s.current_layer)));
  std::vector<std::uint32_t> layers;
  for (std::size_t k = 0; k < s.layers.size(); ++k) {
    layers.push_back(w.layer(s.layers[k], {static_cast<std::uint8_t>(10 + k), 20, 30},
                             k == 0 ? 1 : 0));
    if (k == 0 && s.current_layer) w.back(m.current);
  }
  m.walls = layers[0];
  w.back(s.anchor_on_second_layer ? layers[1] : layers[0]);
  w.root_layer_folder();
  if (!s.definitions) {
    w.u32(0);
    w.u32(s.root_count.value_or(1));
    w.face({{0, 0, 5}, {2, 0, 5}, {2, 2, 5}});
    model_tail(w);
    m.file = testing_support::legacy_file(s.version, w.bytes, map);
    return m;
  }
  w.u32(s.second_definition ? 2 : 1);
  if (s.definition_attributes) w.definition_attributes = [&] { s.definition_attributes(w); };
  w.definition_description = s.definition_description;
  m.box = w.definition("Box", [&] {
    w.face({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, static_cast<std::uint16_t>(m.red));
    if (s.extra_definition) {
      s.extra_definition(w);
      return 2u;
    }
    return 1u;
  });
  if (s.second_definition) {
    m.cap = w.definition("Cap", [&] {
      w.face({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}});
      return 1u;
    });
  }
  w.u32(s.root_count.value_or(3));
  w.face({{0, 0, 5}, {2, 0, 5}, {2, 2, 5}}, 0,
         s.root_face_layer ? static_cast<std::uint16_t>(layers.at(*s.root_face_layer)) : 0);
  if (s.instance_attributes) w.instance_attributes = [&] { s.instance_attributes(w); };
  w.instance("CComponentInstance", m.box, "box1", static_cast<std::uint16_t>(m.blue),
             static_cast<std::uint16_t>(m.walls), s.instance_hidden);
  w.begin("CImage");
  w.preamble();
  w.draw();
  w.back(m.box);
  w.doubles({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
  w.string("");
  w.append(Bytes(16, 0xAB));
  if (s.after_entities) s.after_entities(w);
  if (s.tail) {
    s.tail(w);
  } else {
    model_tail(w);
  }
  m.tail_end = w.bytes.size();
  if (s.pages) {
    w.zeros(3);
    scene_page(w, "Front", 0xC20, {static_cast<std::uint16_t>(m.walls)}, 1,
               std::array<double, 9>{0, -100, 50, 0, 0, 0, 0, 0, 1});
    scene_page(w, "Back", 0xC20, {static_cast<std::uint16_t>(m.walls)}, 2);
    scene_page(w, "Top", 0xC00, {}, 0);
  }
  if (s.after_model) s.after_model(w);
  if (s.schema_zip) {
    w.begin("CSchemaZipFile");
    w.string("C:/Schemas/");
    w.string("IFC 2x3");
    w.u32(static_cast<std::uint32_t>(s.schema_zip->size()));
    w.append(*s.schema_zip);
  }
  m.file = testing_support::legacy_file(s.version, w.bytes, map);
  return m;
}

// The cause of the wrapped legacy failure ("" when the parse succeeded).
std::string failure_cause(const Bytes& file) {
  // Only SkpParseError is handled, so another exception type escapes and fails the calling test.
  // The checks in the handler are non-fatal, which lets a table-driven test go on to its next
  // case.
  try {
    parse_legacy(file, {});
  } catch (const SkpParseError& e) {
    EXPECT_TRUE(std::string_view(e.what()).starts_with(kWalkFailed)) << e.what();
    EXPECT_EQ(e.stage, ParseStage::legacy_walk);
    // A wrapper without a nested exception must not look like success, so it gets a text of its
    // own instead of the empty string.
    if (!e.cause) return "no cause";
    try {
      // An exception_ptr cannot be inspected directly. Rethrowing it gives access to what(), which
      // is copied into the returned string before the exception goes away.
      std::rethrow_exception(e.cause);
    } catch (const std::exception& inner) {
      return inner.what();
    }
  }
  return "";
}

}  // namespace

TEST(LegacyWalk, ReadsASyntheticModel) {
  // The versions lie on both sides of the layout change after 16, so each layout is read at least
  // twice.
  for (int version : {16, 17, 19, 20}) {
    SCOPED_TRACE(version);
    Recipe s;
    s.version = version;
    Model m = build(s);
    std::vector<std::string> logs;
    std::vector<ParseProgress> progress;
    ParseOptions options;
    // The text arrives as a view, so it is copied into a string here in order to compare it after
    // the parse has returned.
    options.on_log = [&](LogLevel, std::string_view text) { logs.emplace_back(text); };
    options.on_progress = [&](const ParseProgress& p) { progress.push_back(p); };
    RawParsed r = parse_legacy(m.file, options);

    std::string version_text = "{";
    version_text += std::to_string(version) + ".0.100}";
    EXPECT_EQ(r.version, version_text);
    // The whole list is compared, so one additional warning fails the test even when the parsed
    // model is right.
    EXPECT_EQ(logs, (std::vector<std::string>{
                        "Parsing legacy MFC container (" + std::to_string(m.file.size()) + " bytes)",
                        "Parse complete: 1 defs"}));
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].stage, ParseStage::legacy_defs);
    EXPECT_EQ(progress[0].current, 1u);
    EXPECT_EQ(progress[0].total, 1u);

    EXPECT_EQ(r.material_names.size(), 3u);
    EXPECT_EQ(r.material_names.at(m.red), "Red");
    EXPECT_EQ(r.materials_by_key.size(), 2u);
    EXPECT_EQ(r.materials_by_key.at("Red")->red, 200);  // the later one of the same name
    EXPECT_DOUBLE_EQ(r.materials_by_key.at("Blue")->opacity, 0.75);
    EXPECT_TRUE(r.materials.empty());

    EXPECT_EQ(r.layer_order, (std::vector<std::string>{"Walls", "Layer0"}));
    EXPECT_EQ(r.layer_names.at(m.walls), "Walls");
    EXPECT_TRUE(r.layer_hidden.at("Walls"));
    EXPECT_EQ(r.layer_colors.at("Layer0"), (Rgb{11, 20, 30}));

    ASSERT_EQ(r.definitions.size(), 1u);
    const RawDefinition& box = r.definitions.at(m.box);
    EXPECT_EQ(box.name, "Box");
    // The component instance and the image both refer to Box. The image's reference is what the
    // definition has to be marked for.
    EXPECT_TRUE(box.is_image);
    EXPECT_EQ(box.geometry.faces.size(), 1u);
    // The square shares its corners between neighbouring edges: four edges give four positions,
    // not eight.
    EXPECT_EQ(box.geometry.edges.size(), 4u);
    EXPECT_EQ(box.geometry.positions.size(), 4u);
    EXPECT_EQ(box.geometry.faces[0].front_material_id(), m.red);

    EXPECT_EQ(r.root.faces.size(), 1u);
    EXPECT_EQ(r.root.positions.size(), 3u);
    // Instances keep the order of the root list. The face comes first in the file but is no
    // instance, so the component is at 0 and the image at 1.
    ASSERT_EQ(r.root.instances.size(), 2u);
    const RawInstance& inst = r.root.instances[0];
    EXPECT_EQ(inst.name, "box1");
    EXPECT_EQ(inst.definition_id, m.box);
    EXPECT_EQ(inst.material_id, m.blue);
    EXPECT_EQ(inst.layer_id, m.walls);
    EXPECT_EQ(inst.transform.size(), 13u);
    EXPECT_EQ(guid_text(r.root.instances[1]), "ABABABABABABABABABABABABABABABAB");
    EXPECT_EQ(r.root.instances[1].definition_id, m.box);
    EXPECT_TRUE(r.pages.empty());
  }
}

// The style list after the model: the listed styles in order, then the model's own copy of the
// selected one, which the scene shows it with. A damaged list costs the colours, not the model.
TEST(LegacyWalk, StyleListAfterTheModel) {
  using testing_support::StyleSpec;
  const StyleSpec plain{.name = "[Simple Style]", .front = {{255, 255, 255}}, .back = {{164, 178, 187}}};
  // The copy keeps the name and changes the front colour, so the shown style can be told apart
  // from the listed one by colour alone.
  StyleSpec cream = plain;
  cream.front = {{225, 225, 200}};
  StyleSpec by_layer = plain;
  by_layer.name = "By layer";
  by_layer.by_layer = true;
  // Only the model's own copy gets the odd item. The list in front of it is readable, yet no style
  // at all is expected to be kept.
  StyleSpec odd = plain;
  odd.odd_item_type = 13;
  struct Case {
    const char* label;
    std::vector<StyleSpec> listed;
    std::size_t selected;
    StyleSpec current;
    std::vector<std::string> names;  // empty: no styles read
    std::string warning;             // its start
  };
  // The expected names are the listed ones plus one for the model's copy: three listed styles give
  // four names. A selected index of 9 in a list of two gives a reference that matches no listed
  // style.
  const Case cases[] = {
      {"one style and the model's copy", {plain}, 0, cream, {"[Simple Style]", "[Simple Style]"}, ""},
      {"three styles, the last selected", {plain, cream, by_layer}, 2, by_layer,
       {"[Simple Style]", "[Simple Style]", "By layer", "By layer"}, ""},
      {"selected style outside the list", {plain, cream}, 9, cream, {},
       "styles unreadable, faces take the default colours: style list: the selected style at 0x"},
      {"an item of unknown type", {plain}, 0, odd, {},
       "styles unreadable, faces take the default colours: style item 9000 of unknown type 13 at 0x"},
  };
  for (int version : {16, 17}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(version) + " " + c.label);
      Recipe s;
      s.version = version;
      s.after_model = [&](LegacyArchiveWriter& w) { testing_support::style_list(w, c.listed, c.selected, c.current); };
      std::vector<std::string> warnings;
      ParseOptions options;
      options.on_log = [&](LogLevel level, std::string_view text) {
        if (level == LogLevel::warning) warnings.emplace_back(text);
      };
      const RawParsed r = parse_legacy(build(s).file, options);
      std::vector<std::string> names;
      for (const RawStyle& style : r.styles) names.push_back(style.name);
      EXPECT_EQ(names, c.names);
      if (c.warning.empty()) {
        EXPECT_TRUE(warnings.empty());
        // The last style is the model's copy. In the first case its front colour is 225, 225, 200
        // while the listed style has 255, 255, 255, so taking the listed one by mistake would fail
        // here.
        const RawStyle& shown = r.styles.back();
        EXPECT_EQ(shown.front_face_color, c.current.front);
        EXPECT_EQ(shown.back_face_color, c.current.back);
        EXPECT_EQ(shown.color_by_layer, c.current.by_layer);
      } else {
        // The index below is only valid with one entry, so this check stops the test. The warning
        // is compared by its start because it goes on with an offset.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with(c.warning)) << warnings[0];
      }
    }
  }
  EXPECT_TRUE(parse_legacy(build(Recipe{}).file, {}).styles.empty());
}

// A JPEG thumbnail's record is four bytes longer than a PNG's: missing them put the next
// definition out of step.
TEST(LegacyWalk, JpegThumbnailsKeepTheWalkInStep) {
  Recipe s;
  s.jpeg_thumbnails = true;
  // A slip in the first definition's thumbnail shows only in what is read next, so a second
  // definition has to follow it.
  s.second_definition = true;
  const Model m = build(s);
  const RawParsed r = parse_legacy(m.file, {});
  ASSERT_EQ(r.definitions.size(), 2u);
  EXPECT_EQ(r.definitions.at(m.box).name, "Box");
  EXPECT_EQ(r.definitions.at(m.cap).name, "Cap");
  EXPECT_EQ(r.definitions.at(m.cap).geometry.faces.size(), 1u);
  EXPECT_EQ(r.root.faces.size(), 1u);
  ASSERT_EQ(r.root.instances.size(), 2u);
  EXPECT_EQ(r.root.instances[0].definition_id, m.box);
}

// Layer managers of schema 7 on write an empty root layer folder after the active layer, in the
// model and in each definition; folder schema 3 made its block a byte longer. A model without
// definitions must read as such, not take the top-level count for theirs.
TEST(LegacyWalk, RootLayerFolderAfterTheActiveLayer) {
  for (int version : {20, 21}) {
    for (std::int32_t folder : {2, 3}) {
      for (bool definitions : {true, false}) {
        SCOPED_TRACE(std::to_string(version) + " folder " + std::to_string(folder) +
                     (definitions ? " with definitions" : " without"));
        Recipe s;
        s.version = version;
        s.layer_folder_schema = folder;
        s.definitions = definitions;
        const Model m = build(s);
        const RawParsed r = parse_legacy(m.file, {});
        EXPECT_EQ(r.definitions.size(), definitions ? 1u : 0u);
        EXPECT_EQ(r.root.faces.size(), 1u);
        // Without definitions the root holds a single face, since the instance and the image both
        // need a definition to refer to.
        EXPECT_EQ(r.root.instances.size(), definitions ? 2u : 0u);
        if (definitions) {
          EXPECT_EQ(r.definitions.at(m.box).geometry.faces.size(), 1u);
        }
      }
    }
  }

  // A map cut short is read around, with a warning: no rule depends on it then.
  Recipe plain;
  // The cut map is spliced in by hand, because build() can only write a complete one. It goes
  // right behind the header, whose version text has to match the recipe's default of 17.
  Bytes file = build(plain).file;
  Bytes map = testing_support::version_map({{"CLayerManager", 7}});
  map.resize(map.size() - 8);
  const std::size_t at = testing_support::skp_header("{17.0.100}").size();
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), map.begin(), map.end());
  std::vector<std::string> warnings;
  ParseOptions options;
  options.on_log = [&](LogLevel level, std::string_view text) {
    if (level == LogLevel::warning) warnings.emplace_back(text);
  };
  EXPECT_EQ(parse_legacy(file, options).definitions.size(), 1u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with(
      "version map unreadable, read without it: version map: expected a class name at 0x"))
      << warnings[0];
}

TEST(LegacyWalk, SlotBaseFromTheLayerProbe) {
  // One material: the base comes from the layer list; the first candidate (from the first
  // layer) fails inside the definition and the second one is right.
  Recipe s;
  // With a single material the layer list has to supply the base. Anchoring on Roof means that
  // taking the reference for Walls gives a base that is off by the slots between the two layers.
  s.material_count = 1;
  s.anchor_on_second_layer = true;
  s.layers = {"Walls", "Roof"};
  Model m = build(s);
  RawParsed r = parse_legacy(m.file, {});
  EXPECT_EQ(r.material_names, (std::map<std::int64_t, std::string>{{m.red, "Red"}}));
  EXPECT_EQ(r.definitions.count(m.box), 1u);
  // The recipe leaves out Layer0, yet it is expected at the end of the order, grey and visible. It
  // has no slot in the file, so no name may be registered under 0.
  EXPECT_EQ(r.layer_order, (std::vector<std::string>{"Walls", "Roof", "Layer0"}));
  EXPECT_EQ(r.layer_colors.at("Layer0"), (Rgb{136, 136, 136}));
  EXPECT_FALSE(r.layer_hidden.at("Layer0"));
  EXPECT_EQ(r.layer_names.count(0), 0u);
}

// When every base fails, the one that read furthest fits the file best: a refusal names its
// failure, not that of whichever base was tried last.
TEST(LegacyWalk, RefusalNamesTheBaseThatReadFurthest) {
  for (bool anchor_on_second : {false, true}) {
    SCOPED_TRACE(anchor_on_second ? "right base second" : "right base first");
    Recipe s;
    s.material_count = 1;
    s.anchor_on_second_layer = anchor_on_second;
    s.layers = {"Walls", "Roof"};
    // The right base gets through the definition and reaches this count, while the wrong one fails
    // earlier. Swapping the anchor changes which base is tried first, and the message must stay
    // the same.
    s.root_count = 5000001;
    EXPECT_EQ(failure_cause(build(s).file), "implausible root entity count");
  }
}

TEST(LegacyWalk, TexturesAndPages) {
  Recipe s;
  s.material_count = 6;
  s.extra_material = [](LegacyArchiveWriter& w) {
    texture_material(w, "Png", 4, {0x89, 'P', 'N', 'G'});
    texture_material(w, "Jpeg", 0, {});
    texture_material(w, "Path", 1, {0xFF}, "C:\\Temp\\maps/wood.jpg");
  };
  s.pages = true;
  Model m = build(s);
  RawParsed r = parse_legacy(m.file, {});
  const auto& texture = r.materials_by_key.at("Png")->texture;
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->file_name, "Png.png");
  ASSERT_TRUE(texture->image);
  EXPECT_EQ(*texture->image, (Bytes{0x89, 'P', 'N', 'G'}));
  EXPECT_EQ(texture->x_scale, 10);
  EXPECT_EQ(r.materials_by_key.at("Jpeg")->texture->file_name, "Jpeg.jpg");
  EXPECT_EQ(r.materials_by_key.at("Path")->texture->file_name, "wood.jpg");
  ASSERT_EQ(r.pages.size(), 2u);
  EXPECT_EQ(r.pages[0].name, "Front");
  EXPECT_EQ(r.pages[0].layer_ids, (std::vector<std::int64_t>{m.walls}));
  // A page's camera gives its view; one of zeros none.
  EXPECT_EQ(r.pages[0].eye, (Point3{0, -100, 50}));
  EXPECT_EQ(r.pages[0].up, (Point3{0, 0, 1}));
  EXPECT_FALSE(r.pages[0].orthographic);
  EXPECT_EQ(r.pages[1].name, "Top");
  EXPECT_EQ(r.pages[1].fov, 35.0);
  EXPECT_FALSE(r.pages[1].eye);
}

// Exporters carry plain colours through one textured material whose image is an atlas of flat
// patches: every face names that material, whose own colour is the image's mean, and its texture
// coordinates record says which patch it shows. Read by the material alone, such a model came out
// in that one mean colour; each face shows the patch it maps into, and a face over two patches
// keeps the material's colour.
TEST(LegacyWalk, TexturedFacesShowThePatchTheirCoordinatesMapInto) {
  // Two pixels, blue then grey; the texture block repeats the image every 10 by 20 inches.
  using Rgb8 = std::array<std::uint8_t, 3>;
  const Bytes atlas = testing_support::rgb_png(2, 1, [](std::uint32_t x, std::uint32_t) {
    return x == 0 ? Rgb8{37, 83, 186} : Rgb8{189, 189, 189};
  });
  const std::array<double, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::array<double, 9> half_across{1, 0, 0, 0, 1, 0, -5, 0, 1};  // u moves on by a half
  std::uint16_t textured = 0;
  Recipe s;
  s.material_count = 4;
  s.extra_material = [&](LegacyArchiveWriter& w) {
    const auto length = static_cast<std::uint32_t>(atlas.size());
    textured = static_cast<std::uint16_t>(
        testing_support::texture_material(w, "Texture", length, atlas));
  };
  s.root_count = 6;
  s.after_entities = [&](LegacyArchiveWriter& w) {
    w.face_attributes = [&] { testing_support::face_texture_coords(w, identity, identity); };
    w.face({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, textured);
    w.face_attributes = [&] { testing_support::face_texture_coords(w, half_across, identity); };
    w.face({{0, 0, 1}, {4, 0, 1}, {4, 4, 1}, {0, 4, 1}}, textured);
    w.face_attributes = [&] { testing_support::face_texture_coords(w, identity, identity); };
    w.face({{2, 0, 2}, {8, 0, 2}, {8, 4, 2}, {2, 4, 2}}, textured);
  };
  RawParsed parsed = parse_legacy(build(s).file, {});
  ASSERT_EQ(parsed.root.faces.size(), 4u);
  const InstancedScene scene = build_instanced_scene_raw(std::move(parsed), {});
  ASSERT_NE(scene.root.mesh, kNoIndex);
  std::map<std::array<long, 3>, std::size_t> triangles;  // by front colour
  for (const LocalPrimitive& p : scene.meshes[scene.root.mesh].primitives) {
    if (p.paint != Paint::own || !scene.materials[p.material].texture) continue;  // the unpainted face
    const auto& c = scene.materials[p.material].base_color;
    triangles[{std::lround(c[0] * 255), std::lround(c[1] * 255), std::lround(c[2] * 255)}] +=
        p.indices.size() / 3;
  }
  EXPECT_EQ(triangles, (std::map<std::array<long, 3>, std::size_t>{
                           {{0, 0, 0}, 2},        // over both patches: the material's colour
                           {{37, 83, 186}, 2},    // the left patch
                           {{189, 189, 189}, 2},  // moved into the right patch by its record
                       }));
}

// Some files write the model's current layer in full before the material list; the layer list
// then names it by reference. Its slots come before the first material's.
TEST(LegacyWalk, CurrentLayerBeforeTheMaterials) {
  // One material makes the parser take the slot base from the layers, three let it use the
  // materials. The extra layer in front must not upset either way.
  for (std::uint32_t materials : {1u, 3u}) {
    SCOPED_TRACE(materials);
    Recipe s;
    s.version = 8;
    s.material_count = materials;
    s.current_layer = true;
    const Model m = build(s);
    const RawParsed r = parse_legacy(m.file, {});
    EXPECT_EQ(r.layer_names.at(m.current), "Current");
    EXPECT_EQ(r.layer_names.at(m.walls), "Walls");
    EXPECT_EQ(r.material_names.at(m.red), "Red");
    EXPECT_EQ(r.definitions.at(m.box).geometry.faces.size(), 1u);
    ASSERT_EQ(r.root.instances.size(), 2u);
    EXPECT_EQ(r.root.instances[0].definition_id, m.box);
    EXPECT_EQ(r.root.instances[0].layer_id, m.walls);
  }
}

// Files of version 5 write a texture's image in place and a camera with a shorter tail; the
// schemas of their version map say so. The same bytes under newer schemas are out of step.
TEST(LegacyWalk, OlderSchemasFromTheVersionMap) {
  const Bytes jpeg{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 0xFF, 0xD9};
  const std::map<std::string, std::int32_t> old_schemas{
      {"CCamera", 4}, {"CDib", 2}, {"CTexture", 4}};
  // Only the map varies between calls. record_schemas stays fixed, so the model section is
  // identical in each case and a failure comes from the map alone.
  auto recipe = [&](const std::map<std::string, std::int32_t>& map) {
    Recipe s;
    s.version = 5;
    s.material_count = 4;
    s.jpeg_thumbnails = true;
    s.record_schemas = {{"CCamera", 4}, {"CDib", 2}};
    s.extra_material = [&](LegacyArchiveWriter& w) { w.inline_texture_material("Cedar", jpeg); };
    s.version_map = map;
    return s;
  };
  const Model m = build(recipe(old_schemas));
  const RawParsed r = parse_legacy(m.file, {});
  const auto& texture = r.materials_by_key.at("Cedar")->texture;
  ASSERT_TRUE(texture);
  ASSERT_TRUE(texture->image);
  // The whole image must come back, both markers included. One byte too many or too few would also
  // push the reading of the next record out of step.
  EXPECT_EQ(*texture->image, jpeg);
  EXPECT_EQ(texture->file_name, "Cedar.jpg");
  EXPECT_EQ(texture->x_scale, 10);
  EXPECT_EQ(r.definitions.at(m.box).geometry.faces.size(), 1u);
  EXPECT_EQ(r.root.instances.size(), 2u);

  struct Case {
    std::string name;
    std::map<std::string, std::int32_t> map;
    std::string cause;
  } cases[] = {
      {"no version map", {}, "texture size block misaligned"},
      {"tagged textures", {{"CCamera", 4}, {"CDib", 2}, {"CTexture", 6}},
       "texture size block misaligned"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_cause(build(recipe(c.map)).file), c.cause) << c.name;
  }
}

TEST(LegacyWalk, BadInputFailsWithItsMessage) {
  auto with = [](std::function<void(Recipe&)> change) {
    Recipe s;
    change(s);
    return build(s).file;
  };
  // Declares an image length but writes no image bytes. The file therefore has the same size
  // whatever length is stated, and big_dib(1) can be used to measure it.
  auto big_dib = [&](std::uint32_t length) {
    return with([&](Recipe& s) {
      s.material_count = 4;
      s.extra_material = [=](auto& w) { texture_material(w, "Big", length, {}); };
    });
  };
  // The file's own size passes the plausibility test and then runs past the end.
  auto file_size = static_cast<std::uint32_t>(big_dib(1).size());
  // Spells out an MFC class record by hand: the new-class tag 0xFFFF, a schema of 0, the name's
  // length and the name itself. Nothing is registered with the writer, so its slot numbers do not
  // advance.
  auto class_record = [](LegacyArchiveWriter& w, std::string name) {
    w.u16(0xFFFF);
    w.u16(0);
    w.u16(static_cast<std::uint16_t>(name.size()));
    for (char c : name) w.u8(static_cast<std::uint8_t>(c));
  };
  // Some causes contain exact numbers. Slot 50 and offset 0x12f follow from the order and size of
  // what build() writes, so a change there or to kBase has to be carried over. Class slot 3 lies
  // below the base, where no record can have been numbered.
  struct Case {
    std::string name;
    Bytes file;
    std::string cause;
  } cases[] = {
      {"no version", testing_support::cat({testing_support::skp_header("{x.0}"), build({}).file}),
       "stoi"},
      {"no anchors", testing_support::legacy_file(17, Bytes(64, 0)),
       "no CMaterial or CLayer class record found"},
      {"material count", with([](Recipe& s) { s.material_count = 100001; }),
       "implausible material count"},
      {"layer count", with([](Recipe& s) { s.layer_count = 100001; }), "invalid layer count"},
      {"root count", with([](Recipe& s) { s.root_count = 5000001; }),
       "implausible root entity count"},
      {"class name of 41 bytes", with([&](Recipe& s) {
         s.extra_definition = [&](auto& w) { class_record(w, std::string(41, 'C')); };
       }),
       "implausible legacy class name"},
      {"back-reference to a class",
       with([](Recipe& s) { s.extra_definition = [](auto& w) { w.back(w.classes.at("CFace")); }; }),
       "legacy backref to class: slot 50 holds the class record of CFace"},
      {"unknown class slot",
       with([](Recipe& s) { s.extra_definition = [](auto& w) { w.class_ref(3); }; }),
       "unknown legacy class slot 3: no class record was read there"},
      {"dib past the end", big_dib(file_size), "legacy archive truncated at offset 0x12f"},
      {"dib longer than the file", big_dib(file_size + 1), "implausible dib length"},
      {"text leader with an endless path", with([](Recipe& s) {
         // The fields in front of the path are null or zero, so the reader gets as far as the step
         // count. 5000 is above the 1000 allowed, and no steps need to be written.
         s.extra_definition = [](auto& w) {
           w.begin("CText");
           w.preamble();
           w.draw();
           w.null();
           w.zeros(16 + 32);
           w.null();
           w.null();
           w.u32(5000);
         };
       }),
       "dimension end: a path of 5000 steps, at most 1000 expected"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_cause(c.file), c.cause) << c.name;
  }
}

TEST(LegacyWalk, SchemaZipAfterTheModelMustBeWhole) {
  // The zip is reduced to what the check looks at: a local file header signature in front and an
  // end record behind. 8 + 22 bytes give the 30 named in the messages.
  const Bytes local{'P', 'K', 3, 4, 20, 0, 0, 0};
  Bytes end{'P', 'K', 5, 6};
  // An end record without a comment is 22 bytes long. Zero filling leaves its counts and its
  // comment length at 0.
  end.resize(22, 0);
  Bytes commented = end;
  // Byte 20 is the low byte of the end record's comment length. Setting it to 3 announces the
  // three characters appended next, so the record still ends where the file does.
  commented[20] = 3;
  for (std::uint8_t c : {'a', 'b', 'c'}) commented.push_back(c);
  struct Case {
    std::string name;
    Bytes zip;
    std::optional<std::size_t> cut;  // bytes dropped from the end of the file
    std::string cause;               // "" when the file converts
  } cases[] = {
      {"whole", testing_support::cat({local, end}), std::nullopt, ""},
      {"whole, with a comment", testing_support::cat({local, commented}), std::nullopt, ""},
      {"cut inside", testing_support::cat({local, end}), 5,
       "schema zip of 30 bytes at 0x"},
      {"no end record", testing_support::cat({local, Bytes(22, 0)}), std::nullopt,
       "expected a whole zip of 30 bytes after the schema record at 0x"},
      {"not a zip", testing_support::cat({Bytes(8, 0), end}), std::nullopt,
       "expected a whole zip of 30 bytes after the schema record at 0x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recipe s;
    s.schema_zip = c.zip;
    Bytes file = build(s).file;
    if (c.cut) file.resize(file.size() - *c.cut);
    std::string cause = failure_cause(file);
    // The messages go on with an offset, so only their start is compared. For the cases that
    // should convert this comparison is empty and proves nothing, which is why the next line
    // checks emptiness separately.
    EXPECT_EQ(cause.substr(0, c.cause.size()), c.cause);
    EXPECT_EQ(cause.empty(), c.cause.empty()) << cause;
  }
}

TEST(LegacyWalk, LooseFacesFollowTheirOwnLayer) {
  // A top-level face on a layer other than the default one is placed as a group on that layer,
  // so that hiding the layer hides it.
  struct Case {
    std::string name;
    std::optional<std::size_t> layer;
    bool grouped;
  } cases[] = {
      {"no layer", std::nullopt, false},
      {"the default layer", 1, false},
      {"a layer of its own", 0, true},
  };
  // In the default recipe index 0 is Walls and index 1 is Layer0, so only the first moves the face
  // into a group.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recipe s;
    s.root_face_layer = c.layer;
    Model m = build(s);
    RawParsed r = parse_legacy(m.file, {});
    // The face must appear once: either it stays among the root faces beside two instances, or it
    // leaves them and becomes a third instance.
    EXPECT_EQ(r.root.faces.size(), c.grouped ? 0u : 1u);
    ASSERT_EQ(r.root.instances.size(), c.grouped ? 3u : 2u);
    if (!c.grouped) continue;
    const RawInstance& group = r.root.instances.front();
    EXPECT_EQ(group.name, "Walls");
    EXPECT_EQ(group.layer_id, m.walls);
    ASSERT_TRUE(group.definition_id);
    // Ids made up for groups are negative, so they cannot collide with slots, which are counted
    // upwards from the base.
    EXPECT_LT(*group.definition_id, 0);  // apart from the file's own slots
    const RawDefinition& def = r.definitions.at(*group.definition_id);
    EXPECT_EQ(def.geometry.faces.size(), 1u);
    EXPECT_EQ(def.geometry.positions.size(), 3u);
  }
}

TEST(LegacyWalk, ModelIsReadWholeOrRefused) {
  auto with = [](std::function<void(Recipe&)> change) {
    Recipe s;
    change(s);
    return build(s).file;
  };
  struct Case {
    std::string name;
    Bytes file;
    std::string cause;
  } cases[] = {
      {"root list counts one entity more than written",
       with([](Recipe& s) { s.root_count = 4; }),
       "expected the location name after the model's entities, found bytes 00 d8 06 03"},
      {"root list counts one entity less than written",
       with([](Recipe& s) { s.root_count = 2; }),
       "legacy backref to unknown slot 18755: nothing was read there"},
      {"root entity of a class without a reader", with([](Recipe& s) {
         s.root_count = 4;
         s.after_entities = [](auto& w) { w.begin("CFoo"); };
       }),
       "no legacy reader for CFoo"},
      {"root entity referring to no object", with([](Recipe& s) {
         s.root_count = 4;
         s.after_entities = [](auto& w) { w.u16(0x0500); };
       }),
       "legacy backref to unknown slot 1280: nothing was read there"},
      {"relationship of another class", with([](Recipe& s) {
         s.after_entities = [](auto& w) {
           w.u32(1);
           w.vertex({0, 0, 0});
         };
       }),
       "expected CRelationship, read CVertex"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_cause(c.file), c.cause) << c.name;
  }

  // Cut anywhere before the location's name, the file is refused, never read in part.
  Model m = build({});
  const std::size_t model_start = testing_support::legacy_file(17, {}).size();
  for (std::size_t n = model_start; n < model_start + m.tail_end; ++n) {
    Bytes cut(m.file.begin(), m.file.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_NE(failure_cause(cut), "") << "cut at " << n;
  }
  EXPECT_EQ(failure_cause(m.file), "");
}

// Between the top-level entities and the location's name: the active section plane, a
// reference to one of the entities, then the shadow info, an entity whose preamble may hold
// dictionaries (one more byte from version 17 on). Whatever the variant, every cut before the
// name is refused.
TEST(LegacyWalk, ModelTailVariantsBeforeTheLocation) {
  using testing_support::ModelTail;
  struct Case {
    std::string name;
    int version;
    bool plane;  // a section plane among the entities, named active
    bool long_reference;
    bool dictionary;
  };
  const Case cases[] = {
      {"active section plane", 17, true, false, false},
      {"active section plane in the long form", 17, true, true, false},
      {"shadow info with a dictionary", 17, false, false, true},
      {"shadow info with a dictionary, no flag byte", 16, false, false, true},
      {"both", 16, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recipe s;
    s.version = c.version;
    std::uint32_t plane = 0;
    if (c.plane) {
      s.root_count = 4;
      s.after_entities = [&](LegacyArchiveWriter& w) { plane = w.section_plane("Cut"); };
    }
    s.tail = [&](LegacyArchiveWriter& w) {
      ModelTail tail;
      if (c.plane) tail.active_section_plane = plane;
      tail.long_reference = c.long_reference;
      if (c.dictionary) {
        tail.shadow_attributes = [&w] {
          w.dictionary("solar", [&w] {
            w.string("hour");
            w.u8(4);
            w.u32(13);
          });
        };
      }
      model_tail(w, tail);
    };
    Model m = build(s);
    const std::string cause = failure_cause(m.file);
    EXPECT_EQ(cause, "");
    if (!cause.empty()) continue;
    RawParsed r = parse_legacy(m.file, {});
    EXPECT_EQ(r.root.section_planes.size(), c.plane ? 1u : 0u);
    const std::size_t model_start = testing_support::legacy_file(c.version, {}).size();
    for (std::size_t n = m.tail_end - 24; n < m.tail_end; ++n) {
      Bytes cut(m.file.begin(), m.file.begin() + static_cast<std::ptrdiff_t>(model_start + n));
      EXPECT_NE(failure_cause(cut), "") << "cut at " << n;
    }
  }

  // What the tail names must be what the format puts there.
  auto refused = [](std::function<void(LegacyArchiveWriter&)> tail) {
    Recipe s;
    s.tail = tail;
    return failure_cause(build(s).file);
  };
  EXPECT_EQ(refused([](LegacyArchiveWriter& w) {
              w.u32(0);
              w.back(w.next_slot - 1);  // the last entity read: an image
              w.preamble();
              w.u32(0x5A0306D8);
              w.u8(0);
              w.string("Boulder (CO)");
            }),
            "expected CSectionPlane, read CImage");
  const std::string new_object = refused([](LegacyArchiveWriter& w) {
    w.u32(0);
    w.null();
    w.vertex({0, 0, 0});  // a new object where the shadow info's container may be
    w.u32(0x5A0306D8);
    w.u8(0);
    w.string("Boulder (CO)");
  });
  EXPECT_TRUE(new_object.starts_with("expected the location name after the model's entities"))
      << new_object;
}

TEST(LegacyWalk, TruncatedAndCorruptedFilesNeverCrash) {
  Recipe s;
  s.pages = true;
  Model m = build(s);
  std::size_t model_start = testing_support::skp_header("{17.0.100}").size();
  // Both outcomes are fine: a damaged byte may still leave a readable model. What may not happen
  // is another exception type, or an offset that lies beyond the end of the file.
  auto parse_or_wrapped_failure = [](const Bytes& file) {
    try {
      parse_legacy(file, {});
    } catch (const SkpParseError& e) {
      EXPECT_TRUE(std::string_view(e.what()).starts_with(kWalkFailed)) << e.what();
      if (e.offset) {
        EXPECT_LE(*e.offset, file.size());
      }
    }
  };
  for (std::size_t n = model_start; n < m.file.size(); ++n) {
    parse_or_wrapped_failure(Bytes(m.file.begin(), m.file.begin() + static_cast<std::ptrdiff_t>(n)));
  }
  // Each round starts from a fresh copy, so a single byte differs from the good file. The four
  // values are the lowest and highest byte and the two on either side of the top bit.
  for (std::size_t k = model_start; k < m.file.size(); ++k) {
    for (std::uint8_t b : {0x00, 0x7F, 0x80, 0xFF}) {
      Bytes copy = m.file;
      copy[k] = b;
      parse_or_wrapped_failure(copy);
    }
  }
}

TEST(LegacyWalk, FailuresNameTheirOffsetAndClass) {
  // Each case damages one spot of the model section and marks a position there; the failure is
  // expected a known distance from the mark, inside the innermost object being read.
  struct Case {
    std::string name;
    // The hook only installs writers, and mark is set later, while build() runs. The variable it
    // refers to must therefore live until build() has returned.
    std::function<void(Recipe&, std::size_t& mark)> damage;
    std::uint64_t failed_after_mark;
    std::string class_name;            // "" when no object was being read
    std::optional<std::uint64_t> cut;  // the file ends this far after the mark
  };
  // Wraps a writer so that its bytes become the second entity of Box. The writer is copied into
  // the hook, but mark is captured by reference because its value is needed outside.
  auto in_definition = [](auto write) {
    return [=](Recipe& s, std::size_t& mark) {
      s.extra_definition = [=, &mark](LegacyArchiveWriter& w) { write(w, mark); };
    };
  };
  const std::vector<Case> cases = {
      {"layer count, outside any object",
       [](Recipe& s, std::size_t& mark) {
         // Repeats the fields build() puts between materials and layers, so the bad number is read
         // as the layer count. The failure lies behind it: 4 + 1 + 4 = 9 bytes after the mark.
         s.extra_material = [&mark](LegacyArchiveWriter& w) {
           mark = w.bytes.size();
           w.u32(0);
           w.u8(0);
           w.u32(100001);
         };
       },
       9, ""},
      {"loop count of a face", in_definition([](LegacyArchiveWriter& w, std::size_t& mark) {
         w.begin("CFace");
         w.preamble();
         w.draw();
         w.doubles({0, 0, 1, 0});
         w.u32(10001);
         mark = w.bytes.size();
       }),
       0, "CFace"},
      {"class without a reader", in_definition([](LegacyArchiveWriter& w, std::size_t& mark) {
         w.begin("CFoo");
         mark = w.bytes.size();
       }),
       0, "CFoo"},
      {"back-reference to a class, between objects",
       in_definition([](LegacyArchiveWriter& w, std::size_t& mark) {
         // The failure is reported behind the two-byte reference. No new object has begun there,
         // so the definition around it is the one named.
         mark = w.bytes.size();
         w.back(w.classes.at("CFace"));
       }),
       2, "CComponentDefinition"},
      {"edge use outside its loop rewinds to the parent",
       in_definition([](LegacyArchiveWriter& w, std::size_t& mark) {
         w.begin("CEdgeUse");
         w.preamble();
         w.null();
         w.u8(0);
         // The mark is in front of the parent reference. The reader has to consume that reference
         // before it can object, but the reported offset goes back to where it starts, hence a
         // distance of 0.
         mark = w.bytes.size();
         w.null();
       }),
       0, "CEdgeUse"},
      {"file cut inside a vertex of an edge",
       in_definition([](LegacyArchiveWriter& w, std::size_t& mark) {
         w.begin("CEdge");
         w.preamble();
         w.draw();
         w.vertex({1, 2, 3});
         // Three doubles take 24 bytes, so this is where the first begins. Cutting 12 bytes later
         // leaves one whole double and half of the next. The failure is reported at the start of
         // the incomplete one, 8 bytes after the mark.
         mark = w.bytes.size() - 24;  // the vertex's three doubles
       }),
       8, "CVertex", 12},
      {"last of several slot bases",
       [](Recipe& s, std::size_t& mark) {
         // The first candidate fails elsewhere; the second one reaches the unknown class.
         s.material_count = 1;
         s.anchor_on_second_layer = true;
         s.extra_definition = [&mark](LegacyArchiveWriter& w) {
           w.begin("CFoo");
           mark = w.bytes.size();
         };
       },
       0, "CFoo"},
  };
  const std::size_t model_start = testing_support::legacy_file(17, {}).size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recipe s;
    std::size_t mark = 0;
    c.damage(s, mark);
    Bytes file = build(s).file;
    // This has to wait until build() has run, because mark has no useful value before that.
    if (c.cut) file.resize(model_start + mark + *c.cut);
    std::uint64_t offset = model_start + mark + c.failed_after_mark;
    std::string context = " | stage=legacy_walk";
    // The class part is left out altogether, not printed empty, when no object was being read.
    if (!c.class_name.empty()) context += " | class=" + c.class_name;
    context += " | offset=" + testing_support::offset_text(offset);
    try {
      parse_legacy(file, {});
      ADD_FAILURE() << "parsed";
    } catch (const SkpParseError& e) {
      // The reason comes first, then where it happened.
      std::string reason;
      try {
        if (e.cause) std::rethrow_exception(e.cause);
      } catch (const std::exception& cause) {
        reason = cause.what();
      }
      // The full text is compared, so the order of the parts counts: prefix, reason, stage, class,
      // offset.
      EXPECT_EQ(e.what(), std::string(kWalkFailed) + reason + context);
      EXPECT_EQ(e.offset, offset);
      EXPECT_EQ(e.class_name.value_or(""), c.class_name);
      EXPECT_TRUE(e.cause);
    }
  }
}

// The model's name and description sit in the archive's first container, its dictionaries in
// its own preamble before the model section; definitions and instances carry theirs in their
// preambles, and a definition its description after its name.
TEST(LegacyWalk, DictionariesNamesAndDescriptions) {
  using K = AttributeKind;
  // The byte after the key tells how the value is stored. In this test 10 comes back as Text, 7 as
  // Boolean, 6 as Real and 4 as Integer.
  auto text = [](LegacyArchiveWriter& w, std::string_view key, std::string_view value) {
    w.string(key);
    w.u8(10);
    w.string(value);
  };
  auto flag = [](LegacyArchiveWriter& w, std::string_view key, std::uint8_t value) {
    w.string(key);
    w.u8(7);
    w.u8(value);
  };
  for (int version : {8, 16, 17, 20}) {
    SCOPED_TRACE(version);
    Recipe s;
    s.version = version;
    s.first_container = [&](LegacyArchiveWriter& w) {
      // Name and Description become fields of the result. This dictionary is not expected among
      // the model's own dictionaries, which come from model_attributes alone.
      w.dictionary("ModelProperties", [&] {
        text(w, "Description", "Two floors");
        flag(w, "IsClassified", 1);
        text(w, "Name", "Villa");
      });
    };
    s.model_attributes = [&](LegacyArchiveWriter& w) {
      w.dictionary("GeoReference", [&] {
        w.string("Latitude");
        w.u8(6);
        // Values are kept as text, and reals get six decimals: 40.5 turns into "40.500000".
        w.f64(40.5);
        flag(w, "UsesGeoReferencing", 0);
      });
      w.dictionary("temp", [&] {
        w.string("temp");
        w.u8(4);
        w.u32(0);
      });
    };
    s.definition_attributes = [&](LegacyArchiveWriter& w) {
      w.dictionary("dynamic_attributes", [&] { text(w, "_name", "Box"); });
      w.dictionary("AppliedSchemaTypes", [&] { text(w, "IFC 2x3", "IfcWall"); });
    };
    s.definition_description = "A box";
    s.instance_attributes = [&](LegacyArchiveWriter& w) {
      w.dictionary("dynamic_attributes", [&] { flag(w, "hidden", 1); });
      // This dictionary has no entries and must not show up in the instance's result.
      // dynamic_attributes is left out there as well, because it is returned by a function of its
      // own.
      w.dictionary("SU_InstanceSet");
      w.dictionary("custom", [&] { text(w, "k", "v"); });
    };
    Model m = build(s);
    std::vector<std::string> warnings;
    ParseOptions options;
    options.on_log = [&](LogLevel level, std::string_view line) {
      if (level == LogLevel::warning) warnings.emplace_back(line);
    };
    RawParsed r = parse_legacy(m.file, options);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(r.model_name, "Villa");
    EXPECT_EQ(r.model_description, "Two floors");
    EXPECT_EQ(r.model_attribute_dictionaries,
              (AttributeDictionaries{
                  {"GeoReference",
                   {{"Latitude", {K::Real, "40.500000"}}, {"UsesGeoReferencing", {K::Boolean, "0"}}}},
                  {"temp", {{"temp", {K::Integer, "0"}}}}}));
    const RawDefinition& box = r.definitions.at(m.box);
    EXPECT_EQ(box.description, "A box");
    EXPECT_EQ(box.attribute_dictionaries,
              (AttributeDictionaries{{"AppliedSchemaTypes", {{"IFC 2x3", {K::Text, "IfcWall"}}}},
                                     {"dynamic_attributes", {{"_name", {K::Text, "Box"}}}}}));
    const RawInstance& inst = r.root.instances.at(0);
    EXPECT_EQ(dynamic_attributes(inst), (AttributeDictionary{{"hidden", {K::Boolean, "1"}}}));
    EXPECT_EQ(attribute_dictionaries(inst),
              (AttributeDictionaries{{"custom", {{"k", {K::Text, "v"}}}}}));
  }
}

// Nothing is taken from a container that does not end where the model's preamble must, and a
// model without them converts as before.
TEST(LegacyWalk, ModelDictionariesOnlyWhereThePreambleEnds) {
  Recipe s;
  s.model_attributes = [](LegacyArchiveWriter& w) { w.dictionary("GeoReference"); };
  s.model_block = Bytes(8, 0);  // one byte short for a writer with the flag byte
  RawParsed r = parse_legacy(build(s).file, {});
  EXPECT_TRUE(r.model_attribute_dictionaries.empty());
  EXPECT_EQ(r.definitions.size(), 1u);

  // Going back to the default block restores the 9 bytes that version 17 expects. The same
  // dictionary must then be found, this time with a layer record between the block and the
  // material count.
  s.model_block.reset();
  s.current_layer = true;
  RawParsed leading = parse_legacy(build(s).file, {});
  EXPECT_EQ(leading.model_attribute_dictionaries.count("GeoReference"), 1u);
}

TEST(LegacyModelExtras, PreambleEndBeforeTheSection) {
  // Eight bytes of preamble, the block, two null objects and a material count of 3.
  const Bytes plain = testing_support::cat(
      {Bytes(8, 0xAB), Bytes(8, 0), Bytes{0, 0, 0, 0}, testing_support::u32(3)});
  // The search counts back from the section at 24: 4 for the count, 4 for two null objects and 8
  // for the block leave 8, or 7 with the extra byte. With a leading layer the section begins right
  // behind the block, so only the block is taken off: 24 - 8 = 16.
  const struct {
    const char* what;
    std::int32_t version;
    bool leading_layer;
    std::uint32_t count;
    std::optional<std::uint64_t> end;
  } cases[] = {
      {"plain", 16, false, 3, 8},
      {"with the flag byte's extra byte", 17, false, 3, 7},
      {"another count", 16, false, 4, std::nullopt},
      {"current layer at the section", 16, true, 3, 16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(legacy::model_preamble_end(quorvel::ByteView(plain), c.version, plain.size(),
                                         c.leading_layer, c.count),
              c.end)
        << c.what;
  }
  Bytes objects = plain;
  // Bytes 16 to 19 hold the two null objects. Changing the second one makes the first word 0x8000,
  // so the pattern in front of the count no longer holds and no end may be returned.
  objects[17] = 0x80;  // not a null object before the count
  EXPECT_EQ(legacy::model_preamble_end(quorvel::ByteView(objects), 16, objects.size(), false, 3),
            std::nullopt);
  // A section at 6 leaves no room for the 16 bytes to count back over, so the answer has to be
  // empty instead of an offset that wrapped around.
  EXPECT_EQ(legacy::model_preamble_end(quorvel::ByteView(plain), 16, 6, false, 3), std::nullopt);
}

// An instance the author hid, or one on a hidden layer, keeps its place in the model; the scene
// draws nothing of it.
TEST(LegacyWalk, HiddenInstancesAreFlagged) {
  struct Case {
    std::uint8_t hidden_byte;
    bool walls_hidden;  // box1's layer, hidden as the fixture writes it
  };
  for (const Case c : {Case{0, false}, Case{1, false}, Case{0, true}}) {
    SCOPED_TRACE(std::to_string(c.hidden_byte) + (c.walls_hidden ? ", on a hidden layer" : ""));
    Recipe s;
    s.instance_hidden = c.hidden_byte;
    Model m = build(s);
    RawParsed r = parse_legacy(m.file, {});
    const auto box = std::find_if(r.root.instances.begin(), r.root.instances.end(),
                                  [](const RawInstance& i) { return i.name == "box1"; });
    ASSERT_NE(box, r.root.instances.end());
    EXPECT_EQ(box->draw_flag, c.hidden_byte != 0);
    ASSERT_TRUE(r.layer_hidden.at("Walls"));
    r.layer_hidden["Walls"] = c.walls_hidden;
    const InstancedScene scene = build_instanced_scene_raw(std::move(r), {});
    const auto node = std::find_if(scene.root.children.begin(), scene.root.children.end(),
                                   [](const InstancedNode& n) { return n.name == "box1"; });
    ASSERT_NE(node, scene.root.children.end());
    const bool hidden = c.hidden_byte != 0 || c.walls_hidden;
    EXPECT_EQ(node->hidden, hidden);
    EXPECT_EQ(node->mesh == kNoIndex, hidden);
  }
}
