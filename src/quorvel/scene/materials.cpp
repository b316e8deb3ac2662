/*
 * Turns a material id into a material, a material into one RGBA value, and a layer into the pair
 * of colours an unpainted face shows. The functions only read the parse result, and a missing link
 * ends in an empty result or a fallback rather than an error. default_colors always yields a pair,
 * while the other two can come back empty.
 */
#include "quorvel/scene/materials.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel {

std::shared_ptr<RawMaterial> find_material(const RawParsed& parsed,
                                           std::optional<std::int64_t> material_id) {
  if (!material_id) return nullptr;
  auto name = parsed.material_names.find(*material_id);
  if (name == parsed.material_names.end()) return nullptr;
  if (auto it = parsed.materials_by_key.find(name->second); it != parsed.materials_by_key.end()) {
    return it->second;
  }
  if (auto it = parsed.materials.find(name->second); it != parsed.materials.end()) {
    return it->second;
  }
  return nullptr;
}

std::optional<Rgba> material_color(const std::shared_ptr<RawMaterial>& material) {
  if (!material) return std::nullopt;
  // Both factors are clamped first, so the result stays within 0 to 255: alpha 200 at opacity 0.5
  // gives 100.
  const double alpha = std::clamp(material->alpha, 0, 255) / 255.0 *
                       std::clamp(material->opacity, 0.0, 1.0) * 255.0;
  return Rgba{material->red, material->green, material->blue,
              static_cast<std::int32_t>(std::lround(alpha))};
}

namespace {

Rgba opaque(const Rgb& c) { return {c[0], c[1], c[2], 255}; }

}  // namespace

FaceColors default_colors(const RawParsed& parsed, const std::string& layer) {
  // The last style in the list counts as the current one.
  const RawStyle* style = parsed.styles.empty() ? nullptr : &parsed.styles.back();
  if (style && style->color_by_layer.value_or(false)) {
    // A layer with no recorded colour falls through to the style's face colours.
    if (auto it = parsed.layer_colors.find(layer); it != parsed.layer_colors.end()) {
      return {opaque(it->second), opaque(it->second)};
    }
  }
  FaceColors colors{kDefaultFrontFace, kDefaultBackFace};
  if (style && style->front_face_color) colors.front = opaque(*style->front_face_color);
  if (style && style->back_face_color) colors.back = opaque(*style->back_face_color);
  return colors;
}

}  // namespace quorvel
