#pragma once
// Material lookup and the colours that faces and instances take from it.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quorvel/raw/raw_parsed.hpp"

namespace quorvel {

using Rgba = std::array<std::int32_t, 4>;

// Material of an id through material_names, then materials_by_key, then materials; empty if none.
std::shared_ptr<RawMaterial> find_material(const RawParsed& parsed,
                                           std::optional<std::int64_t> material_id);

// (red, green, blue, alpha folded with opacity, rounded); absent for an empty pointer.
std::optional<Rgba> material_color(const std::shared_ptr<RawMaterial>& material);

// What a face shows on each side where it has no material of its own.
struct FaceColors {
  Rgba front{};
  Rgba back{};
  friend bool operator==(const FaceColors&, const FaceColors&) = default;
};

// The application's own face colours, for a model whose style says nothing.
inline constexpr Rgba kDefaultFrontFace{255, 255, 255, 255};
inline constexpr Rgba kDefaultBackFace{164, 178, 187, 255};

// Unpainted faces on a layer as the model is shown: in the face colours of its current style,
// or in the layer's colour where that style colours by layer; the application's own colours
// where the style is silent or the model has none.
FaceColors default_colors(const RawParsed& parsed, const std::string& layer);

}  // namespace quorvel
