#pragma once
// The primitive scene: every placement with its own world-space primitives (metres, Y up).
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quorvel/scene/instanced_scene.hpp"

namespace quorvel {

struct InstanceNode {
  std::string name;
  std::string definition_name;  // empty when the definition is not found
  std::string layer;
  std::array<double, 3> position_mm{};  // world origin, file axes
  AttributeDictionary dynamic_attributes;
  std::vector<InstanceNode> children;
  AttributeDictionaries attribute_dictionaries;
};

struct GlbPrimitive {
  std::vector<float> positions;
  std::vector<float> normals;
  std::vector<float> uvs;
  std::vector<std::uint32_t> indices;
  std::size_t material = 0;
  std::string name;  // key of Scene::meshes
};

struct MeshMetadata {
  std::string name;
  std::string definition_name;
  std::string layer;
  std::array<double, 3> position_mm{};
  AttributeDictionary dynamic_attributes;
  std::string path;  // display names from the root, joined by " / "
  AttributeDictionaries attribute_dictionaries;
};

struct Scene {
  InstanceNode root;
  std::map<std::string, MeshMetadata> meshes;
  std::vector<GlbPrimitive> primitives;
  std::vector<GltfMaterial> materials;
  std::vector<SceneTexture> textures;
  std::map<std::string, bool> layer_hidden;
};

}  // namespace quorvel
