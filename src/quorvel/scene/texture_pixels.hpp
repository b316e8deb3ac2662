#pragma once
// Decoded texture images of one scene build, shared by the threads that prepare faces.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "quorvel/raw/raw_parsed.hpp"
#include "quorvel/scene/png_pixels.hpp"

namespace quorvel {

// Images of more colours are not read as patches: in a photograph a face smaller than a few
// pixels would take the one under it, speckling a grain into as many colours as faces.
inline constexpr std::size_t kMaxPatchColours = 256;

class TexturePixels {
 public:
  // The pixels of the material's PNG texture, decoded on first use; null when it has none, they
  // cannot be read or they hold more colours than patches do (the material's own colour then
  // stands for its texture).
  const Pixels* of(const RawMaterial& material);

 private:
  std::mutex mutex_;
  std::map<const RawMaterial*, std::unique_ptr<const Pixels>> decoded_;
};

}  // namespace quorvel
