/*
 * Builds small instanced scenes in memory and works out, for an exported scene, what a reader of
 * the fragments file should find in it. The builders fill an InstancedScene through indices into
 * its meshes, layers, definitions and placement materials, so those entries have to exist before
 * the placements that point at them. interop_scenes gathers the finished scenes by name.
 * write_expectations walks one scene depth first, numbers the project 1 and the elements from 2 in
 * walking order, and writes the result as JSON beside the given file. That numbering ties the
 * lists, the containers, the triangle counts and the properties together.
 */
#include "support/fragments_scenes.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "quorvel/export/fragments_properties.hpp"
#include "quorvel/export/ifc_guid.hpp"
#include "quorvel/export/json.hpp"

namespace testing_support {

using namespace quorvel;

Matrix4 identity4() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// Matrices are column-major: the translation sits in elements 12 to 14, and elements 0, 5 and 10
// are the diagonal that scale4 sets. multiply and has_extent read them the same way.
Matrix4 translation4(double x, double y, double z) {
  Matrix4 m = identity4();
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

Matrix4 scale4(double x, double y, double z) {
  Matrix4 m = identity4();
  m[0] = x;
  m[5] = y;
  m[10] = z;
  return m;
}

// A flat unit square in z = 0 with shared corner points: (cells + 1)² points and 2 · cells²
// triangles, so grid(2) has 9 points and 8 triangles. `cells` must be at least 1, since the
// positions are divided by it.
LocalPrimitive grid(std::size_t cells, std::size_t material) {
  LocalPrimitive p;
  const std::size_t side = cells + 1;
  for (std::size_t j = 0; j < side; ++j) {
    for (std::size_t i = 0; i < side; ++i) {
      p.positions.insert(p.positions.end(), {float(i) / float(cells), float(j) / float(cells), 0.0f});
      p.normals.insert(p.normals.end(), {0.0f, 0.0f, 1.0f});
      p.uvs.insert(p.uvs.end(), {0.0f, 0.0f});
    }
  }
  for (std::size_t j = 0; j < cells; ++j) {
    for (std::size_t i = 0; i < cells; ++i) {
      // Points lie row by row, so a + 1 is the right neighbour and a + side the one above. With
      // cells = 2, the cell i = 1, j = 1 has a = 4, b = 5, c = 7, d = 8 and gives 4-5-8 and 4-8-7,
      // both counter-clockwise seen from +z, matching the normals.
      const auto a = static_cast<std::uint32_t>(j * side + i);
      const auto b = a + 1, c = a + static_cast<std::uint32_t>(side), d = c + 1;
      p.indices.insert(p.indices.end(), {a, b, d, a, d, c});
    }
  }
  p.material = material;
  return p;
}

// A disc around point 0 with one rim point per triangle: fan(12) has 13 points and 12 triangles.
// Every triangle uses the centre, so however the triangles are divided, each part needs that
// point.
LocalPrimitive fan(std::size_t triangles, std::size_t material) {
  LocalPrimitive p;
  p.positions.insert(p.positions.end(), {0.0f, 0.0f, 0.0f});
  for (std::size_t k = 0; k < triangles; ++k) {
    const double angle = 6.283185307179586 * double(k) / double(triangles);
    p.positions.insert(p.positions.end(), {float(std::cos(angle)), float(std::sin(angle)), 0.0f});
  }
  for (std::size_t k = 0; k < triangles; ++k) {
    // Rim points are numbered from 1, so the last triangle wraps to 1 and not to k + 2, which
    // would be past the end. With 12 triangles, k = 11 gives 0-12-1.
    const auto next = static_cast<std::uint32_t>(k + 1 < triangles ? k + 2 : 1);
    p.indices.insert(p.indices.end(), {0u, static_cast<std::uint32_t>(k + 1), next});
  }
  // Zero normals and texture coordinates only keep the arrays at the right length: three floats
  // and two floats per point.
  p.normals.assign(p.positions.size(), 0.0f);
  p.uvs.assign(p.positions.size() / 3 * 2, 0.0f);
  p.material = material;
  return p;
}

// Makes a placement but does not attach it; the caller puts it into a parent's children. The mesh
// is looked up by id at this moment, so it must already be in scene.meshes. Name and GUID go
// through the scene's text store, and a new layer name is registered on the way.
InstancedNode node(InstancedScene& scene, std::string name, std::optional<std::string> mesh_id, Matrix4 transform,
                   const std::string& layer, std::string guid) {
  InstancedNode n;
  n.name = scene.texts->add(name);
  if (mesh_id) {
    // An unknown id still gives an index: "mesh_9" in a scene with two meshes becomes 102.
    // write_expectations checks the index against the number of meshes and then treats the
    // placement as an element without geometry.
    const auto found = std::find_if(scene.meshes.begin(), scene.meshes.end(),
                                    [&](const InstancedMeshResource& m) { return m.id == *mesh_id; });
    // Past the end when missing, yet not "none".
    n.mesh = static_cast<std::uint32_t>(found != scene.meshes.end() ? found - scene.meshes.begin() : scene.meshes.size() + 100);
  }
  n.transform = transform;
  // An empty layer name leaves the node's layer at its default and registers nothing in the scene.
  if (!layer.empty()) n.layer = layer_index(scene, layer);
  n.guid = scene.texts->add(guid);
  return n;
}

// Returns the index of the named layer, appending it on first use. Layers are only appended here,
// so indices given out earlier stay valid.
std::uint32_t layer_index(InstancedScene& scene, const std::string& name) {
  const auto found = std::find(scene.layers.begin(), scene.layers.end(), name);
  if (found != scene.layers.end()) return static_cast<std::uint32_t>(found - scene.layers.begin());
  scene.layers.push_back(name);
  return static_cast<std::uint32_t>(scene.layers.size() - 1);
}

std::uint32_t add_definition(InstancedScene& scene, DefinitionFacts facts) {
  // Comparing with the last entry is enough to keep the whole list strictly ascending; an equal id
  // is refused too. The returned value is the position in the list, not the id, and is what a
  // node's `definition` holds.
  if (!scene.definitions.empty() && scene.definitions.back().id >= facts.id) {
    throw std::logic_error("definitions are added in id order");
  }
  scene.definitions.push_back(std::move(facts));
  return static_cast<std::uint32_t>(scene.definitions.size() - 1);
}

std::shared_ptr<const InstanceDictionaries> dictionaries(AttributeDictionary dynamic_attributes,
                                                        AttributeDictionaries others) {
  return std::make_shared<const InstanceDictionaries>(
      InstanceDictionaries{std::move(dynamic_attributes), std::move(others)});
}

// Appends without looking for an equal entry. Placements that should share one paint must share
// the returned index, as the door and the window do in properties_scene.
std::uint32_t add_placement_material(InstancedScene& scene, std::string name,
                                     std::optional<std::array<std::int32_t, 4>> color) {
  scene.placement_materials.push_back({std::move(name), color});
  return static_cast<std::uint32_t>(scene.placement_materials.size() - 1);
}

InstancedMeshResource mesh(std::string id, std::vector<LocalPrimitive> primitives) {
  InstancedMeshResource m;
  m.id = std::move(id);
  m.primitives = std::move(primitives);
  return m;
}

GltfMaterial material(double r, double g, double b, double a, bool double_sided) {
  GltfMaterial m;
  m.base_color = {r, g, b, a};
  m.double_sided = double_sided;
  return m;
}

// The root is itself a node, so its name goes into the scene's text store like any other. Layer0
// is given a visibility here but enters scene.layers only when a node names it.
InstancedScene empty_scene() {
  InstancedScene scene;
  scene.root = node(scene, "ROOT");
  scene.layer_hidden["Layer0"] = false;
  return scene;
}

namespace {

InstancedScene instancing_scene() {
  InstancedScene scene = empty_scene();
  scene.layer_hidden["Hidden"] = true;
  // 255 and 128: a channel written as a signed char or a bool shows here.
  scene.layer_colors["Hidden"] = {255, 128, 0};
  scene.layer_colors["Layer0"] = {136, 136, 136};
  scene.materials = {material(1, 0, 0, 1, false), material(0.5, 0.5, 0.5, 1, true)};
  // Several primitives in one mesh, each with its own material. Index 99 lies past the two
  // materials of the scene, which covers the case of a material that does not exist.
  scene.meshes.push_back(mesh("mesh_0", {grid(2, 0), grid(1, 1), grid(1, 99)}));
  scene.meshes.push_back(mesh("mesh_1", {fan(12, 1)}));

  // The group's GUID names it alone; the doors' is one instance reached twice.
  InstancedNode group = node(scene, "Walls", std::nullopt, translation4(10, 0, 0), "Hidden",
                             "0123456789ABCDEF0123456789ABCDEF");
  group.children.push_back(node(scene, "Door", "mesh_0", translation4(1, 0, 0), "Layer0", "FEDCBA9876543210FEDCBA9876543210"));
  group.children.push_back(node(scene, "Door", "mesh_0", translation4(3, 0, 0), "Layer0", "FEDCBA9876543210FEDCBA9876543210"));
  // A negative scale on one axis turns the triangles' winding round. This placement also has
  // neither a layer nor a GUID of its own.
  group.children.push_back(node(scene, "Mirror", "mesh_0", scale4(-1, 1, 1), "", ""));
  group.children.push_back(node(scene, "Scaled", "mesh_0", scale4(2, 2, 2), "Layer0", "quorvel-3"));
  // The group is moved into the root, so all its children have to be added before this line.
  scene.root.children.push_back(std::move(group));

  scene.root.children.push_back(node(scene, "Lost", "mesh_9"));
  InstancedNode unnamed = node(scene, "Component_7", "mesh_1", translation4(0, 5, 0));
  unnamed.name_generated = true;
  scene.root.children.push_back(std::move(unnamed));
  InstancedNode empty_generated = node(scene, "Component_8");
  empty_generated.name_generated = true;
  scene.root.children.push_back(std::move(empty_generated));
  return scene;
}

// Places one primitive twice, once moved and once mirrored in z, so that a large or empty
// primitive is also tested as a shared mesh under a transform that reverses winding.
InstancedScene primitive_scene(LocalPrimitive primitive) {
  InstancedScene scene = empty_scene();
  scene.materials = {material(0.2, 0.4, 0.6, 1, true)};
  scene.meshes.push_back(mesh("mesh_0", {std::move(primitive)}));
  scene.root.children.push_back(node(scene, "Part", "mesh_0", translation4(0, 0, 1), "Layer0", "P1"));
  scene.root.children.push_back(node(scene, "Mirrored part", "mesh_0", scale4(1, 1, -1), "Layer0", "P2"));
  return scene;
}

// Two doors of one definition, one painted and carrying dictionaries of every value kind, and a
// window sharing the paint; the door definition is described, classified and has a dictionary of
// its own: what a properties panel and a query must find through the relations.
InstancedScene properties_scene() {
  InstancedScene scene = empty_scene();
  scene.version = "{17.2.2555}";
  scene.units = "Inches";
  scene.materials = {material(0.6, 0.4, 0.2, 1, true)};
  scene.meshes.push_back(mesh("mesh_0", {grid(1, 0)}));
  InstancedNode door = node(scene, "Front door", "mesh_0", translation4(0, 0, 0), "Doors", "DOOR-A");
  const std::uint32_t door_type = add_definition(
      scene, {7, "Door", "00112233-4455-6677-8899-AABBCCDDEEFF", "A plain door",
              {{"AppliedSchemaTypes", {{"IFC 2x3", "IfcDoor"}}},
               {"dynamic_attributes", {{"_formatversion", {AttributeKind::Real, "1"}}, {"frame", "steel"}}}}});
  const std::uint32_t window_type = add_definition(scene, {8, "Window", "", "", {}});
  // Placed nowhere, but what it says of itself is kept.
  add_definition(scene, {9, "Shelf", "DEF-SHELF", "", {{"dynamic_attributes", {{"depth", "30"}}}}});
  // The index is kept because two placements use it; the back door gets none and should be
  // reported with an empty material name.
  const std::uint32_t oak = add_placement_material(scene, "Oak", std::array<std::int32_t, 4>{150, 100, 50, 255});
  door.definition = door_type;
  door.material = oak;
  // The list carries its text and its separate elements. typed() reads the elements, so they have
  // to be filled in as well for the expected value to be 1, 2.5 and "left".
  AttributeValue hinges{AttributeKind::List, "1,2.5,left"};
  hinges.elements = {{AttributeKind::Integer, "1"}, {AttributeKind::Real, "2.5"}, {"left"}};
  door.dictionaries = dictionaries({{"width", {AttributeKind::Integer, "90"}},
                                     {"_lenx", {AttributeKind::Real, "35.43"}},
                                     {"maker", "Oak & Sons \"Doors\""},
                                     {"opens", {AttributeKind::Boolean, "1"}}},
                                    {{"fittings", {{"hinges", hinges}, {"lock", {AttributeKind::Empty, ""}}}}});
  scene.model_name = "Two doors";
  scene.model_description = "A test of properties";
  scene.model_attribute_dictionaries["GeoReference"] = {{"Latitude", {AttributeKind::Real, "52.5"}}};
  InstancedNode back = node(scene, "Back door", "mesh_0", translation4(2, 0, 0), "Doors", "DOOR-B");
  back.definition = door_type;
  InstancedNode window = node(scene, "Window", "mesh_0", translation4(4, 0, 0), "Windows", "WIN-1");
  window.definition = window_type;
  window.material = oak;
  // The children are copies, so every field of the three nodes must be set before this assignment.
  scene.root.children = {door, back, window};
  scene.layer_hidden["Doors"] = false;
  scene.layer_hidden["Windows"] = false;
  return scene;
}

// A building with a storey classified as such: what sits in the storey, however deep in groups,
// is contained in it; what stands outside is contained in the project. A group without a name
// of its own shows its definition's; a chair placed through the group is another element than
// the chair placed beside it, with a GUID of its own.
InstancedScene storeys_scene() {
  InstancedScene scene = empty_scene();
  scene.materials = {material(0.8, 0.2, 0.2, 1, false)};
  scene.meshes.push_back(mesh("chair", {grid(1)}));
  scene.meshes.push_back(mesh("loose", {fan(3)}));
  // Giving the root a mesh makes write_expectations add an element for loose geometry first. It
  // takes local id 2, and the house, the ground floor and the chair follow as 3, 4 and 5.
  scene.root.mesh = 1;  // the model's own faces
  auto classified = [](const char* type) { return AttributeDictionaries{{"AppliedSchemaTypes", {{"IFC 2x3", type}}}}; };
  const std::uint32_t building = add_definition(scene, {1, "Building", "", "", classified("IfcBuilding")});
  const std::uint32_t storey = add_definition(scene, {2, "Storey", "", "", classified("IfcBuildingStorey")});
  const std::uint32_t chair = add_definition(scene, {3, "Chair", "", "", {{"Maker", {{"name", "Oak & Sons"}}}}});
  const std::uint32_t kitchen = add_definition(scene, {4, "Kitchen corner", "", "", {}});

  InstancedNode chair_node = node(scene, "Chair", "chair", translation4(1, 0, 0), "Furniture", "11111111111111111111111111111111");
  chair_node.definition = chair;
  InstancedNode group = node(scene, "Group_4", std::nullopt, translation4(3, 0, 0), "Furniture");
  group.name_generated = true;
  group.definition = kitchen;
  // The copy keeps the chair's definition and its GUID, so that GUID now occurs on two elements
  // and the expectations hold null for both. Its world position is (3, 1, 0), from the group's
  // offset plus its own.
  InstancedNode inner = chair_node;
  inner.transform = translation4(0, 1, 0);
  group.children.push_back(inner);
  InstancedNode ground = node(scene, "Ground floor", std::nullopt, identity4(), "Layer0");
  ground.definition = storey;
  // Nodes are held by value, so the tree is put together from the inside out: chair and group are
  // finished before they go into the floor, and the floor before it goes into the house.
  ground.children = {chair_node, group};
  InstancedNode house = node(scene, "House", std::nullopt, identity4(), "Layer0");
  house.definition = building;
  house.children = {ground};
  InstancedNode outside = node(scene, "Bench", "chair", translation4(10, 0, 0), "Furniture");
  scene.root.children = {house, outside};
  scene.layer_hidden["Furniture"] = false;
  return scene;
}

// 70 000 points, of which ten triangles use the highest ones.
LocalPrimitive many_points() {
  LocalPrimitive p;
  for (std::size_t i = 0; i < 70000; ++i) {
    p.positions.insert(p.positions.end(), {float(i % 300), float(i / 300), float(i % 7)});
  }
  // The triangles use points 69689 to 69999, all above 65535, so an index cut to 16 bits would
  // name another point. The first triangle is 69999-69700-69698.
  for (std::uint32_t t = 0; t < 10; ++t) p.indices.insert(p.indices.end(), {69999 - t, 69700 - t, 69698 - t});
  p.normals.assign(p.positions.size(), 0.0f);
  p.uvs.assign(p.positions.size() / 3 * 2, 0.0f);
  return p;
}

}  // namespace

// Builds every scene afresh on each call. The names tell the scenes apart.
std::vector<NamedScene> interop_scenes() {
  std::vector<NamedScene> scenes;
  scenes.push_back({"empty", empty_scene()});
  scenes.push_back({"instancing", instancing_scene()});
  // 189² = 35,721 points but 70,688 triangles: the points fit 16-bit indices while the triangle
  // count goes past 65,535. The next two scenes have 70,000 points with ten triangles, and 70,001
  // points with 70,000 triangles.
  scenes.push_back({"split", primitive_scene(grid(188))});
  scenes.push_back({"big_shell", primitive_scene(many_points())});
  scenes.push_back({"big_split", primitive_scene(fan(70000))});
  // Without any points has_extent returns false, so the two placements are expected to be there
  // with zero triangles.
  scenes.push_back({"empty_primitive", primitive_scene(LocalPrimitive{})});
  scenes.push_back({"properties", properties_scene()});
  scenes.push_back({"storeys", storeys_scene()});
  return scenes;
}

namespace {

// One element as the reader should see it. The pointers lead into the scene, which must outlive
// the item and stay unchanged; `mesh` is null when the node's mesh index is out of range.
struct Item {
  const InstancedNode* node;
  std::uint32_t local_id;
  const InstancedMeshResource* mesh;
  Matrix4 world;
};

// A placement met on the walk. Its position in the list decides its local id, position + 2,
// because the project takes 1.
struct Leaf {
  const InstancedNode* node;
  Matrix4 world;
  std::int64_t container = 1;  // local id of its spatial container; -1 for a container
};

// Column-major a · b, which applies b first and then a. A parent moved by 10 and a child moved by
// 1 along x give out[12] = 1 + 10 = 11.
Matrix4 multiply(const Matrix4& a, const Matrix4& b) {
  Matrix4 out{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) out[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
  return out;
}

// What a classifier gave the definition, in capitals when it is an IFC class.
std::string category_of(const InstancedScene& scene, const InstancedNode& n) {
  if (n.definition >= scene.definitions.size()) return "IFCBUILDINGELEMENTPROXY";
  const auto& dictionaries = scene.definitions[n.definition].attribute_dictionaries;
  const auto applied = dictionaries.find("AppliedSchemaTypes");
  if (applied == dictionaries.end()) return "IFCBUILDINGELEMENTPROXY";
  // The first entry with a text decides. Empty ones are skipped, but a text that does not begin
  // with "Ifc" ends the search and leaves the proxy category, even if a later entry would fit.
  // "IfcDoor" becomes "IFCDOOR".
  for (const auto& [schema, type] : applied->second) {
    if (type.text.empty()) continue;
    if (type.text.rfind("Ifc", 0) != 0) break;
    std::string upper = type.text;
    // The cast to unsigned char is needed because toupper is undefined for negative char values
    // other than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }
  return "IFCBUILDINGELEMENTPROXY";
}

// Every placement is an element, depth first; `nodes` counts the spatial tree's nodes: one per
// element and one per category among each element's children.
bool spatial(const std::string& category) {
  // Expects the capitals that category_of returns. Elements of these categories contain others and
  // get no container entry of their own.
  return category == "IFCSITE" || category == "IFCBUILDING" || category == "IFCBUILDINGSTOREY" || category == "IFCSPACE";
}

// Adds the node before its children, so list order is depth-first order and local ids follow from
// it. `container` is passed down unchanged through ordinary groups and replaced only below a
// spatial element.
void flatten(const InstancedScene& scene, const InstancedNode& n, const Matrix4& parent, std::vector<Leaf>& leaves,
             std::size_t& nodes, std::int64_t container = 1) {
  ++nodes;
  const Matrix4 world = multiply(parent, n.transform);
  const bool is_container = spatial(category_of(scene, n));
  leaves.push_back({&n, world, is_container ? -1 : container});
  // After the push the node is at index size - 1, so its local id is size + 1. In storeys_scene
  // the ground floor is the third leaf and has id 4, which the chair, the group and the chair
  // inside the group all get as container.
  const std::int64_t inside = is_container ? static_cast<std::int64_t>(leaves.size()) + 1 : container;
  std::set<std::string> categories;
  // A set, because children of the same category share one category node: two doors side by side
  // add one here and one each in their own calls.
  for (const InstancedNode& child : n.children) categories.insert(category_of(scene, child));
  nodes += categories.size();
  for (const InstancedNode& child : n.children) flatten(scene, child, world, leaves, nodes, inside);
}

// Whether the placed points span a box; the reader cannot take shells that do not.
bool has_extent(const LocalPrimitive& p, const Matrix4& world) {
  if (p.positions.size() < 3) return false;
  for (int axis = 0; axis < 3; ++axis) {
    // Length of the matrix column for this axis, so mirroring does not matter. The translation is
    // left out, as it does not change the size.
    const double scale = std::hypot(world[4 * axis], world[4 * axis + 1], world[4 * axis + 2]);
    float lo = p.positions[axis], hi = lo;
    for (std::size_t i = axis; i < p.positions.size(); i += 3) {
      lo = std::min(lo, p.positions[i]);
      hi = std::max(hi, p.positions[i]);
    }
    // Compared as floats, so a size lost in rounding to float counts as none. One axis with a size
    // is enough: a flat grid passes on x.
    if (static_cast<float>(scale * lo) != static_cast<float>(scale * hi)) return true;
  }
  return false;
}

// A dictionary value as a reader of the document should get it back: its value and its type.
JsonValue typed(const AttributeValue& v) {
  // Number texts must parse, since stoll and stod throw otherwise. A Boolean is true for any text
  // but "0". Kinds without a case of their own, such as Empty, come back as their text with type
  // IFCTEXT.
  JsonValue out = JsonValue::object();
  switch (v.kind) {
    case AttributeKind::Integer:
      out.set("value", JsonValue(static_cast<std::int64_t>(std::stoll(v.text))));
      out.set("type", std::string("IFCINTEGER"));
      break;
    case AttributeKind::Real:
      out.set("value", JsonValue(std::stod(v.text)));
      out.set("type", std::string("IFCREAL"));
      break;
    case AttributeKind::Boolean:
      out.set("value", JsonValue(v.text != "0"));
      out.set("type", std::string("IFCBOOLEAN"));
      break;
    case AttributeKind::List: {
      JsonValue elements = JsonValue::array();
      // Only the values of the elements are kept, not their types. Every branch of typed() sets
      // "value", so the lookup finds one.
      for (const AttributeValue& e : v.elements) elements.push(*typed(e).find("value"));
      out.set("value", std::move(elements));
      out.set("type", std::string("LIST"));
      break;
    }
    default:
      out.set("value", v.text);
      out.set("type", std::string("IFCTEXT"));
  }
  return out;
}

std::int64_t colour_byte(double factor) {
  // Rounds to the nearest whole number, halves away from zero: 0.5 gives 127.5 and then 128. The
  // mask keeps the low eight bits, so a factor above 1 wraps instead of stopping at 255: 1.2 gives
  // 306 and then 50.
  return static_cast<std::int64_t>(std::round(factor * 255.0)) & 0xFF;
}

}  // namespace

// Works in two passes: the first flattens the tree and counts GUIDs, the second describes each
// element. local_ids, categories, guids and names are parallel lists, so each element must push
// exactly one entry to each of them.
void write_expectations(const InstancedScene& scene, const std::filesystem::path& frag_file) {
  // The project's category and the project, then its loose geometry and the placements.
  std::vector<Leaf> leaves;
  std::size_t node_count = 2;
  const bool loose = scene.root.mesh != kNoIndex || scene.root.hidden;
  std::set<std::string> top;
  // Loose geometry counts as a proxy element, so it shares one category node with any top-level
  // placement of that category.
  if (loose) top.insert("IFCBUILDINGELEMENTPROXY");
  for (const InstancedNode& child : scene.root.children) top.insert(category_of(scene, child));
  node_count += top.size();
  // Has to come before the placements: it takes local id 2, and flatten works out container ids
  // from the number of leaves already present.
  if (loose) leaves.push_back({&scene.root, identity4(), 1});
  for (const InstancedNode& child : scene.root.children) flatten(scene, child, identity4(), leaves, node_count);
  // flatten counts a node for each placement it visits, but the loose geometry does not pass
  // through it.
  if (loose) ++node_count;
  std::vector<Item> items;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const InstancedMeshResource* m = nullptr;
    if (leaves[i].node->mesh < scene.meshes.size()) m = &scene.meshes[leaves[i].node->mesh];
    items.push_back({leaves[i].node, static_cast<std::uint32_t>(i) + 2, m, leaves[i].world});
  }
  // Counted over all elements before any is described, since whether a GUID is unique shows only
  // at the end of the walk. The comparison is on the exact text.
  std::map<std::string, std::uint32_t> guid_uses;
  for (const Item& item : items) {
    if (item.node != &scene.root && !item.node->guid.empty()) ++guid_uses[std::string(item.node->guid)];
  }

  JsonValue local_ids = JsonValue::array(), categories = JsonValue::array(), guids = JsonValue::array();
  JsonValue names = JsonValue::array(), triangles = JsonValue::object(), generated = JsonValue::array();
  JsonValue properties = JsonValue::object();
  JsonValue containers = JsonValue::object();
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    // Spatial elements carry -1 and are left out. The key is the element's local id.
    if (leaves[i].container > 0) containers.set(std::to_string(i + 2), leaves[i].container);
  }
  // The set drops equal materials and orders the rest by red, green, blue, alpha and sidedness;
  // the list in the document comes out in that order.
  std::set<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>> materials;
  std::unordered_set<std::string> used;
  // The project: the model's name or its file's; no GUID a reader could work out.
  local_ids.push(std::int64_t{1});
  categories.push(std::string("IFCPROJECT"));
  names.push(scene.model_name.empty() ? scene.file_name : scene.model_name);
  // Null stands for a GUID that cannot be predicted and keeps the list in step with the others.
  guids.push(JsonValue());
  for (const Item& item : items) {
    const InstancedNode& n = *item.node;
    const bool is_loose = &n == &scene.root;
    local_ids.push(std::int64_t{item.local_id});
    categories.push(is_loose ? std::string("IFCBUILDINGELEMENTPROXY") : category_of(scene, n));
    const DefinitionFacts* own = n.definition < scene.definitions.size() ? &scene.definitions[n.definition] : nullptr;
    std::string name = is_loose ? "Loose geometry" : std::string(n.name);
    // A generated name gives way to the definition's name: "Group_4" is expected as "Kitchen
    // corner". Without a definition, "Component_7" stays.
    if (!is_loose && n.name_generated && own && !own->name.empty()) name = own->name;
    names.push(name);
    // The file's own GUID in the IFC form where it names this element alone; others are derived.
    const std::string file_guid(n.guid);
    const auto bytes = guid_bytes_of(file_guid);
    // Three conditions must hold: a placement, a GUID text that yields bytes, and a single use.
    // The two doors of instancing_scene share a GUID, so both get null.
    JsonValue guid = !is_loose && bytes && guid_uses[file_guid] == 1 ? JsonValue(ifc_guid(*bytes)) : JsonValue();
    if (n.name_generated && !is_loose) generated.push(std::int64_t{item.local_id});
    guids.push(std::move(guid));
    // What a reader finds through the element's relations.
    JsonValue sets = JsonValue::object();
    // Writes into whatever `sets` holds at the time of the call; the code for definitions below
    // relies on that.
    auto add_set = [&](const std::string& name, const AttributeDictionary& entries) {
      JsonValue values = JsonValue::object();
      for (const auto& [key, value] : entries) values.set(key, typed(value));
      sets.set(name, std::move(values));
    };
    if (n.dictionaries) {
      if (!n.dictionaries->dynamic_attributes.empty()) add_set("dynamic_attributes", n.dictionaries->dynamic_attributes);
      for (const auto& [name, entries] : n.dictionaries->others) add_set(name, entries);
    }
    const DefinitionFacts* facts = n.definition < scene.definitions.size() ? &scene.definitions[n.definition] : nullptr;
    const std::string material =
        n.material < scene.placement_materials.size() ? scene.placement_materials[n.material].name : "";
    JsonValue type_sets = JsonValue::object();
    std::string classification;
    if (facts && !is_loose) {
      // add_set can only fill `sets`, so the element's own sets are put aside, the definition's
      // are built in their place, and the swap restores the first and leaves the second in
      // `saved`.
      JsonValue saved = std::move(sets);
      sets = JsonValue::object();
      for (const auto& [name, entries] : facts->attribute_dictionaries) add_set(name, entries);
      std::swap(sets, saved);
      type_sets = std::move(saved);
      // The definition's sets are the element's too, listed after its own.
      for (const auto& [name, entries] : facts->attribute_dictionaries) add_set(name, entries);
      auto applied = facts->attribute_dictionaries.find("AppliedSchemaTypes");
      if (applied != facts->attribute_dictionaries.end() && !applied->second.empty()) {
        classification = applied->second.begin()->second.text;
      }
    }
    // Elements with no definition, material or dictionaries get no entry at all. The back door has
    // only a definition and is still listed.
    if (facts || !material.empty() || n.dictionaries) {
      JsonValue found = JsonValue::object();
      found.set("type", facts ? facts->name : std::string());
      found.set("description", facts ? facts->description : std::string());
      found.set("classification", classification);
      found.set("material", material);
      found.set("sets", std::move(sets));
      found.set("type_sets", std::move(type_sets));
      properties.set(std::to_string(item.local_id), std::move(found));
    }
    // Elements without a mesh have no entry in `triangles`, whereas a mesh with nothing to count
    // has an entry of 0.
    if (!item.mesh) continue;
    std::int64_t count = 0;
    for (const LocalPrimitive& p : item.mesh->primitives) {
      const auto shown = shown_material(scene, n, p);
      // A primitive that is not shown adds neither triangles nor a material. One that is shown but
      // has no extent still adds its material.
      if (!shown) continue;
      if (has_extent(p, item.world)) count += static_cast<std::int64_t>(p.indices.size() / 3);
      if (*shown < scene.materials.size()) {
        const GltfMaterial& m = scene.materials[*shown];
        materials.insert({colour_byte(m.base_color[0]), colour_byte(m.base_color[1]), colour_byte(m.base_color[2]),
                          colour_byte(m.base_color[3]), m.double_sided ? 1 : 0});
      } else {
        materials.insert({255, 255, 255, 255, 0});
      }
    }
    triangles.set(std::to_string(item.local_id), count);
  }

  JsonValue layers = JsonValue::object();
  for (const auto& [name, hidden] : scene.layer_hidden) layers.set(name, hidden);
  JsonValue colors = JsonValue::object();
  for (const auto& [name, rgb] : scene.layer_colors) {
    JsonValue channels = JsonValue::array();
    for (const std::uint8_t channel : rgb) channels.push(int{channel});
    colors.set(name, std::move(channels));
  }
  JsonValue metadata = JsonValue::object();
  metadata.set("layer_hidden", std::move(layers));
  metadata.set("layer_colors", std::move(colors));
  metadata.set("generated_name_guids", JsonValue::array());  // the reader check fills them in
  JsonValue source = JsonValue::object();
  std::string version = scene.version;
  // Strips one pair of braces, so "{1.2}" becomes "1.2". The size check comes first because
  // front() and back() need a non-empty string. A bare "{}" becomes empty and is then left out.
  if (version.size() >= 2 && version.front() == '{' && version.back() == '}') version = version.substr(1, version.size() - 2);
  if (!version.empty() && version != "unknown") source.set("application_version", version);
  if (scene.units) source.set("units", *scene.units);
  if (!scene.model_name.empty()) source.set("name", scene.model_name);
  if (!scene.model_description.empty()) source.set("description", scene.model_description);
  if (!scene.model_attribute_dictionaries.empty()) {
    JsonValue dictionaries = JsonValue::object();
    for (const auto& [name, entries] : scene.model_attribute_dictionaries) {
      JsonValue values = JsonValue::object();
      // Model dictionaries are written as plain values without types, unlike the sets of the
      // elements.
      for (const auto& [key, value] : entries) values.set(key, *typed(value).find("value"));
      dictionaries.set(name, std::move(values));
    }
    source.set("attribute_dictionaries", std::move(dictionaries));
  }
  metadata.set("source", std::move(source));
  JsonValue units = JsonValue::object();
  // The length unit is METRE whatever the scene's own units are; those appear only as the display
  // unit, and only when the scene names them.
  units.set("length", std::string("METRE"));
  if (scene.units) units.set("display", display_unit_name(*scene.units));
  metadata.set("units", std::move(units));
  if (!scene.views.empty()) {
    JsonValue views = JsonValue::array();
    auto triple = [](const std::array<double, 3>& p) {
      JsonValue out = JsonValue::array();
      for (double c : p) out.push(c);
      return out;
    };
    for (const SceneView& v : scene.views) {
      JsonValue view = JsonValue::object();
      view.set("name", v.name);
      view.set("own", v.own);
      view.set("eye", triple(v.eye));
      view.set("target", triple(v.target));
      view.set("up", triple(v.up));
      view.set("fov", v.fov);
      view.set("orthographic", v.orthographic);
      view.set("height", v.height);
      views.push(std::move(view));
    }
    metadata.set("views", std::move(views));
  }

  JsonValue material_list = JsonValue::array();
  for (const auto& [r, g, b, a, faces] : materials) {
    JsonValue m = JsonValue::object();
    m.set("r", r);
    m.set("g", g);
    m.set("b", b);
    m.set("a", a);
    m.set("renderedFaces", faces);
    material_list.push(std::move(m));
  }

  JsonValue doc = JsonValue::object();
  doc.set("generated_name_ids", std::move(generated));
  doc.set("containers", std::move(containers));
  // One more than the elements, for the project, so it equals the length of local_ids.
  doc.set("items", static_cast<std::int64_t>(items.size() + 1));
  doc.set("local_ids", std::move(local_ids));
  doc.set("categories", std::move(categories));
  doc.set("guids", std::move(guids));
  doc.set("names", std::move(names));
  doc.set("metadata", std::move(metadata));
  doc.set("spatial_nodes", static_cast<std::int64_t>(node_count));
  doc.set("triangles", std::move(triangles));
  doc.set("materials", std::move(material_list));
  doc.set("properties", std::move(properties));

  // The suffix is appended to the full name, so "a.frag" gets "a.frag.json". Binary mode keeps
  // line ends the same on all platforms.
  std::ofstream out(frag_file.string() + ".json", std::ios::binary);
  out << to_json_string(doc, 2);
  // Flushing here brings out errors that buffering would hide until the stream is destroyed; a
  // file that could not be opened ends up here as well.
  if (!out.flush()) throw std::runtime_error("cannot write expectations beside " + frag_file.string());
}

}  // namespace testing_support
