/*
 * Gives a material's image a slot in the scene's texture list. A missing, empty or unrecognised
 * image yields no slot and leaves both the list and the cache untouched.
 */
#include <algorithm>

#include "quorvel/scene/image_mime.hpp"
#include "quorvel/scene/scene_resources.hpp"

namespace quorvel {

namespace {

// Length and the first 16 bytes: cheap, and equal images always agree.
std::string image_signature(const std::vector<std::uint8_t>& image) {
  std::string out = std::to_string(image.size()) + ":";
  const std::size_t n = std::min<std::size_t>(image.size(), 16);
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < n; ++i) {
    if (image[i] >= 16) out += kHex[image[i] >> 4];
    out += kHex[image[i] & 15];
  }
  return out;
}

}  // namespace

std::optional<std::size_t> texture_slot(SceneResources& resources,
                                        const std::shared_ptr<RawMaterial>& material) {
  if (!material || !material->texture || !material->texture->image ||
      material->texture->image->empty()) {
    return std::nullopt;
  }
  const auto& image = *material->texture->image;
  // The type comes from the image bytes, not from the file name, which is only passed on as the
  // texture's name.
  auto mime = sniff_image_mime(image);
  if (!mime) return std::nullopt;
  const std::string signature = image_signature(image);
  if (auto it = resources.texture_cache.find(signature); it != resources.texture_cache.end()) {
    return it->second;
  }
  // Read before the push, the size is the new entry's index: with two textures present it is 2.
  const std::size_t index = resources.scene.textures.size();
  resources.scene.textures.push_back(SceneTexture{image, *mime, material->texture->file_name});
  resources.texture_cache.emplace(signature, index);
  return index;
}

}  // namespace quorvel
