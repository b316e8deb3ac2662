#pragma once
// The high-level, read-only model of a parsed .skp file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvel/base/parse_options.hpp"
#include "quorvel/base/values.hpp"
#include "quorvel/raw/attributes.hpp"
#include "quorvel/raw/entities.hpp"

namespace quorvel {

struct Edge {
  std::int64_t id = 0;
  std::int64_t start = 0;  // 0 when the file gives no vertex
  std::int64_t end = 0;
  bool flag_bit3 = false;
  bool flag_bit4 = false;
  bool flag_bit0 = false;
};

struct Face {
  std::int64_t id = 0;
  std::vector<std::vector<CoEdge>> loops;
  std::optional<Point3> normal;
  std::optional<std::int64_t> front_material;
  std::optional<std::int64_t> back_material;
  std::optional<std::array<double, 9>> front_uv;
  std::optional<std::array<double, 9>> back_uv;
  bool front_texture_flag = false;
  bool back_texture_flag = false;
  bool draw_flag = false;
};

struct Instance {
  std::string name;
  std::optional<std::int64_t> definition_id;
  std::string guid;
  std::vector<double> transform;
  std::string layer;  // a layer name once resolvable
  AttributeDictionary dynamic_attributes;
  AttributeDictionaries attribute_dictionaries;
  std::optional<std::int64_t> material_id;
  bool draw_flag = false;
};

struct Definition {
  std::int64_t id = 0;
  std::string guid;
  std::string name;
  std::map<std::int64_t, Vertex> vertices;
  std::map<std::int64_t, Edge> edges;
  std::map<std::int64_t, Face> faces;
  std::vector<Instance> instances;
  std::vector<SectionPlane> section_planes;
  std::vector<TextEntity> texts;
  std::vector<Dimension> dimensions;
  std::vector<ConstructionLine> construction_lines;
  std::vector<ConstructionPoint> construction_points;
  std::string description;
  AttributeDictionaries attribute_dictionaries;  // all of them, "dynamic_attributes" too
  bool flag_5d1b = false;
  bool flag_5e1b = false;
  bool flag_8315 = false;
};

struct Layer {
  std::string name;
  std::array<std::uint8_t, 3> color{};
  bool hidden = false;
};

struct Page {
  std::string name;
  std::optional<Point3> eye;
  std::optional<Point3> target;
  std::optional<Point3> up;
  double fov = 35.0;
  bool orthographic = false;
  double ortho_height = 0.0;
  std::vector<std::string> hidden_layers;
};

struct Texture {
  std::string file_name;
  double x_scale = 0.0;
  double y_scale = 0.0;
  // The image file's bytes, one copy for every material that names the file.
  std::shared_ptr<const std::vector<std::uint8_t>> image;

  // Writes the image bytes to path: logic_error without image, runtime_error on I/O failure.
  void save(const std::filesystem::path& path) const;
};

struct Material {
  std::string name;
  std::array<std::uint8_t, 4> color{};  // r, g, b, a
  double opacity = 1.0;
  std::optional<std::int64_t> id;  // the lowest material id naming it
  std::optional<Texture> texture;
  bool colorized = false;
  std::int32_t colorize_type = 0;
};

using Style = RawStyle;

struct SkpModel {
  std::string version;
  std::optional<std::string> units;
  std::string name;
  std::string description;
  AttributeDictionaries attribute_dictionaries;
  std::map<std::int64_t, Definition> definitions;
  std::vector<Layer> layers;
  std::vector<Page> pages;
  std::vector<Dimension> dimensions;
  std::deque<Material> materials;  // never reallocated, so pointers into it stay valid
  std::vector<Style> styles;
  Definition root_definition;
  std::unordered_map<std::int64_t, std::size_t> material_index;

  // The top-level definition (id 0).
  Definition& root() { return root_definition; }
  const Definition& root() const { return root_definition; }
  // The material with this id, or null.
  Material* material_by_id(std::int64_t id);
  const Material* material_by_id(std::int64_t id) const;
  // Every indexed material by id.
  std::map<std::int64_t, Material*> materials_by_id();
  std::map<std::int64_t, const Material*> materials_by_id() const;
};

}  // namespace quorvel
