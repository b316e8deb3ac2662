#pragma once
// Small instanced scenes built in code, and what a Fragments reader should find in their output.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/scene/instanced_scene.hpp"

namespace testing_support {

using Matrix4 = std::array<double, 16>;

Matrix4 identity4();
Matrix4 translation4(double x, double y, double z);
// Column-order scale (negative values mirror).
Matrix4 scale4(double x, double y, double z);

// A grid of cells x cells quads (2 triangles each) in the XY plane, unit size, with material index.
quorvel::LocalPrimitive grid(std::size_t cells, std::size_t material = 0);
// A triangle fan with `triangles` triangles over triangles + 1 points.
quorvel::LocalPrimitive fan(std::size_t triangles, std::size_t material = 0);

// A node of the scene placing the mesh of that id (an id no mesh has: a mesh missing from the
// scene) on that layer ("": none). Meshes come before the nodes that place them.
quorvel::InstancedNode node(quorvel::InstancedScene& scene, std::string name,
                            std::optional<std::string> mesh_id = std::nullopt, Matrix4 transform = identity4(),
                            const std::string& layer = "Layer0", std::string guid = "");
// The scene's layer of that name, added on first use.
std::uint32_t layer_index(quorvel::InstancedScene& scene, const std::string& name);
// Adds a definition; definitions are added in id order.
std::uint32_t add_definition(quorvel::InstancedScene& scene, quorvel::DefinitionFacts facts);
// A node's dictionaries.
std::shared_ptr<const quorvel::InstanceDictionaries> dictionaries(quorvel::AttributeDictionary dynamic_attributes,
                                                                 quorvel::AttributeDictionaries others = {});
// Adds a placement material.
std::uint32_t add_placement_material(quorvel::InstancedScene& scene, std::string name,
                                     std::optional<std::array<std::int32_t, 4>> color = std::nullopt);
quorvel::InstancedMeshResource mesh(std::string id, std::vector<quorvel::LocalPrimitive> primitives);
quorvel::GltfMaterial material(double r, double g, double b, double a, bool double_sided);
// An empty scene with a root named "ROOT" on "Layer0" and the layer visible.
quorvel::InstancedScene empty_scene();

struct NamedScene {
  std::string name;
  quorvel::InstancedScene scene;
};
// Scenes that exercise the writer's cases: instancing, mirroring, splits, big shells, GUIDs, materials.
std::vector<NamedScene> interop_scenes();

// Writes the expectations a reader check compares against (items, categories, metadata,
// spatial tree, triangles per item, materials) as JSON beside a .frag file.
void write_expectations(const quorvel::InstancedScene& scene, const std::filesystem::path& frag_file);

}  // namespace testing_support
