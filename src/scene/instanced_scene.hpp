#pragma once
// The instanced scene: placed nodes sharing mesh resources, in metres with Y up.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/base/values.hpp"
#include "quorvel/raw/attributes.hpp"

namespace quorvel {

struct SceneBounds {
  std::array<double, 3> min{};
  std::array<double, 3> max{};
  std::array<double, 3> size{};
  std::array<double, 3> center{};
};

struct InstancedNode {
  std::string name;
  bool name_generated = false;
  std::optional<std::int64_t> definition_id;  // the component it places
  std::string definition_name;
  std::string definition_guid;
  std::string material;                         // its own material, painting what is bare inside
  std::optional<std::array<std::int32_t, 4>> material_color;  // red, green, blue, alpha
  std::string layer;
  std::string guid;
  std::array<double, 16> transform{};  // column order
  std::array<double, 3> position_mm{};
  AttributeDictionary dynamic_attributes;
  AttributeDictionaries attribute_dictionaries;
  std::optional<std::string> mesh_id;
  std::vector<InstancedNode> children;
};

struct LocalPrimitive {
  std::vector<float> positions;
  std::vector<float> normals;
  std::vector<float> uvs;
  std::vector<std::uint32_t> indices;
  std::size_t material = 0;
};

struct InstancedMeshResource {
  std::string id;
  std::optional<std::int64_t> definition_id;
  std::string definition_name;
  std::string key;
  std::vector<LocalPrimitive> primitives;
};

struct GltfMaterial {
  std::string name;
  std::string unused_name;  // kept for layout parity; nothing reads it
  std::array<double, 4> base_color{};
  double metallic = 0.0;
  double roughness = 0.8;
  std::optional<std::size_t> texture;
  bool double_sided = false;
};

struct SceneTexture {
  std::vector<std::uint8_t> data;
  std::string mime_type;
  std::string name;
};

// What a definition says of itself besides its geometry.
struct DefinitionFacts {
  std::string name;
  std::string guid;
  std::string description;
  AttributeDictionaries attribute_dictionaries;
};

struct InstancedScene {
  std::optional<SceneBounds> bounds;
  InstancedNode root;
  std::vector<InstancedMeshResource> meshes;
  std::vector<GltfMaterial> materials;
  std::vector<SceneTexture> textures;
  std::map<std::string, bool> layer_hidden;
  std::string version;               // the writing application's, as the file states it
  std::optional<std::string> units;  // the model's length unit, when the file states one
  std::map<std::string, Rgb> layer_colors;
  std::map<std::int64_t, DefinitionFacts> definitions;  // those with a description or dictionaries
  std::string model_name;
  std::string model_description;
  AttributeDictionaries model_attribute_dictionaries;
};

}  // namespace quorvel
