#include "quorvel/api/parse_results.hpp"

#include <string>
#include <utility>

#include "quorvel/api/full_parse.hpp"
#include "quorvel/model/build_model.hpp"
#include "quorvel/scene/instanced_scene_builder.hpp"
#include "quorvel/scene/primitive_scene.hpp"

namespace quorvel {

Results parse_results(std::vector<std::uint8_t> bytes, const Wanted& wanted,
                      const ParseOptions& options) {
  RawParsed raw = full_parse(bytes, options);
  // The parse result owns all it needs: free the input before the results grow.
  std::vector<std::uint8_t>().swap(bytes);
  Results out;
  const bool scenes = wanted.scene || wanted.instanced_scene;
  // The model takes the parse result apart, so a scene still to come gets a copy.
  if (wanted.model) out.model = build_model(scenes ? RawParsed(raw) : std::move(raw), options);
  if (!scenes) return out;
  InstancedScene instanced = build_instanced_scene_raw(std::move(raw), options);
  if (wanted.scene) {
    out.scene = primitive_scene(instanced);
    emit_log(options, LogLevel::info,
             "Primitive scene complete: " + std::to_string(out.scene->meshes.size()) +
                 " meshes, " + std::to_string(out.scene->primitives.size()) + " primitives");
  }
  if (wanted.instanced_scene) out.instanced_scene = std::move(instanced);
  return out;
}

}  // namespace quorvel
