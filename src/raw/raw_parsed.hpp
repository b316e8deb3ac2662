/*
 * Plain data that carries a whole model from reading to scene building, with defaults standing in
 * where nothing was set. Faces and placements name materials by integer id and placements name
 * definitions the same way, to be resolved through the maps of RawParsed. The top level's geometry
 * sits apart in root, outside the id-keyed definitions.
 */
#pragma once
// The format-neutral parse result that both readers produce.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/raw/geometry_builder.hpp"

namespace quorvel {

struct RawTexture {
  std::string file_name;
  // Length that one repeat of the image covers; make_side uses 1.0 for a scale not above 1e-9, so
  // the default 0.0 never becomes a divisor.
  double x_scale = 0.0;
  double y_scale = 0.0;
  // To texture_slot an absent image and an empty one are the same: no texture.
  std::optional<std::vector<std::uint8_t>> image;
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
  bool flag_5d1b = false;
  bool flag_5e1b = false;
  bool flag_8315 = false;
  GeometryBuilder geometry;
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
  double value_23506 = 0.0;
  std::optional<Point3> point_23503;
  std::optional<Point3> point_23504;
  std::string text;
};

struct RawParsed {
  std::string version = "unknown";
  std::optional<std::string> units;
  std::map<std::string, Rgb> layer_colors;
  std::vector<std::string> layer_order;
  std::map<std::string, bool> layer_hidden;
  std::map<std::int64_t, std::string> layer_names;
  std::vector<RawPage> pages;
  std::vector<RawDimension> dimensions;
  std::map<std::int64_t, std::string> material_names;
  std::map<std::string, std::shared_ptr<RawMaterial>> materials_by_key;
  std::map<std::string, std::shared_ptr<RawMaterial>> materials;
  std::vector<RawStyle> styles;
  std::map<std::int64_t, RawDefinition> definitions;
  std::string root_name = "ROOT";
  std::string root_definition_name = "ROOT_MODEL";
  GeometryBuilder root;
};

// Layer0 exists in every model: grey and shown unless the file says otherwise.
inline void add_default_layer(RawParsed& parsed) {
  // The colour entry decides for both tables, so a Layer0 that already has a colour is not listed
  // again, and a second call changes nothing.
  if (!parsed.layer_colors.count("Layer0")) {
    parsed.layer_order.push_back("Layer0");
    parsed.layer_colors["Layer0"] = {136, 136, 136};
  }
  // try_emplace leaves a flag that is already there as it is.
  parsed.layer_hidden.try_emplace("Layer0", false);
}

}  // namespace quorvel
