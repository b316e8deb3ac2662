#include "quorvel/scene/texture_pixels.hpp"

#include <cstring>
#include <new>
#include <stdexcept>
#include <unordered_set>

#include "quorvel/scene/image_mime.hpp"

namespace quorvel {

namespace {

// Whether the image holds at most this many colours.
bool few_colours(const Pixels& pixels, std::size_t most) {
  std::unordered_set<std::uint32_t> seen;
  for (std::size_t at = 0; at < pixels.rgba.size(); at += 4) {
    std::uint32_t colour;
    std::memcpy(&colour, &pixels.rgba[at], 4);
    if (seen.insert(colour).second && seen.size() > most) return false;
  }
  return true;
}

}  // namespace

const Pixels* TexturePixels::of(const RawMaterial& material) {
  if (!material.texture || !material.texture->image) return nullptr;
  std::lock_guard lock(mutex_);
  auto [it, added] = decoded_.try_emplace(&material);
  if (!added) return it->second.get();
  const std::vector<std::uint8_t>& image = *material.texture->image;
  if (sniff_image_mime(image) != "image/png") return nullptr;
  try {
    Pixels pixels = decode_png(ByteView(image));
    if (few_colours(pixels, kMaxPatchColours))
      it->second = std::make_unique<const Pixels>(std::move(pixels));
  } catch (const std::bad_alloc&) {
    throw;  // out of memory is the command's to report
  } catch (const std::exception&) {
    // A damaged picture costs the face colours it would give, not the model.
  }
  return it->second.get();
}

}  // namespace quorvel
