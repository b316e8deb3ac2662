/*
 * Gives materials their slots in the scene's texture table, storing equal images once. A request
 * is looked up by material pointer, then by content hash and finally by the bytes themselves; an
 * image matched by none of these is appended. Both caches hold indices into scene.textures, so its
 * entries must keep their positions while the caches are in use.
 */
#include "quorvel/scene/texture_service.hpp"

#include <functional>
#include <string_view>

#include "quorvel/scene/image_mime.hpp"

namespace quorvel {

namespace {

std::size_t content_hash(const std::vector<std::uint8_t>& image) {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
}

std::optional<std::size_t> find_or_add(SceneResources& resources,
                                       const std::shared_ptr<RawMaterial>& material) {
  if (!material || !material->texture || !material->texture->image ||
      material->texture->image->empty()) {
    return std::nullopt;
  }
  const auto& image = *material->texture->image;
  auto mime = sniff_image_mime(image);
  if (!mime) return std::nullopt;
  // Different images may share a hash (and every PNG its first bytes): a hit counts only when
  // the bytes are equal.
  const std::size_t hash = content_hash(image);
  auto [first, last] = resources.texture_cache.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    if (resources.scene.textures[it->second].data == image) return it->second;
  }
  const std::size_t index = resources.scene.textures.size();
  resources.scene.textures.push_back(SceneTexture{image, *mime, material->texture->file_name});
  resources.texture_cache.emplace(hash, index);
  return index;
}

}  // namespace

std::optional<std::size_t> texture_slot(SceneResources& resources,
                                        const std::shared_ptr<RawMaterial>& material) {
  if (!material) return std::nullopt;
  // The new entry starts empty, and stays so for a material without a usable image, so that answer
  // is remembered too. Keys are raw pointers: a material must outlive this cache.
  auto [it, added] = resources.texture_by_material.try_emplace(material.get());
  if (added) it->second = find_or_add(resources, material);
  return it->second;
}

}  // namespace quorvel
