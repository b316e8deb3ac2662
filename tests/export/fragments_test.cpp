#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <numeric>
#include <set>

#include "quorvel/export/compress.hpp"
#include "quorvel/export/fragments_file.hpp"
#include "quorvel/export/fragments_generated.h"
#include "quorvel/export/fragments_properties.hpp"
#include "quorvel/export/fragments_writer.hpp"
#include "quorvel/export/ifc_guid.hpp"
#include "support/fragments_scenes.hpp"
#include "support/skp_fixture.hpp"

using namespace quorvel;
using namespace testing_support;
namespace fb = quorvel::fragments_fb;

namespace {

// A verified uncompressed document.
struct Document {
  std::vector<std::uint8_t> bytes;
  // The accessors point straight into bytes without unpacking, so references taken from them are
  // valid only as long as the Document lives.
  const fb::Model& model() const { return *fb::GetModel(bytes.data()); }
  const fb::Meshes& meshes() const { return *model().meshes(); }
};

// Serialises uncompressed, then runs the verifier over all of the buffer, since the accessors
// themselves do no bounds checks. EXPECT is used because ASSERT cannot return from a function with
// a result.
Document write(const InstancedScene& scene) {
  Document doc{to_fragments(scene, true)};
  flatbuffers::Verifier verifier(doc.bytes.data(), doc.bytes.size());
  EXPECT_TRUE(fb::VerifyModelBuffer(verifier));
  EXPECT_TRUE(fb::ModelBufferHasIdentifier(doc.bytes.data()));
  return doc;
}

// An unknown name throws, so a misspelt scene fails the test instead of testing an empty one.
InstancedScene scene_named(const std::string& name) {
  for (auto& s : interop_scenes()) {
    if (s.name == name) return std::move(s.scene);
  }
  throw std::runtime_error("no scene " + name);
}

// One primitive placed once per transform, each by a named node.
InstancedScene placed(LocalPrimitive primitive, const std::vector<Matrix4>& transforms) {
  InstancedScene scene = empty_scene();
  scene.materials = {material(1, 1, 1, 1, false)};
  scene.meshes.push_back(mesh("mesh_0", {std::move(primitive)}));
  // Nodes are called N0, N1 and so on in transform order; an empty list leaves the mesh in the
  // scene with nothing placed.
  for (std::size_t i = 0; i < transforms.size(); ++i) {
    std::string name = "N";
    name += std::to_string(i);
    scene.root.children.push_back(node(scene, name, "mesh_0", transforms[i]));
  }
  return scene;
}

// Nine different coordinates show which corner and axis a value came from: a 7 can only be the x
// of the third corner.
LocalPrimitive triangle() {
  LocalPrimitive p;
  p.positions = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  p.indices = {0, 1, 2};
  return p;
}

// Whether a field is present in the bytes (a default value is normally left out).
template <typename Table>
bool has_field(const Table& table, flatbuffers::voffset_t field) {
  // Generated tables inherit privately from flatbuffers::Table, so CheckField is reached through a
  // cast. Reading the field would not do, because an absent one reads as its default.
  return reinterpret_cast<const flatbuffers::Table&>(table).CheckField(field);
}

template <typename T>
std::vector<T> values(const flatbuffers::Vector<T>* v) {
  // An absent vector counts as empty here.
  return v ? std::vector<T>(v->begin(), v->end()) : std::vector<T>{};
}

// The vector must be present, unlike in values.
std::vector<std::string> strings(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* v) {
  std::vector<std::string> out;
  for (const auto* s : *v) out.push_back(s->str());
  return out;
}

// size is the room offered and must be at least the inflated length, or zlib reports an error. The
// result is cut to the real length, so a document that is too short does not compare equal.
std::vector<std::uint8_t> inflate(const std::vector<std::uint8_t>& in, std::size_t size) {
  std::vector<std::uint8_t> out(size);
  uLongf length = size;
  EXPECT_EQ(uncompress(out.data(), &length, in.data(), in.size()), Z_OK);
  out.resize(length);
  return out;
}

// Takes the raw memory, padding included, because FlatBuffers stores structs in the buffer exactly
// this way.
template <typename S>
std::vector<std::uint8_t> struct_bytes(const S& s) {
  std::vector<std::uint8_t> b(sizeof(S));
  std::memcpy(b.data(), &s, sizeof(S));
  return b;
}

// Copying avoids reading a T through a pointer that may not be aligned for it.
template <typename T>
T at(const std::vector<std::uint8_t>& b, std::size_t offset) {
  T value;
  std::memcpy(&value, b.data() + offset, sizeof(T));
  return value;
}

}  // namespace

// Structs have no field table in the file, so a changed size, alignment or member order would
// silently shift what a reader sees. These numbers are part of the format.
TEST(FragmentsSchema, StructLayouts) {
  EXPECT_EQ(sizeof(fb::FloatVector), 12u);
  EXPECT_EQ(alignof(fb::FloatVector), 4u);
  EXPECT_EQ(sizeof(fb::DoubleVector), 24u);
  EXPECT_EQ(alignof(fb::DoubleVector), 8u);
  EXPECT_EQ(sizeof(fb::Transform), 48u);
  EXPECT_EQ(alignof(fb::Transform), 8u);
  EXPECT_EQ(sizeof(fb::BoundingBox), 24u);
  EXPECT_EQ(alignof(fb::BoundingBox), 4u);
  EXPECT_EQ(sizeof(fb::Sample), 16u);
  EXPECT_EQ(sizeof(fb::Representation), 32u);
  EXPECT_EQ(alignof(fb::Representation), 4u);
  EXPECT_EQ(sizeof(fb::Material), 6u);
  EXPECT_EQ(alignof(fb::Material), 1u);

  // Three doubles fill bytes 0 to 23, the first direction starts at 24 and the second at 36. Its
  // last float sits at 44, which ends the struct at 48.
  const auto t = struct_bytes(fb::Transform(fb::DoubleVector(1, 2, 3), fb::FloatVector(4, 5, 6), fb::FloatVector(7, 8, 9)));
  EXPECT_EQ(at<double>(t, 0), 1);
  EXPECT_EQ(at<double>(t, 16), 3);
  EXPECT_EQ(at<float>(t, 24), 4);
  EXPECT_EQ(at<float>(t, 36), 7);
  EXPECT_EQ(at<float>(t, 44), 9);

  const fb::BoundingBox box(fb::FloatVector(1, 2, 3), fb::FloatVector(4, 5, 6));
  EXPECT_EQ(at<float>(struct_bytes(box), 12), 4);

  const auto s = struct_bytes(fb::Sample(1, 2, 3, 4));
  for (std::uint32_t k = 0; k < 4; ++k) EXPECT_EQ(at<std::uint32_t>(s, 4 * k), k + 1);

  // The id takes bytes 0 to 3 and the box 4 to 27. The class is the single byte at 28, and three
  // zero padding bytes bring the size to 32.
  const auto r = struct_bytes(fb::Representation(7, box, fb::RepresentationClass::ShellRepresentation));
  EXPECT_EQ(at<std::uint32_t>(r, 0), 7u);
  EXPECT_EQ(at<float>(r, 4), 1);
  EXPECT_EQ(at<float>(r, 16), 4);
  EXPECT_EQ((std::vector<std::uint8_t>(r.begin() + 28, r.end())), (std::vector<std::uint8_t>{1, 0, 0, 0}));

  EXPECT_EQ(struct_bytes(fb::Material(1, 2, 3, 4, fb::RenderedFaces::Two, fb::Stroke::Default)),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 1, 0}));
}

// Relations by holder, each as written.
std::map<std::uint32_t, std::vector<std::string>> relations_of(const fb::Model& model) {
  std::map<std::uint32_t, std::vector<std::string>> relations;
  EXPECT_EQ(model.relations()->size(), model.relation_items()->size());
  for (flatbuffers::uoffset_t k = 0; k < model.relations()->size(); ++k) {
    relations[static_cast<std::uint32_t>(model.relation_items()->Get(k))] = strings(model.relations()->Get(k)->data());
  }
  return relations;
}

// Even an empty model is a project, with the geometry's units.
TEST(FragmentsWriter, EmptyScene) {
  const Document doc = write(empty_scene());
  const fb::Model& model = doc.model();
  // The project and the units, then the one local transform (id 6); the editing API goes on
  // from 7.
  EXPECT_EQ(values(model.local_ids()), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(values(doc.meshes().local_transform_ids()), (std::vector<std::uint32_t>{6}));
  EXPECT_EQ(model.max_local_id(), 7u);
  EXPECT_EQ(strings(model.categories()),
            (std::vector<std::string>{"IFCPROJECT", "IFCUNITASSIGNMENT", "IFCSIUNIT", "IFCSIUNIT", "IFCSIUNIT"}));
  EXPECT_EQ(values(model.guid_items()), (std::vector<std::uint32_t>{1}));
  // The model's identity as a UUID, the same for the same model.
  const std::string model_guid = model.model_guid()->str();
  EXPECT_EQ(model_guid.size(), 36u);
  EXPECT_EQ(model_guid[14], '8');
  EXPECT_EQ(write(empty_scene()).model().model_guid()->str(), model_guid);
  EXPECT_EQ(model.metadata()->str(),
            R"({"layer_hidden":{"Layer0":false},"layer_colors":{},"generated_name_guids":[],"source":{},)"
            R"("units":{"length":"METRE"}})");
  const std::map<std::uint32_t, std::vector<std::string>> want{
      {1, {R"(["UnitsInContext",2])"}},
      {2, {R"(["Units",3,4,5])"}},
  };
  EXPECT_EQ(relations_of(model), want);
  EXPECT_EQ(strings(model.attributes()->Get(2)->data()),
            (std::vector<std::string>{R"(["UnitType","LENGTHUNIT","IFCLABEL"])", R"(["Name","METRE","IFCLABEL"])"}));

  const fb::Meshes& meshes = doc.meshes();
  EXPECT_EQ(meshes.samples()->size(), 0u);
  EXPECT_EQ(meshes.shells()->size(), 0u);
  EXPECT_EQ(meshes.materials()->size(), 0u);
  EXPECT_EQ(meshes.circle_extrusions()->size(), 0u);
  EXPECT_EQ(meshes.global_transforms()->size(), 0u);
  ASSERT_EQ(meshes.local_transforms()->size(), 1u);
  for (const fb::Transform* t : {meshes.local_transforms()->Get(0), meshes.coordinates()}) {
    EXPECT_EQ(t->position().x(), 0);
    EXPECT_EQ(t->x_direction().x(), 1);
    EXPECT_EQ(t->y_direction().y(), 1);
  }

  // The project's category over the project, which holds nothing.
  const fb::SpatialStructure& root = *model.spatial_structure();
  EXPECT_EQ(root.category()->str(), "IFCPROJECT");
  EXPECT_FALSE(root.local_id().has_value());
  ASSERT_EQ(root.children()->size(), 1u);
  EXPECT_EQ(root.children()->Get(0)->local_id().value(), 1u);
  EXPECT_EQ(root.children()->Get(0)->children()->size(), 0u);

  // The model's own faces are an element of their own under the project.
  InstancedScene with_mesh = placed(triangle(), {});
  with_mesh.root.mesh = 0;
  with_mesh.file_name = "sketch";
  const Document loose = write(with_mesh);
  EXPECT_EQ(strings(loose.model().categories()).at(1), "IFCBUILDINGELEMENTPROXY");
  EXPECT_EQ(values(loose.meshes().mesh_items()), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(strings(loose.model().attributes()->Get(1)->data()),
            (std::vector<std::string>{R"(["Name","Loose geometry","STRING"])", R"(["Layer","Layer0","IFCLABEL"])"}));
  // A model without a name of its own takes its file's.
  EXPECT_EQ(strings(loose.model().attributes()->Get(0)->data()),
            (std::vector<std::string>{R"(["Name","sketch","IFCLABEL"])"}));
  const fb::SpatialStructure& project = *loose.model().spatial_structure()->children()->Get(0);
  ASSERT_EQ(project.children()->size(), 1u);
  EXPECT_EQ(project.children()->Get(0)->category()->str(), "IFCBUILDINGELEMENTPROXY");
  EXPECT_EQ(project.children()->Get(0)->children()->Get(0)->local_id().value(), 2u);
}

TEST(FragmentsWriter, ItemsGuidsNamesAndSpatialTree) {
  const Document doc = write(scene_named("instancing"));
  const fb::Model& model = doc.model();
  // The project, then every placement in tree order: the one naming a missing mesh and the
  // unnamed one without mesh are elements too. Local ids count from 1: the library's item
  // objects lose an item numbered 0.
  const std::vector<std::string> categories = strings(model.categories());
  ASSERT_GE(categories.size(), 9u);
  EXPECT_EQ(categories[0], "IFCPROJECT");
  for (std::size_t k = 1; k < 9; ++k) EXPECT_EQ(categories[k], "IFCBUILDINGELEMENTPROXY");
  std::vector<std::uint32_t> ids(9);
  std::iota(ids.begin(), ids.end(), 1u);
  EXPECT_EQ(std::vector<std::uint32_t>(model.local_ids()->begin(), model.local_ids()->begin() + 9), ids);
  EXPECT_EQ(values(model.guid_items()), ids);
  // The file's own GUID where it names one element, else one derived from the path to it:
  // the two doors reach one instance and get two.
  const std::vector<std::string> guids = strings(model.item_guids());
  EXPECT_EQ(guids[1], ifc_guid(*guid_bytes_of("0123456789ABCDEF0123456789ABCDEF")));
  EXPECT_NE(guids[2], ifc_guid(*guid_bytes_of("FEDCBA9876543210FEDCBA9876543210")));
  EXPECT_EQ(std::set<std::string>(guids.begin(), guids.end()).size(), guids.size());
  for (const std::string& guid : guids) EXPECT_EQ(guid.size(), 22u) << guid;
  EXPECT_EQ(strings(write(scene_named("instancing")).model().item_guids()), guids);
  EXPECT_EQ(model.metadata()->str(),
            R"({"layer_hidden":{"Hidden":true,"Layer0":false},)"
            R"("layer_colors":{"Hidden":[255,128,0],"Layer0":[136,136,136]},"generated_name_guids":[")" +
                guids[7] + R"(",")" + guids[8] + R"("],"source":{},"units":{"length":"METRE"}})");

  EXPECT_EQ(strings(model.attributes()->Get(1)->data()),
            (std::vector<std::string>{R"(["Name","Walls","STRING"])",
                                      R"(["Tag","0123456789ABCDEF0123456789ABCDEF","IFCIDENTIFIER"])",
                                      R"(["Layer","Hidden","IFCLABEL"])"}));
  EXPECT_EQ(strings(model.attributes()->Get(7)->data()),
            (std::vector<std::string>{R"(["Name","Component_7","STRING"])", R"(["Layer","Layer0","IFCLABEL"])"}));
  const auto relations = relations_of(model);
  EXPECT_EQ(relations.at(1), (std::vector<std::string>{R"(["UnitsInContext",10])", R"(["IsDecomposedBy",2,7,8,9])",
                                                       R"(["ContainsElements",2,3,4,5,6,7,8,9])"}));
  EXPECT_EQ(relations.at(2), (std::vector<std::string>{R"(["Decomposes",1])", R"(["ContainedInStructure",1])",
                                                       R"(["IsDecomposedBy",3,4,5,6])"}));
  EXPECT_EQ(relations.at(3), (std::vector<std::string>{R"(["Decomposes",2])", R"(["ContainedInStructure",1])"}));

  // As the IFC importer shapes it: each item's children under a node of their category.
  const fb::SpatialStructure& root = *model.spatial_structure();
  EXPECT_EQ(root.category()->str(), "IFCPROJECT");
  const fb::SpatialStructure& project = *root.children()->Get(0);
  EXPECT_EQ(*project.local_id(), 1u);
  ASSERT_EQ(project.children()->size(), 1u);
  const fb::SpatialStructure& top = *project.children()->Get(0);
  EXPECT_EQ(top.category()->str(), "IFCBUILDINGELEMENTPROXY");
  EXPECT_FALSE(top.local_id().has_value());
  ASSERT_EQ(top.children()->size(), 4u);
  std::vector<std::uint32_t> listed;
  for (const auto* child : *top.children()) listed.push_back(*child->local_id());
  EXPECT_EQ(listed, (std::vector<std::uint32_t>{2, 7, 8, 9}));
  const fb::SpatialStructure& walls = *top.children()->Get(0);
  ASSERT_EQ(walls.children()->size(), 1u);
  EXPECT_EQ(walls.children()->Get(0)->children()->size(), 4u);
  EXPECT_EQ(*walls.children()->Get(0)->children()->Get(2)->local_id(), 5u);
}

// Definitions, dictionaries and materials become items after the elements, linked both ways
// with the relation names of Fragments' own IFC importer; equal attribute texts are stored once.
TEST(FragmentsWriter, PropertiesAsItemsAndRelations) {
  const Document doc = write(scene_named("properties"));
  const fb::Model& model = doc.model();
  // The project 1 and elements 2-4 (front door, back door, window), then: the model's own set
  // GeoReference 6 (property 5), its units 7 (8-11); the door type 12 with its own sets
  // AppliedSchemaTypes 13 (property 14) and dynamic_attributes 15 (16, 17); the front door's
  // properties 18-21 then their dynamic_attributes set 22, properties 23 and 24 then the fittings
  // set 25; the material 26 and the window type 27; the shelf type 28, placed nowhere, with its
  // set 29 and property 30.
  std::vector<std::uint32_t> ids(30);
  std::iota(ids.begin(), ids.end(), 1u);
  EXPECT_EQ(values(model.local_ids()), ids);
  const std::string set = "IFCPROPERTYSET", value = "IFCPROPERTYSINGLEVALUE", si = "IFCSIUNIT";
  // Classified definitions give their class; the window's definition has none.
  EXPECT_EQ(strings(model.categories()),
            (std::vector<std::string>{"IFCPROJECT", "IFCDOOR", "IFCDOOR", "IFCBUILDINGELEMENTPROXY", value, set,
                                      "IFCUNITASSIGNMENT", si, si, si, "IFCCONVERSIONBASEDUNIT", "IFCTYPEOBJECT", set,
                                      value, set, value, value, value, value, value, value, set, value, value, set,
                                      "IFCMATERIAL", "IFCTYPEOBJECT", "IFCTYPEOBJECT", set, value}));
  // Property sets, properties and units go without GUIDs; the type's is its definition's.
  EXPECT_EQ(values(model.guid_items()), (std::vector<std::uint32_t>{1, 2, 3, 4, 12, 26, 27, 28}));
  const std::vector<std::string> guids = strings(model.item_guids());
  EXPECT_EQ(guids[4], ifc_guid(*guid_bytes_of(scene_named("properties").definitions[0].guid)));
  EXPECT_EQ(strings(model.attributes()->Get(0)->data()),
            (std::vector<std::string>{R"(["Name","Two doors","IFCLABEL"])",
                                      R"(["Description","A test of properties","IFCTEXT"])"}));
  EXPECT_EQ(strings(model.attributes()->Get(1)->data()),
            (std::vector<std::string>{R"(["Name","Front door","STRING"])", R"(["Definition","Door","IFCLABEL"])",
                                      R"(["Description","A plain door","IFCTEXT"])",
                                      R"(["Classification","IfcDoor","IFCLABEL"])",
                                      R"(["ClassificationSystem","IFC 2x3","IFCLABEL"])",
                                      R"(["Tag","DOOR-A","IFCIDENTIFIER"])", R"(["Layer","Doors","IFCLABEL"])",
                                      R"(["Material","Oak","IFCLABEL"])", R"(["MaterialColor","#966432","IFCLABEL"])"}));
  // The display unit beside the geometry's metre.
  EXPECT_EQ(strings(model.attributes()->Get(10)->data()),
            (std::vector<std::string>{R"(["UnitType","LENGTHUNIT","IFCLABEL"])", R"(["Name","INCH","IFCLABEL"])",
                                      R"(["ConversionFactor",0.0254,"IFCLENGTHMEASURE"])",
                                      R"(["Description","display unit","IFCTEXT"])"}));
  // Values keep their kind; what JSON cannot hold as a number stays text.
  const std::map<std::size_t, std::string> nominal{
      {17, R"(["NominalValue",35.43,"IFCREAL"])"},
      {18, R"(["NominalValue","Oak & Sons \"Doors\"","IFCTEXT"])"},
      {19, R"(["NominalValue",true,"IFCBOOLEAN"])"},
      {20, R"(["NominalValue",90,"IFCINTEGER"])"},
      {22, R"(["NominalValue",[1,2.5,"left"],"LIST"])"},
      {23, R"(["NominalValue","","IFCTEXT"])"},
  };
  for (const auto& [index, text] : nominal) EXPECT_EQ(strings(model.attributes()->Get(index)->data()).at(1), text);
  EXPECT_NE(model.metadata()->str().find(
                R"("source":{"application_version":"17.2.2555","units":"Inches","name":"Two doors",)"
                R"("description":"A test of properties","attribute_dictionaries":{"GeoReference":{"Latitude":52.5}}},)"
                R"("units":{"length":"METRE","display":"INCH"})"),
            std::string::npos);

  // An element is defined by its type, its own sets and its definition's, the type's very items.
  const std::map<std::uint32_t, std::vector<std::string>> want{
      {1, {R"(["UnitsInContext",7])", R"(["IsDefinedBy",6])", R"(["IsDecomposedBy",2,3,4])",
           R"(["ContainsElements",2,3,4])"}},
      {2, {R"(["HasAssociations",26])", R"(["IsDefinedBy",12,22,25,13,15])", R"(["Decomposes",1])",
           R"(["ContainedInStructure",1])"}},
      {3, {R"(["IsDefinedBy",12,13,15])", R"(["Decomposes",1])", R"(["ContainedInStructure",1])"}},
      {4, {R"(["HasAssociations",26])", R"(["IsDefinedBy",27])", R"(["Decomposes",1])",
           R"(["ContainedInStructure",1])"}},
      {6, {R"(["DefinesOccurrence",1])", R"(["HasProperties",5])"}},
      {7, {R"(["Units",8,9,10,11])"}},
      {12, {R"(["HasPropertySets",13,15])", R"(["ObjectTypeOf",2,3])"}},
      {13, {R"(["HasProperties",14])"}},
      {15, {R"(["HasProperties",16,17])"}},
      {22, {R"(["DefinesOccurrence",2])", R"(["HasProperties",18,19,20,21])"}},
      {25, {R"(["DefinesOccurrence",2])", R"(["HasProperties",23,24])"}},
      {26, {R"(["AssociatedTo",2,4])"}},
      {27, {R"(["ObjectTypeOf",4])"}},
      {28, {R"(["HasPropertySets",29])"}},
      {29, {R"(["HasProperties",30])"}},
  };
  EXPECT_EQ(relations_of(model), want);
  EXPECT_EQ(strings(model.relation_names()),
            (std::vector<std::string>{"AssociatedTo", "ContainedInStructure", "ContainsElements", "Decomposes",
                                      "DefinesOccurrence", "HasAssociations", "HasProperties", "HasPropertySets",
                                      "IsDecomposedBy", "IsDefinedBy", "ObjectTypeOf", "Units", "UnitsInContext"}));
  // Every attribute text once: "Layer" Doors is used by two elements.
  const auto unique = strings(model.unique_attributes());
  EXPECT_EQ(std::set<std::string>(unique.begin(), unique.end()).size(), unique.size());
  EXPECT_EQ(std::count(unique.begin(), unique.end(), R"(["Layer","Doors","IFCLABEL"])"), 1);
  EXPECT_EQ(model.attributes()->Get(1)->data()->Get(6), model.attributes()->Get(2)->data()->Get(6));
}

// Copies of a dynamic component mostly carry the same values: equal dictionaries are one set
// and equal key-value pairs one property, however many placements hold them.
TEST(FragmentsWriter, EqualDictionariesAndPropertiesAreShared) {
  InstancedScene scene = empty_scene();
  const AttributeDictionary x{{"d", "x"}, {"w", {AttributeKind::Integer, "90"}}};
  AttributeDictionary y = x;
  y["d"] = "y";
  for (const auto& [name, dictionary] : {std::pair{"A", x}, {"B", x}, {"C", y}}) {
    InstancedNode n = node(scene, name);
    n.dictionaries = dictionaries(dictionary);
    scene.root.children.push_back(n);
  }
  const Document doc = write(scene);
  const fb::Model& model = doc.model();
  // The project 1 and its units 5-8, elements 2-4; A's properties 9 (d=x) and 10 (w=90) and its
  // set 11, which B shares; C's property 12 (d=y) and its set 13, which shares 10.
  EXPECT_EQ(model.local_ids()->size(), 13u);
  const auto relations = relations_of(model);
  EXPECT_EQ(relations.at(2).at(0), R"(["IsDefinedBy",11])");
  EXPECT_EQ(relations.at(3).at(0), R"(["IsDefinedBy",11])");
  EXPECT_EQ(relations.at(4).at(0), R"(["IsDefinedBy",13])");
  EXPECT_EQ(relations.at(11), (std::vector<std::string>{R"(["DefinesOccurrence",2,3])", R"(["HasProperties",9,10])"}));
  EXPECT_EQ(relations.at(13), (std::vector<std::string>{R"(["DefinesOccurrence",4])", R"(["HasProperties",12,10])"}));
}

// Texts a JSON number cannot hold stay text, so one odd value cannot spoil the document.
TEST(FragmentsWriter, AttributeValuesJsonCannotHoldStayText) {
  using K = AttributeKind;
  // 1e999 is too large for a double and twenty nines for a 64-bit integer. "12abc" starts like a
  // number, so the whole text has to parse before it counts as one. Values that do parse are
  // written afresh, which turns 1.500000 into 1.5.
  const struct {
    AttributeValue value;
    std::string json;
  } cases[] = {
      {{K::Real, "inf"}, R"("inf")"},
      {{K::Real, "nan"}, R"("nan")"},
      {{K::Real, "1e999"}, R"("1e999")"},
      {{K::Real, ""}, R"("")"},
      {{K::Integer, "99999999999999999999"}, R"("99999999999999999999")"},
      {{K::Integer, "12abc"}, R"("12abc")"},
      {{K::Integer, "-7"}, "-7"},
      {{K::Real, "1.500000"}, "1.5"},
      {{K::Boolean, "0"}, "false"},
      {{K::Empty, ""}, R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json_string(attribute_json(c.value)), c.json) << c.value.text;
}

// Nodes name their mesh by index: two meshes that happen to share an id keep their own shells.
TEST(FragmentsWriter, MeshesOfOneIdKeepTheirOwnShells) {
  InstancedScene scene = empty_scene();
  scene.materials = {material(1, 1, 1, 1, false)};
  scene.meshes.push_back(mesh("m", {grid(1)}));
  scene.meshes.push_back(mesh("m", {fan(5)}));
  InstancedNode second = node(scene, "Second", "m");
  // The id "m" fits both meshes, so the index is set by hand to pick the second.
  second.mesh = 1;
  scene.root.children = {node(scene, "First", "m"), second};
  const Document doc = write(scene);
  const fb::Meshes& meshes = doc.meshes();
  ASSERT_EQ(meshes.shells()->size(), 2u);
  // The point counts tell the shells apart: 4 for the grid and 6 for the fan.
  EXPECT_EQ(meshes.shells()->Get(0)->points()->size(), 4u);
  EXPECT_EQ(meshes.shells()->Get(1)->points()->size(), 6u);
}

TEST(FragmentsWriter, SamplesShareShellsPerMeshAndScale) {
  const Document doc = write(scene_named("instancing"));
  const fb::Meshes& meshes = doc.meshes();
  // mesh_0 (three primitives) at scale 1 twice, mirrored, and at scale 2; mesh_1 once.
  // mesh_items index the item lists, each item with geometry once (the project is the first,
  // the placement of a missing mesh has none). Its samples name its entry, and the entry's
  // transform is theirs.
  EXPECT_EQ(meshes.shells()->size(), 10u);
  EXPECT_EQ(values(meshes.mesh_items()), (std::vector<std::uint32_t>{2, 3, 4, 5, 7}));
  ASSERT_EQ(meshes.samples()->size(), 13u);
  ASSERT_EQ(meshes.global_transforms()->size(), 5u);
  std::vector<std::uint32_t> shells, items;
  for (std::uint32_t k = 0; k < 13; ++k) {
    const fb::Sample* s = meshes.samples()->Get(k);
    items.push_back(s->item());
    EXPECT_EQ(s->local_transform(), 0u);
    shells.push_back(s->representation());
  }
  EXPECT_EQ(items, (std::vector<std::uint32_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4}));
  EXPECT_EQ(shells, (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  ASSERT_EQ(meshes.representations()->size(), 10u);
  for (std::uint32_t k = 0; k < 10; ++k) {
    EXPECT_EQ(meshes.representations()->Get(k)->id(), k);
    EXPECT_EQ(meshes.representations()->Get(k)->representation_class(), fb::RepresentationClass::ShellRepresentation);
  }
  // World position composes the group's and the door's translations.
  EXPECT_EQ(meshes.global_transforms()->Get(0)->position().x(), 11);
  EXPECT_EQ(meshes.global_transforms()->Get(1)->position().x(), 13);
  // Scale lives in the points, not in the transform.
  const fb::Transform& scaled = *meshes.global_transforms()->Get(3);
  EXPECT_EQ(scaled.x_direction().x(), 1);
  EXPECT_EQ(scaled.y_direction().y(), 1);
  const fb::Shell& scaled_grid = *meshes.shells()->Get(6);
  EXPECT_EQ(scaled_grid.points()->Get(8)->x(), 2);
  EXPECT_EQ(scaled_grid.points()->Get(8)->y(), 2);
  const fb::BoundingBox& box = meshes.representations()->Get(6)->bbox();
  EXPECT_EQ(box.max().x(), 2);
  EXPECT_EQ(box.min().z(), 0);
}

TEST(FragmentsWriter, NearlyEqualScalesShareTheFirstShell) {
  // The scales differ by 0.0000003, which counts as equal, so both nodes use one shell.
  const Document doc = write(placed(triangle(), {scale4(1.0000004, 1, 1), scale4(1.0000001, 1, 1)}));
  ASSERT_EQ(doc.meshes().shells()->size(), 1u);
  EXPECT_EQ(doc.meshes().samples()->size(), 2u);
  // The shared shell keeps the scale that came first, so node order decides the exact points: the
  // third corner's x is 7 times 1.0000004.
  EXPECT_EQ(doc.meshes().shells()->Get(0)->points()->Get(2)->x(), static_cast<float>(1.0000004 * 7.0));
}

TEST(FragmentsWriter, MirroringIsBakedIntoPointsAndWinding) {
  // The x axis is flipped and the node moved by 5 along x, as element 12 holds the x translation.
  Matrix4 mirror = scale4(-1, 1, 1);
  mirror[12] = 5;
  const Document doc = write(placed(triangle(), {mirror}));
  const fb::Transform& t = *doc.meshes().global_transforms()->Get(0);
  EXPECT_EQ(t.position().x(), 5);
  EXPECT_EQ(t.x_direction().x(), 1);  // the negated mirrored axis
  const fb::Shell& shell = *doc.meshes().shells()->Get(0);
  // The flip moves from the axis into the points: x 1 becomes -1, and 5 - 1 = 4 is the same world
  // position as before. Mirroring also turns triangles inside out, so the corner order changes
  // from 0, 1, 2 to 0, 2, 1.
  EXPECT_EQ(shell.points()->Get(0)->x(), -1);
  EXPECT_EQ(shell.points()->Get(0)->y(), 2);
  EXPECT_EQ(values(shell.profiles()->Get(0)->indices()), (std::vector<std::uint16_t>{0, 2, 1}));
}

TEST(FragmentsWriter, LongTriangleListsAreSplit) {
  LocalPrimitive p = grid(188);
  p.indices.resize(3 * 70000);
  const std::vector<std::uint32_t> indices = p.indices;
  const Document doc = write(placed(std::move(p), {identity4()}));
  const fb::Meshes& meshes = doc.meshes();
  // Three corners per triangle stay below a 16-bit buffer of 65 535: a shell filling one exactly
  // is not drawn.
  const std::size_t expected[] = {21844, 21844, 21844, 4468};
  ASSERT_EQ(meshes.shells()->size(), 4u);
  EXPECT_EQ(meshes.samples()->size(), 4u);
  for (std::uint32_t k = 0; k < 4; ++k) {
    const fb::Shell& shell = *meshes.shells()->Get(k);
    EXPECT_EQ(shell.points()->size(), 189u * 189u);
    EXPECT_EQ(shell.profiles()->size(), expected[k]);
    EXPECT_EQ(shell.profile_face_ids()->size(), expected[k]);
    EXPECT_EQ(shell.profile_face_ids()->Get(static_cast<flatbuffers::uoffset_t>(expected[k] - 1)), expected[k] - 1);
    EXPECT_FALSE(has_field(shell, fb::Shell::VT_TYPE));
    EXPECT_EQ(meshes.samples()->Get(k)->representation(), k);
    EXPECT_EQ(meshes.samples()->Get(k)->item(), 0u);
    // Each shell continues where the previous one stopped.
    EXPECT_LT(3 * expected[k], 65535u);
    const std::size_t first = 3 * 21844 * k;
    EXPECT_EQ(values(shell.profiles()->Get(0)->indices()),
              (std::vector<std::uint16_t>{static_cast<std::uint16_t>(indices[first]),
                                          static_cast<std::uint16_t>(indices[first + 1]),
                                          static_cast<std::uint16_t>(indices[first + 2])}));
  }
  EXPECT_EQ(values(meshes.mesh_items()), (std::vector<std::uint32_t>{1}));
}

// With 70 000 points an index such as 69 999 no longer fits in 16 bits. The shell is then marked
// Big and its triangles go into the 32-bit big_profiles, leaving the ordinary list empty.
TEST(FragmentsWriter, ManyPointsMakeABigShell) {
  const Document doc = write(scene_named("big_shell"));
  const fb::Shell& shell = *doc.meshes().shells()->Get(0);
  EXPECT_TRUE(has_field(shell, fb::Shell::VT_TYPE));
  EXPECT_EQ(shell.type(), fb::ShellType::Big);
  EXPECT_EQ(shell.profiles()->size(), 0u);
  EXPECT_EQ(shell.points()->size(), 70000u);
  ASSERT_EQ(shell.big_profiles()->size(), 10u);
  EXPECT_EQ(values(shell.big_profiles()->Get(0)->indices()), (std::vector<std::uint32_t>{69999, 69700, 69698}));
  EXPECT_EQ(shell.big_holes()->size(), 0u);
}

TEST(FragmentsWriter, PrimitivesWithoutExtentMakeNoShell) {
  LocalPrimitive collapsed = triangle();
  collapsed.positions = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  LocalPrimitive lines_only = triangle();
  lines_only.indices.clear();
  InstancedScene scene = scene_named("empty_primitive");
  scene.meshes[0].primitives.push_back(collapsed);
  scene.meshes[0].primitives.push_back(lines_only);
  const Document doc = write(scene);
  const fb::Meshes& meshes = doc.meshes();
  // Only the primitive with points spread out but no triangles keeps a shell, for each of the two items.
  ASSERT_EQ(meshes.shells()->size(), 2u);
  EXPECT_EQ(values(meshes.mesh_items()), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(meshes.shells()->Get(0)->points()->size(), 3u);
  EXPECT_EQ(meshes.shells()->Get(0)->profiles()->size(), 0u);
}

TEST(FragmentsWriter, MaterialSlots) {
  const Document doc = write(scene_named("instancing"));
  const fb::Meshes& meshes = doc.meshes();
  ASSERT_EQ(meshes.materials()->size(), 3u);
  // Red single-sided, grey double-sided (0.5 rounds up), white fallback for an unknown index.
  EXPECT_EQ(struct_bytes(*meshes.materials()->Get(0)), (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0}));
  // The bytes are red, green, blue, alpha, then faces and stroke. A 1 for faces means both sides
  // are drawn.
  EXPECT_EQ(struct_bytes(*meshes.materials()->Get(1)), (std::vector<std::uint8_t>{128, 128, 128, 255, 1, 0}));
  EXPECT_EQ(struct_bytes(*meshes.materials()->Get(2)), (std::vector<std::uint8_t>{255, 255, 255, 255, 0, 0}));
  std::vector<std::uint32_t> slots;
  for (const fb::Sample* s : *meshes.samples()) slots.push_back(s->material());
  // The three primitives of mesh_0 use slots 0, 1 and 2 at each placement, the last being the
  // fallback; the one of mesh_1 shares slot 1.
  EXPECT_EQ(slots, (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 1}));

  // Colour factors keep the low 8 bits of the rounded value, without clamping.
  const struct {
    // 1.2 * 255 = 306, and 306 - 256 = 50. -0.2 * 255 = -51, which wraps to 205. 0.5 * 255 = 127.5
    // rounds up to 128.
    double factor;
    std::uint8_t byte;
  } cases[] = {{0.0, 0}, {1.0, 255}, {0.5, 128}, {1.2, 50}, {-0.2, 205}, {1e300, 0}};
  for (const auto& c : cases) {
    InstancedScene scene = placed(triangle(), {identity4()});
    scene.materials = {material(c.factor, 0, 0, 1, false)};
    const Document d = write(scene);
    EXPECT_EQ(d.meshes().materials()->Get(0)->r(), c.byte) << c.factor;
  }
  // A material index whose low 32 bits read as negative is no material.
  InstancedScene negative = placed(triangle(), {identity4()});
  // Read as a signed 32-bit number this index is -1.
  negative.meshes[0].primitives[0].material = 0xFFFFFFFFu;
  EXPECT_EQ(write(negative).meshes().materials()->Get(0)->g(), 255);
}

// Readers shade a point with the faces that share it: vertices alike in place and normal become
// one point, so a smooth surface shades smooth; a vertex of the same place with a normal of its
// own stays apart, so a hard edge stays sharp.
TEST(FragmentsWriter, PointsAreSharedWhereNormalsAgree) {
  LocalPrimitive p;
  p.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, /* again */ 1, 0, 0, 0, 1, 0, 1, 1, 0};
  p.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, /* the same */ 0, 0, 1, /* another */ 0, 1, 0, 0, 0, 1};
  p.indices = {0, 1, 2, 3, 5, 4};
  const Document doc = write(placed(p, {identity4()}));
  const fb::Shell& shell = *doc.meshes().shells()->Get(0);
  ASSERT_EQ(shell.points()->size(), 5u);
  std::vector<std::uint32_t> corners;
  for (const auto* profile : *shell.profiles()) {
    for (const std::uint16_t i : *profile->indices()) corners.push_back(i);
  }
  EXPECT_EQ(corners, (std::vector<std::uint32_t>{0, 1, 2, 1, 4, 3}));
  // Point 3 is the vertex with a normal of its own, apart from point 2 at the same place.
  EXPECT_EQ(shell.points()->Get(3)->y(), 1);
  EXPECT_EQ(shell.points()->Get(2)->y(), 1);
}

// The editing API names each transform, representation, material and sample by a local id of
// its own, after the items', and numbers what it adds from max_local_id on.
TEST(FragmentsWriter, MeshPartsHaveLocalIdsOfTheirOwn) {
  for (const auto& [name, scene] : testing_support::interop_scenes()) {
    SCOPED_TRACE(name);
    const Document doc = write(scene);
    const fb::Model& model = doc.model();
    const fb::Meshes& meshes = doc.meshes();
    const std::pair<const flatbuffers::Vector<std::uint32_t>*, std::size_t> lists[] = {
        {meshes.global_transform_ids(), meshes.global_transforms()->size()},
        {meshes.representation_ids(), meshes.representations()->size()},
        {meshes.material_ids(), meshes.materials()->size()},
        {meshes.sample_ids(), meshes.samples()->size()},
        {meshes.local_transform_ids(), meshes.local_transforms()->size()},
    };
    std::vector<std::uint32_t> ids = values(model.local_ids());
    const std::uint32_t last_item = *std::max_element(ids.begin(), ids.end());
    for (const auto& [list, size] : lists) {
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(list->size(), size);
      for (const std::uint32_t id : *list) {
        EXPECT_GT(id, last_item);
        ids.push_back(id);
      }
    }
    EXPECT_EQ(std::set<std::uint32_t>(ids.begin(), ids.end()).size(), ids.size());
    EXPECT_EQ(model.max_local_id(), *std::max_element(ids.begin(), ids.end()) + 1);
  }
}

TEST(FragmentsWriter, CompressedFormIsOneZlibStreamOfTheDocument) {
  const InstancedScene scene = scene_named("instancing");
  const std::vector<std::uint8_t> raw = to_fragments(scene, true);
  const std::vector<std::uint8_t> packed = to_fragments(scene, false);
  // 0x78 is the usual first byte of a zlib stream: deflate with a 32 KiB window.
  EXPECT_EQ(packed[0], 0x78);
  // The extra 16 bytes of room let a document that is too long show up as a mismatch, not as a
  // zlib error.
  EXPECT_EQ(inflate(packed, raw.size() + 16), raw);
  // FlatBuffers puts the file identifier in bytes 4 to 7, after the offset of the root table.
  EXPECT_EQ(std::string(raw.begin() + 4, raw.begin() + 8), "0001");
  EXPECT_EQ(compress_fragments(raw.data(), raw.size()), packed);
}

namespace {

// Gives each test an empty directory of its own and removes it afterwards. The process id and test
// name in the path keep tests that run at the same time apart.
class FragmentsExport : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("fragments_export_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// A file that cannot be opened gives an empty vector, which then fails the comparison.
std::vector<std::uint8_t> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST_F(FragmentsExport, WritesCompressedAndRawFiles) {
  const InstancedScene scene = scene_named("instancing");
  // Neither a nor b exists yet, so the export has to create both.
  const auto nested = dir_ / "a" / "b" / "model.frag";
  export_fragments(scene, nested, false);
  const std::vector<std::uint8_t> raw = to_fragments(scene, true);
  EXPECT_EQ(inflate(read_all(nested), raw.size()), raw);

  export_fragments(scene, nested, true);  // truncates what was there
  EXPECT_EQ(read_all(nested), raw);

  // A bare file name has no parent path, so there is no directory to create. The working directory
  // belongs to the whole process and is put back before the file is read.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  export_fragments(scene, "bare.frag", true);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(read_all(dir_ / "bare.frag"), raw);
}

// A scene given up to the writer loses its meshes' primitives as the document takes them, and
// the document is the same.
TEST(FragmentsWriter, SceneGivenUpYieldsTheSameDocument) {
  for (const auto& [name, scene] : testing_support::interop_scenes()) {
    SCOPED_TRACE(name);
    const auto kept = fragments_document(scene);
    InstancedScene given = scene;
    // The host hears when memory was let go, the nodes by then among it.
    std::size_t told = 0;
    std::size_t nodes_left = 0;
    const auto released = fragments_document(std::move(given), {}, [&] {
      nodes_left = std::max(nodes_left, told == 0 ? given.root.children.size() : 0);
      ++told;
    });
    ASSERT_EQ(std::vector<std::uint8_t>(released.data(), released.data() + released.size()),
              std::vector<std::uint8_t>(kept.data(), kept.data() + kept.size()));
    for (const InstancedMeshResource& mesh : given.meshes) EXPECT_TRUE(mesh.primitives.empty()) << mesh.id;
    EXPECT_GE(told, 1u);
    EXPECT_EQ(nodes_left, 0u);
  }
}

// Big enough that the document is deflated while it is still being built.
TEST_F(FragmentsExport, LargeDocumentInflatesToTheRawOne) {
  InstancedScene scene = empty_scene();
  scene.materials = {material(0.8, 0.2, 0.2, 1, true)};
  for (int m = 0; m < 100; ++m) scene.meshes.push_back(mesh("mesh_" + std::to_string(m), {grid(24)}));
  for (int i = 0; i < 300; ++i) {
    // Integer division gives scales 1, 2 and 3 for the three rounds over the 100 meshes. No mesh
    // appears twice at the same scale, so no shell is shared and the document grows large.
    const double s = 1 + i / 100;
    scene.root.children.push_back(
        node(scene, "Part " + std::to_string(i), "mesh_" + std::to_string(i % 100), scale4(s, s, s), "Layer0", std::to_string(i)));
  }
  // Made first, because the export below takes the scene away.
  const std::vector<std::uint8_t> raw = to_fragments(scene, true);
  // Guards the test itself: a smaller document would not exercise deflating during the build.
  ASSERT_GT(raw.size(), 4 * kDeflateChunk);
  const auto file = dir_ / "large.frag";
  export_fragments(std::move(scene), file, false);
  EXPECT_EQ(inflate(read_all(file), raw.size()), raw);
}

TEST_F(FragmentsExport, ReportsEveryFailure) {
  const InstancedScene scene = scene_named("instancing");
  std::ofstream(dir_ / "file") << "x";
  std::filesystem::create_directory(dir_ / "folder");
  // The parent is an ordinary file, so creating the directory fails before anything is opened.
  EXPECT_THROW(export_fragments(scene, dir_ / "file" / "model.frag", false), std::filesystem::filesystem_error);
  EXPECT_THROW(export_fragments(scene, dir_ / "folder", false), std::runtime_error);
  const auto target = dir_ / "elsewhere.txt";
  testing_support::write_file(target, {'k', 'e', 'e', 'p'});
  std::filesystem::create_symlink(target, dir_ / "link.frag");
  // The export refuses a symbolic link instead of writing through it, and the four bytes behind
  // the link stay as they were.
  EXPECT_THROW(export_fragments(scene, dir_ / "link.frag", false), std::runtime_error);
  EXPECT_EQ(std::filesystem::file_size(target), 4u);
  // On Linux, /dev/full accepts an open but fails writes as if the disk were full. Other systems
  // may lack it, so the check is conditional.
  if (std::filesystem::exists("/dev/full")) {
    try {
      export_fragments(scene, "/dev/full", false);
      ADD_FAILURE() << "a full device accepted the document";
    } catch (const std::runtime_error& e) {
      // The message must name the path, so that the user learns which file failed.
      EXPECT_NE(std::string(e.what()).find("cannot write /dev/full"), std::string::npos) << e.what();
    }
  }
}

// By default SIGXFSZ ends the process when a file grows past its limit. With the signal ignored,
// the write returns an error that the export can report.
TEST_F(FragmentsExport, ShortWriteLeavesNoTruncatedFile) {
  // A file size limit makes the write come up short on an ordinary file, like a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // Only the soft limit is lowered, as an unprivileged process could not raise the hard one again.
  // The old limit is restored before the final check, so that later tests can write normally.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto file = dir_ / "model.frag";
  EXPECT_THROW(export_fragments(scene_named("split"), file, false), std::runtime_error);
  ::setrlimit(RLIMIT_FSIZE, &old);
  // A failed export has to remove what it had already written, or a cut-off document would be left
  // under the final name.
  EXPECT_FALSE(std::filesystem::exists(file));
}
