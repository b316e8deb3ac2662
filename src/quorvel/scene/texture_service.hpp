#pragma once
// Texture images of materials, each distinct image once in the scene.
#include <cstddef>
#include <memory>
#include <optional>

#include "quorvel/raw/raw_parsed.hpp"
#include "quorvel/scene/scene_resources.hpp"

namespace quorvel {

// Texture slot of a material's JPEG or PNG image, shared by equal images; absent otherwise.
std::optional<std::size_t> texture_slot(SceneResources& resources,
                                        const std::shared_ptr<RawMaterial>& material);

}  // namespace quorvel
