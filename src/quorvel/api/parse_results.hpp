#pragma once
// One parse of a .skp file, and from it every result asked for.
#include <cstdint>
#include <optional>
#include <vector>

#include "quorvel/base/parse_options.hpp"
#include "quorvel/model/skp_model.hpp"
#include "quorvel/scene/instanced_scene.hpp"
#include "quorvel/scene/scene.hpp"

namespace quorvel {

// The results to build; the parse is shared, each result costs its own build.
struct Wanted {
  bool model = false;            // SkpModel
  bool scene = false;            // the primitive Scene
  bool instanced_scene = false;  // InstancedScene
};

// Each result is present exactly when it was wanted.
struct Results {
  std::optional<SkpModel> model;
  std::optional<Scene> scene;
  std::optional<InstancedScene> instanced_scene;
};

// Parses the bytes once and builds the wanted results from that parse; throws as the single
// entry points do.
Results parse_results(std::vector<std::uint8_t> bytes, const Wanted& wanted,
                      const ParseOptions& options);

}  // namespace quorvel
