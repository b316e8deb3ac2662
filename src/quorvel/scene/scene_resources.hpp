#pragma once
// What one scene build keeps for its mesh, material and texture services: the scene and caches.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <tuple>

#include "quorvel/raw/raw_parsed.hpp"
#include "quorvel/scene/face_groups.hpp"
#include "quorvel/scene/face_prefetch.hpp"
#include "quorvel/scene/instanced_scene.hpp"

namespace quorvel {

// Where a geometry's prepared faces come from: a helper that prepares them ahead, started by the
// first request in a model with enough faces when a thread beside the caller's is allowed, or
// the caller. Each geometry is meshed once, so nothing prepared is kept.
struct FaceSource {
  TexturePixels textures;  // outlives the helper below, which reads it
  std::unique_ptr<FacePrefetch> ahead;
  bool may_prepare_ahead = false;
  bool ahead_decided = false;

  PreparedFaces get(const RawParsed& parsed, const GeometryStore& geometry);
};

struct SceneResources {
  const RawParsed& parsed;
  InstancedScene& scene;
  // definition id (none for the model's own geometry) -> index in scene.meshes, or kNoIndex
  std::map<std::optional<std::int64_t>, std::uint32_t> mesh_cache;
  // front and back colour of bare faces, the kinds of bare faces a mesh has -> index in
  // scene.bare_paints
  std::map<std::tuple<Rgba, Rgba, unsigned>, std::uint32_t> bare_paint_cache;
  std::map<GroupKey, std::size_t> material_cache;  // -> index in scene.materials
  // content hash of an image -> indices in scene.textures
  std::unordered_multimap<std::size_t, std::size_t> texture_cache;
  // A material's slot never changes once known; spares hashing its image again.
  std::unordered_map<const RawMaterial*, std::optional<std::size_t>> texture_by_material;
  FaceSource faces;
};

}  // namespace quorvel
