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

// The layer's colour, opaque; grey 136 when the layer has none.
Rgba default_color(const RawParsed& parsed, const std::string& layer);

}  // namespace quorvel
