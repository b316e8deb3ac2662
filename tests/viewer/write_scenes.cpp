// Writes the scenes the viewer test looks at, as .frag files in the given folder:
// colours.frag  a red block (layer Walls), a blue block (layer Roof) and a green block on a layer
//               the file marks hidden, so a correct page shows red and blue and no green; each
//               layer's colour is another block's, so "by layer" shows green and red and no blue;
//               the red block has a definition, a material and two dictionaries for the panel;
// item_named_layer.frag  one block on a layer named like the category of material items, with
//               a definition, a material and a dictionary, so that layer holds items of both kinds;
// views.frag    a red block at the origin and a blue one 6 m along x, with the model's own view
//               square on the red block's front from 3 m away (35 degrees) and a page "Top"
//               looking down on the blue one (orthographic, 2.5 m high), so each shows one block;
// empty.frag    no items at all;  no_geometry.frag  one named item without a mesh.
#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <utility>

#include "quorvel/export/fragments_file.hpp"
#include "support/fragments_scenes.hpp"

namespace {

using namespace testing_support;

// A unit cube with four corners per face, so each face is shaded flat.
quorvel::LocalPrimitive cube(std::size_t material) {
  static constexpr std::array<std::array<int, 12>, 6> kFaces = {{
      {0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1},  // +z
      {1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0},  // -z
      {1, 0, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1},  // +x
      {0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0},  // -x
      {0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0},  // +y
      {0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1},  // -y
  }};
  quorvel::LocalPrimitive p;
  for (const auto& face : kFaces) {
    const auto base = static_cast<std::uint32_t>(p.positions.size() / 3);
    for (int v : face) p.positions.push_back(static_cast<float>(v));
    p.indices.insert(p.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  }
  p.normals.assign(p.positions.size(), 0.0f);
  p.uvs.assign(p.positions.size() / 3 * 2, 0.0f);
  p.material = material;
  return p;
}

quorvel::InstancedScene colours() {
  quorvel::InstancedScene scene = empty_scene();
  scene.layer_hidden["Walls"] = false;
  scene.layer_hidden["Roof"] = false;
  scene.layer_hidden["Hidden"] = true;
  scene.layer_colors["Walls"] = {0, 255, 0};
  scene.layer_colors["Roof"] = {255, 0, 0};
  scene.layer_colors["Hidden"] = {0, 0, 255};
  scene.materials = {material(1, 0, 0, 1, false), material(0, 0, 1, 1, false), material(0, 1, 0, 1, false)};
  scene.meshes.push_back(mesh("red", {cube(0)}));
  scene.meshes.push_back(mesh("blue", {cube(1)}));
  scene.meshes.push_back(mesh("green", {cube(2)}));
  quorvel::InstancedNode red = node(scene, "Red block", "red", translation4(0, 0, 0), "Walls", "GUID-RED");
  red.definition = add_definition(
      scene, {7, "Door leaf", "", "Flush leaf", {{"dynamic_attributes", {{"leaves", {quorvel::AttributeKind::Integer, "2"}}}}}});
  red.material = add_placement_material(scene, "Oak veneer", std::array<std::int32_t, 4>{150, 111, 51, 255});
  red.dictionaries = dictionaries({{"width", "90"}}, {{"IFC 2x3", {{"ObjectType", "IfcDoor"}}}});
  scene.root.children.push_back(std::move(red));
  scene.root.children.push_back(node(scene, "Blue block", "blue", translation4(2, 0, 0), "Roof", "GUID-BLUE"));
  scene.root.children.push_back(node(scene, "Green block", "green", translation4(1, 1.5, 0), "Hidden", "GUID-GREEN"));
  return scene;
}

quorvel::InstancedScene item_named_layer() {
  quorvel::InstancedScene scene = empty_scene();
  scene.layer_hidden["IFCMATERIAL"] = false;
  scene.materials = {material(1, 0, 0, 1, false)};
  scene.meshes.push_back(mesh("red", {cube(0)}));
  quorvel::InstancedNode block = node(scene, "Crate", "red", identity4(), "IFCMATERIAL", "GUID-CRATE");
  block.definition = add_definition(scene, {3, "Crate type", "", "", {}});
  block.material = add_placement_material(scene, "Pine");
  block.dictionaries = dictionaries({{"depth", "40"}});
  scene.root.children.push_back(std::move(block));
  return scene;
}

quorvel::InstancedScene views() {
  quorvel::InstancedScene scene = empty_scene();
  scene.materials = {material(1, 0, 0, 1, false), material(0, 0, 1, 1, false)};
  scene.meshes.push_back(mesh("red", {cube(0)}));
  scene.meshes.push_back(mesh("blue", {cube(1)}));
  scene.root.children.push_back(node(scene, "Red block", "red", identity4(), "Layer0", "GUID-RED"));
  scene.root.children.push_back(node(scene, "Blue block", "blue", translation4(6, 0, 0), "Layer0", "GUID-BLUE"));
  quorvel::SceneView own;
  own.own = true;
  own.eye = {0.5, 0.5, 4.0};
  own.target = {0.5, 0.5, 0.5};
  own.fov = 35.0;
  quorvel::SceneView top;
  top.name = "Top";
  top.eye = {6.5, 10.0, 0.5};
  top.target = {6.5, 0.0, 0.5};
  top.up = {0.0, 0.0, -1.0};
  top.orthographic = true;
  top.height = 2.5;
  scene.views = {own, top};
  return scene;
}

quorvel::InstancedScene no_geometry() {
  quorvel::InstancedScene scene = empty_scene();
  scene.root.children.push_back(node(scene, "Empty group", std::nullopt, identity4(), "Layer0", "GUID-GROUP"));
  return scene;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: viewer_scenes <output folder>\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  try {
    std::filesystem::create_directories(dir);
    for (const char* name : {"colours.frag", "item_named_layer.frag", "views.frag", "empty.frag", "no_geometry.frag"}) {
      std::filesystem::remove(dir / name);
    }
    quorvel::export_fragments(colours(), dir / "colours.frag", false);
    quorvel::export_fragments(item_named_layer(), dir / "item_named_layer.frag", false);
    quorvel::export_fragments(views(), dir / "views.frag", false);
    quorvel::export_fragments(empty_scene(), dir / "empty.frag", false);
    quorvel::export_fragments(no_geometry(), dir / "no_geometry.frag", false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "viewer_scenes: %s\n", e.what());
    return 1;
  }
  return 0;
}
