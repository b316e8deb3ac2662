/*
 * Checks how a SkpModel, with or without a Scene, is turned into JSON. Three tests build the value
 * with to_json, print it with to_json_string and read it back with parse_json, so member order,
 * types and numbers can be checked without depending on layout; where spelling matters, the raw
 * text is searched as well. sample_model and sample_scene supply inputs whose map entries are
 * added out of order. The last test goes through export_json and compares the file's bytes with
 * the text produced in memory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvel/export/model_json.hpp"
#include "support/corpus.hpp"
#include "support/json_reader.hpp"
#include "support/skp_fixture.hpp"

using namespace quorvel;
using testing_support::Json;
using testing_support::parse_json;

namespace {

// Definition 10 goes in before 2, so insertion order and text order would both give 10, 2. Numeric
// order alone gives the 2, 10 that the key check expects.
SkpModel sample_model() {
  SkpModel model;
  model.version = "{22.0.1}";
  Definition d10;
  d10.id = 10;
  d10.guid = "G10";
  d10.name = "Ten \"quoted\"\ttab";
  d10.vertices = {{1, {1, 1.0, 0.1, 1e300}}, {2, {2, 0, 0, 0}}};
  d10.edges = {{3, {3, 1, 2}}};
  Face face;
  face.id = 4;
  // One loop that runs along edge 3 and back again, so the two entries differ in orientation alone
  // and a lost sign would show.
  face.loops = {{{3, 1}, {3, -1}}};
  face.normal = Point3{0, 0, 1};
  d10.faces = {{4, face}};
  Instance with_ref;
  with_ref.name = "a";
  with_ref.definition_id = 2;
  with_ref.guid = "GA";
  // Three entries are enough here: the exporter writes as many matrix numbers as the transform
  // holds, and the test counts three.
  with_ref.transform = {1, 2, 3};
  // definition_id stays unset, which must come out as a null ref_idx rather than as a missing
  // member or a number.
  Instance without_ref;
  without_ref.name = "b";
  d10.instances = {with_ref, without_ref};
  model.definitions.emplace(10, d10);
  Definition d2;
  d2.id = 2;
  d2.name = "Two";
  model.definitions.emplace(2, d2);
  model.root_definition.guid = "ROOT";
  model.root_definition.name = "ROOT_MODEL";
  model.layers.push_back({"Layer0", {136, 136, 136}, false});
  model.layers.push_back({"Hidden", {1, 2, 3}, true});
  model.materials.push_back({"Red", {255, 0, 0, 128}, 0.5, 7, std::nullopt, false, 0});
  return model;
}

// One root with one child, plus two mesh entries. The child leaves its own children empty, which
// covers the end of the recursion through the hierarchy.
Scene sample_scene() {
  Scene scene;
  scene.root.name = "ROOT";
  scene.root.definition_name = "ROOT_MODEL";
  scene.root.layer = "Layer0";
  InstanceNode child;
  child.name = "Leg";
  child.definition_name = "LegDef";
  child.layer = "Layer0";
  child.position_mm = {25.4, 0, -1};
  // Added as z, then a; the export is expected to list a first.
  child.dynamic_attributes = {{"z", "1"}, {"a", "2"}};
  child.attribute_dictionaries = {{"d", {{"k", "v"}}}};
  scene.root.children.push_back(child);
  MeshMetadata meta;
  meta.name = "Leg";
  meta.definition_name = "LegDef";
  meta.layer = "Layer0";
  meta.path = "ROOT / Leg";
  meta.dynamic_attributes = {{"p", "q"}};
  // Both entries carry the same metadata, so they can be told apart by key alone. They go in as 1,
  // then 0, to show that the exported index is sorted by key.
  scene.meshes["mesh_1_b"] = meta;
  scene.meshes["mesh_0_a"] = meta;
  return scene;
}

}  // namespace

TEST(ModelJson, DocumentMembersAndKindsWithoutScene) {
  // Without a scene the mesh members are still present but hold neutral values: a count of 0, an
  // empty object for mesh_index and null for scene_hierarchy.
  SkpModel model = sample_model();
  Json doc = parse_json(to_json_string(to_json(model, nullptr), 2));
  // The comparison is between vectors, so the order of the members is checked along with their
  // names. sample_model leaves units unset, and the member is then left out instead of being
  // written as null.
  EXPECT_EQ(doc.keys(), (std::vector<std::string>{
                            "format_version", "sketchup_version", "total_definitions",
                            "total_layers", "total_meshes", "root", "definitions", "layers",
                            "materials", "mesh_index", "scene_hierarchy"}));  // no "units"
  EXPECT_EQ(doc["format_version"].string, "1.0");
  EXPECT_EQ(doc["sketchup_version"].string, "{22.0.1}");
  // The type is checked apart from the value, so a count written as a real number would fail even
  // if it were equal to 2.
  EXPECT_EQ(doc["total_definitions"].type, Json::Type::integer);
  EXPECT_EQ(doc["total_definitions"].integer, 2);
  EXPECT_EQ(doc["total_layers"].integer, 2);
  EXPECT_EQ(doc["total_meshes"].type, Json::Type::integer);
  EXPECT_EQ(doc["total_meshes"].integer, 0);
  EXPECT_TRUE(doc["mesh_index"].members.empty());
  EXPECT_EQ(doc["mesh_index"].type, Json::Type::object);
  EXPECT_EQ(doc["scene_hierarchy"].type, Json::Type::null);
  EXPECT_EQ(doc["root"]["guid"].string, "ROOT");
  EXPECT_EQ(doc["root"]["id"].integer, 0);

  // Keys in numeric id order, not text order.
  EXPECT_EQ(doc["definitions"].keys(), (std::vector<std::string>{"2", "10"}));
  const Json& d = doc["definitions"]["10"];
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"id", "guid", "name", "vertex_count",
                                                "edge_count", "face_count", "vertices", "edges",
                                                "faces", "instances"}));
  EXPECT_EQ(d["name"].string, "Ten \"quoted\"\ttab");
  EXPECT_EQ(d["vertex_count"].integer, 2);
  EXPECT_EQ(d["edge_count"].integer, 1);
  EXPECT_EQ(d["face_count"].integer, 1);
  const Json& v = d["vertices"].items.at(0);
  EXPECT_EQ(v.keys(), (std::vector<std::string>{"id", "x", "y", "z"}));
  EXPECT_EQ(v["id"].type, Json::Type::integer);
  // A double of 1.0 is printed as 1, without a fraction, so the coordinates are compared through
  // number and their JSON type is left unchecked.
  EXPECT_EQ(v["x"].number, 1.0);
  EXPECT_EQ(v["y"].number, 0.1);
  EXPECT_EQ(v["z"].number, 1e300);
  const Json& e = d["edges"].items.at(0);
  EXPECT_EQ(e.keys(), (std::vector<std::string>{"id", "v1_id", "v2_id"}));
  EXPECT_EQ(e["v2_id"].integer, 2);
  const Json& f = d["faces"].items.at(0);
  EXPECT_EQ(f.keys(), (std::vector<std::string>{"id", "loops", "normal"}));
  EXPECT_EQ(f["loops"].items.at(0).items.at(1)["orientation"].integer, -1);
  EXPECT_EQ(f["loops"].items.at(0).items.at(1).keys(),
            (std::vector<std::string>{"edge_id", "orientation"}));
  EXPECT_EQ(f["normal"].items.size(), 3u);
  const Json& i0 = d["instances"].items.at(0);
  EXPECT_EQ(i0.keys(), (std::vector<std::string>{"name", "ref_idx", "guid", "matrix"}));
  EXPECT_EQ(i0["ref_idx"].integer, 2);
  EXPECT_EQ(i0["matrix"].items.size(), 3u);
  EXPECT_EQ(d["instances"].items.at(1)["ref_idx"].type, Json::Type::null);

  const Json& hidden = doc["layers"].items.at(1);
  EXPECT_EQ(hidden.keys(), (std::vector<std::string>{"name", "color", "hidden"}));
  EXPECT_EQ(hidden["color"].keys(), (std::vector<std::string>{"r", "g", "b"}));
  EXPECT_EQ(hidden["color"]["b"].integer, 3);
  EXPECT_TRUE(hidden["hidden"].boolean);
  const Json& m = doc["materials"].items.at(0);
  // The material in sample_model also sets values after the transparency; none of them may appear
  // as a member here.
  EXPECT_EQ(m.keys(), (std::vector<std::string>{"name", "color", "transparency"}));
  EXPECT_EQ(m["color"].keys(), (std::vector<std::string>{"r", "g", "b", "a"}));
  EXPECT_EQ(m["color"]["a"].integer, 128);
  EXPECT_EQ(m["transparency"].number, 0.5);
}

TEST(ModelJson, NumbersUseSeventeenDigitsAndNonFiniteBecomesNull) {
  SkpModel model;
  Definition d;
  // x is finite while y is NaN and z is infinite. JSON has no spelling for the last two, so null
  // must take their place and keep the document parseable.
  d.vertices = {{1, {1, 0.1, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}}};
  model.definitions.emplace(1, d);
  model.units = "mm";
  // Indent 0 gives compact text, which lets the searches below match neighbouring members with no
  // spaces or line breaks between them.
  std::string text = to_json_string(to_json(model, nullptr), 0);
  EXPECT_NE(text.find("\"x\":0.10000000000000001,\"y\":null,\"z\":null"), std::string::npos);
  // Once units is set, its member stands directly before total_definitions. The search covers both
  // members in one string to fix that position.
  EXPECT_NE(text.find("\"units\":\"mm\",\"total_definitions\":1"), std::string::npos);
  Json doc = parse_json(text);
  EXPECT_EQ(doc["definitions"]["1"]["vertices"].items.at(0)["y"].type, Json::Type::null);
}

TEST(ModelJson, SceneMeshesAndHierarchy) {
  SkpModel model = sample_model();
  Scene scene = sample_scene();
  Json doc = parse_json(to_json_string(to_json(model, &scene), 1));
  EXPECT_EQ(doc["total_meshes"].integer, 2);
  EXPECT_EQ(doc["mesh_index"].keys(), (std::vector<std::string>{"mesh_0_a", "mesh_1_b"}));
  const Json& mesh = doc["mesh_index"]["mesh_0_a"];
  // Meshes and hierarchy nodes share their first six members. A mesh then ends with path, and a
  // node ends with children.
  EXPECT_EQ(mesh.keys(), (std::vector<std::string>{"name", "definition_name", "layer",
                                                   "position_mm", "properties",
                                                   "attribute_dictionaries", "path"}));
  EXPECT_EQ(mesh["path"].string, "ROOT / Leg");
  EXPECT_EQ(mesh["properties"]["p"].string, "q");
  const Json& root = doc["scene_hierarchy"];
  EXPECT_EQ(root.keys(), (std::vector<std::string>{"name", "definition_name", "layer",
                                                   "position_mm", "properties",
                                                   "attribute_dictionaries", "children"}));
  EXPECT_EQ(root["name"].string, "ROOT");
  const Json& leg = root["children"].items.at(0);
  EXPECT_EQ(leg["properties"].keys(), (std::vector<std::string>{"a", "z"}));
  EXPECT_EQ(leg["attribute_dictionaries"]["d"]["k"].string, "v");
  EXPECT_EQ(leg["position_mm"].items.at(0).number, 25.4);
  EXPECT_TRUE(leg["children"].items.empty());
}

TEST(ModelJson, ExportWritesTextAndReportsFailures) {
  testing_support::TempDir dir;
  SkpModel model = sample_model();
  auto file = dir / "model.json";
  export_json(model, file, nullptr, 0);
  auto bytes = testing_support::read_file(file);
  std::string text(bytes.begin(), bytes.end());
  // The file must equal the in-memory text byte for byte, so export_json may add neither a byte
  // order mark nor a trailing line feed.
  EXPECT_EQ(text, to_json_string(to_json(model, nullptr), 0));
  EXPECT_EQ(text.find('\n'), std::string::npos);  // compact: one line, no line feed added

  export_json(model, file, nullptr, 2);  // truncates
  bytes = testing_support::read_file(file);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), to_json_string(to_json(model, nullptr), 2));

  // The parent directory does not exist and export_json is not expected to create it. The message
  // must end with the path, so the caller can tell which output failed.
  auto bad = dir / "missing" / "x.json";
  try {
    export_json(model, bad, nullptr, 2);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "failed to open output path for JSON export: " + bad.string());
  }
  // On Linux this device opens normally but refuses written data as if the disk were full. It
  // reaches the failure after a successful open, which the missing directory cannot. Systems
  // without the device skip the check.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_THROW(export_json(model, "/dev/full", nullptr, 2), std::runtime_error);
  }
}
