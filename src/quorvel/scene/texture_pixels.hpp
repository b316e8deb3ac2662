#pragma once
// Decoded texture images of one scene build, shared by the threads that prepare faces.
#include <map>
#include <memory>
#include <mutex>

#include "quorvel/raw/raw_parsed.hpp"
#include "quorvel/scene/png_pixels.hpp"

namespace quorvel {

class TexturePixels {
 public:
  // The pixels of the material's PNG texture, decoded on first use; null when it has none or
  // they cannot be read (the material's own colour then stands for its texture).
  const Pixels* of(const RawMaterial& material);

 private:
  std::mutex mutex_;
  std::map<const RawMaterial*, std::unique_ptr<const Pixels>> decoded_;
};

}  // namespace quorvel
