#include "quorvel/scene/texture_pixels.hpp"

#include <new>
#include <stdexcept>

#include "quorvel/scene/image_mime.hpp"

namespace quorvel {

const Pixels* TexturePixels::of(const RawMaterial& material) {
  if (!material.texture || !material.texture->image) return nullptr;
  std::lock_guard lock(mutex_);
  auto [it, added] = decoded_.try_emplace(&material);
  if (!added) return it->second.get();
  const std::vector<std::uint8_t>& image = *material.texture->image;
  if (sniff_image_mime(image) != "image/png") return nullptr;
  try {
    if (auto pixels = decode_png(ByteView(image), kMaxPatchColours)) {
      it->second = std::make_unique<const Pixels>(std::move(*pixels));
    }
  } catch (const std::bad_alloc&) {
    throw;  // out of memory is the command's to report
  } catch (const std::exception&) {
    // A damaged picture costs the face colours it would give, not the model.
  }
  return it->second.get();
}

}  // namespace quorvel
