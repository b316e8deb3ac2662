#pragma once
// The instanced scene: placed nodes sharing mesh resources, in metres with Y up.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/base/values.hpp"
#include "quorvel/raw/attributes.hpp"
#include "quorvel/raw/raw_instance.hpp"
#include "quorvel/base/text_arena.hpp"

namespace quorvel {

struct SceneBounds {
  std::array<double, 3> min{};
  std::array<double, 3> max{};
  std::array<double, 3> size{};
  std::array<double, 3> center{};
};

// Millions of these in a large model: texts that repeat are kept once in the scene and named by
// index, and its own texts are views of the scene's `texts`. About 280 bytes a placement with
// its texts, and no heap block of its own.
struct InstancedNode {
  std::string_view name;
  std::string_view guid;
  std::array<double, 16> transform{};  // column order
  std::array<double, 3> position_mm{};  // world origin, file axes
  std::uint32_t definition = kNoIndex;  // in definitions: the component it places
  std::uint32_t mesh = kNoIndex;        // in meshes
  std::uint32_t layer = kNoIndex;       // in layers
  std::uint32_t material = kNoIndex;    // in placement_materials: its own, painting what is bare inside
  std::uint32_t bare_paint = kNoIndex;  // in bare_paints: what its mesh's bare faces show
  bool name_generated = false;
  // Hidden by the author (its flag, its layer's or a holder's): kept, with no mesh. On the root:
  // its own geometry is, on a hidden default layer.
  bool hidden = false;
  std::shared_ptr<const InstanceDictionaries> dictionaries;  // its instance's; null when none
  std::vector<InstancedNode> children;
};

// Which faces a primitive holds, and so the material each placement shows it in. A mesh holds a
// definition's faces once, whatever its placements are painted with.
enum class Paint : std::uint8_t {
  own,          // faces in a material of their own: the primitive's
  bare,         // fronts of faces bare on both sides: the placement's front colour, or its one
                // colour on both sides where front and back show alike
  bare_behind,  // the backs of those, wound the other way: the placement's back colour, where
                // that differs from the front's
  bare_front,   // bare fronts of faces painted behind
  bare_back,    // bare backs of faces painted in front
};

struct LocalPrimitive {
  std::vector<float> positions;
  std::vector<float> normals;
  std::vector<float> uvs;
  std::vector<std::uint32_t> indices;
  std::size_t material = 0;  // in materials, for own faces; see shown_material
  Paint paint = Paint::own;
};

// The materials a placement shows bare faces in: one-sided ones for each side, and a two-sided
// one where both sides show alike.
struct BarePaint {
  std::uint32_t front = kNoIndex, back = kNoIndex, both = kNoIndex;  // in materials
  friend bool operator==(const BarePaint&, const BarePaint&) = default;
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

// A definition as its placements show it, besides its geometry.
struct DefinitionFacts {
  std::int64_t id = 0;
  std::string name;
  std::string guid;
  std::string description;
  AttributeDictionaries attribute_dictionaries;
};

// A material a placement is painted with.
struct PlacementMaterial {
  std::string name;
  std::optional<std::array<std::int32_t, 4>> color;  // red, green, blue, alpha
};

// A camera the author saved: the model's own or a scene page's, in metres with Y up.
struct SceneView {
  std::string name;  // the page's; empty for the model's own
  bool own = false;  // the view the model was saved in, which its picture shows
  std::array<double, 3> eye{}, target{}, up{0.0, 1.0, 0.0};
  double fov = 35.0;  // degrees, of a perspective view
  bool orthographic = false;
  double height = 0.0;  // of an orthographic view, in metres
};

struct InstancedScene {
  // What the nodes' names and GUIDs view; shared by copies of the scene, so that theirs stay valid.
  std::shared_ptr<TextArena> texts = std::make_shared<TextArena>();
  std::optional<SceneBounds> bounds;
  InstancedNode root;
  std::vector<InstancedMeshResource> meshes;
  std::vector<GltfMaterial> materials;
  std::vector<BarePaint> bare_paints;
  std::vector<SceneTexture> textures;
  std::map<std::string, bool> layer_hidden;
  std::string version;               // the writing application's, as the file states it
  std::optional<std::string> units;  // the model's length unit, when the file states one
  std::map<std::string, Rgb> layer_colors;
  std::vector<DefinitionFacts> definitions;  // every one of the file, by id
  std::vector<std::string> layers;
  std::vector<PlacementMaterial> placement_materials;
  std::string model_name;
  // The name of the file the model was read from, without folder and extension, where the host
  // gave one: the model's name in the document when the model has none of its own.
  std::string file_name;
  std::string model_description;
  AttributeDictionaries model_attribute_dictionaries;
  std::vector<SceneView> views;  // the model's own first, where the file has one, then the pages
};

// The material in materials a node shows a primitive of its mesh in; none where it draws none
// of it.
inline std::optional<std::size_t> shown_material(const InstancedScene& scene, const InstancedNode& node,
                                                 const LocalPrimitive& primitive) {
  if (primitive.paint == Paint::own) return primitive.material;
  if (node.bare_paint >= scene.bare_paints.size()) return std::nullopt;
  const BarePaint& paint = scene.bare_paints[node.bare_paint];
  const bool alike = paint.both != kNoIndex;
  std::uint32_t shown = kNoIndex;
  switch (primitive.paint) {
    case Paint::bare: shown = alike ? paint.both : paint.front; break;
    case Paint::bare_behind: shown = alike ? kNoIndex : paint.back; break;
    case Paint::bare_front: shown = paint.front; break;
    case Paint::bare_back: shown = paint.back; break;
    case Paint::own: break;
  }
  if (shown == kNoIndex) return std::nullopt;
  return shown;
}

}  // namespace quorvel
