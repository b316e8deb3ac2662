#pragma once
// The format-neutral parse result that both readers produce.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/raw/attributes.hpp"
#include "quorvel/raw/geometry_store.hpp"

namespace quorvel {

struct RawTexture {
  std::string file_name;
  double x_scale = 0.0;
  double y_scale = 0.0;
  // Shared: materials naming the same container entry hold one copy. Null when none was found.
  std::shared_ptr<const std::vector<std::uint8_t>> image;
};

struct RawMaterial {
  std::string name;
  std::int32_t red = 128;
  std::int32_t green = 128;
  std::int32_t blue = 128;
  std::int32_t alpha = 255;
  double opacity = 1.0;
  bool colorized = false;
  std::int32_t colorize_type = 0;
  std::optional<RawTexture> texture;
};

struct RawDefinition {
  std::string guid;
  std::string name;
  // The two behaviour flags: modern items 5D1B and 5E1B equal to 1, legacy flag bits 0 and 1.
  bool behaviour_flag_0 = false;
  bool behaviour_flag_1 = false;
  bool is_image = false;  // the definition belongs to an image
  GeometryStore geometry;
  std::string description;
  AttributeDictionaries attribute_dictionaries;  // all of them, "dynamic_attributes" too
};

// A camera as the file stores it: file axes, inches; fov in degrees, for a perspective view.
struct RawCamera {
  Point3 eye{};
  Point3 target{};
  std::optional<Point3> up;
  double fov = 35.0;
  bool orthographic = false;
  double ortho_height = 0.0;  // the orthographic view's height, as stored
};

struct RawPage {
  std::string name;
  std::optional<Point3> eye;
  std::optional<Point3> target;
  std::optional<Point3> up;
  double fov = 35.0;
  bool orthographic = false;
  double ortho_height = 0.0;
  std::vector<std::int64_t> layer_ids;
};

struct RawDimension {
  Point3 start{};
  Point3 end{};
  double value = 0.0;
  std::optional<Point3> point_a;
  std::optional<Point3> point_b;
  std::string text;
};

struct RawParsed {
  std::string version = "unknown";
  std::optional<std::string> units;
  // The model's own name, description and dictionaries, where the file holds them.
  std::string model_name;
  std::string model_description;
  AttributeDictionaries model_attribute_dictionaries;
  std::map<std::string, Rgb> layer_colors;
  std::vector<std::string> layer_order;
  std::map<std::string, bool> layer_hidden;
  std::map<std::int64_t, std::string> layer_names;
  std::vector<RawPage> pages;
  std::optional<RawCamera> camera;  // the model's own: the view it was saved in
  std::vector<RawDimension> dimensions;
  std::map<std::int64_t, std::string> material_names;
  std::map<std::string, std::shared_ptr<RawMaterial>> materials_by_key;
  std::map<std::string, std::shared_ptr<RawMaterial>> materials;
  // The model's styles; the last is the one it is shown with (its own copy of the selected
  // style, with the changes made since).
  std::vector<RawStyle> styles;
  std::map<std::int64_t, RawDefinition> definitions;
  std::string root_name = "ROOT";
  std::string root_definition_name = "ROOT_MODEL";
  GeometryStore root;
};

// Both formats keep the model's name and description in a dictionary named "ModelProperties".
inline void take_model_properties(const AttributeDictionaries& dictionaries, RawParsed& parsed) {
  const auto found = dictionaries.find("ModelProperties");
  if (found == dictionaries.end()) return;
  parsed.model_name = text_at(found->second, "Name");
  parsed.model_description = text_at(found->second, "Description");
}

// Layer0 exists in every model: grey and shown unless the file says otherwise.
inline void add_default_layer(RawParsed& parsed) {
  if (!parsed.layer_colors.count("Layer0")) {
    parsed.layer_order.push_back("Layer0");
    parsed.layer_colors["Layer0"] = {136, 136, 136};
  }
  parsed.layer_hidden.try_emplace("Layer0", false);
}

}  // namespace quorvel
