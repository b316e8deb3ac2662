#pragma once
// What one scene build keeps for its mesh, material and texture services: the scene and caches.
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "quorvel/raw/raw_parsed.hpp"
#include "quorvel/scene/face_groups.hpp"
#include "quorvel/scene/face_prefetch.hpp"
#include "quorvel/scene/instanced_scene.hpp"

namespace quorvel {

// Prepared faces of geometries meshed in more than one colour, kept for their further colours.
// A geometry's first request is not kept: most are meshed once, and memory that stays held makes
// the following ones fault in fresh pages. The least recently used go first once the total passes
// the budget; the one in use always stays.
struct PreparedFacesCache {
  std::size_t budget_bytes = std::size_t{128} << 20;
  std::size_t bytes = 0;
  std::list<std::pair<const GeometryStore*, PreparedFaces>> entries;  // most recent first
  std::unordered_map<const GeometryStore*, decltype(entries)::iterator> index;
  std::unordered_set<const GeometryStore*> seen;
  PreparedFaces once;  // a first request's, until the next request
  TexturePixels textures;  // outlives the helper below, which reads it
  // First requests, prepared ahead; started by the first request, in a model with enough faces,
  // when a thread beside the caller's is allowed.
  std::unique_ptr<FacePrefetch> ahead;
  bool may_prepare_ahead = false;
  bool ahead_decided = false;

  const PreparedFaces& get(const RawParsed& parsed, const GeometryStore& geometry);
};

// What makes one shared mesh: its definition (none for the model's own geometry) and colours.
// Looked up for every placement, so it compares numbers rather than spelling the mesh's key.
struct MeshCacheKey {
  std::optional<std::int64_t> definition_id;
  FaceColors colors;
  friend auto operator<=>(const MeshCacheKey& a, const MeshCacheKey& b) {
    return std::tie(a.definition_id, a.colors.front, a.colors.back) <=>
           std::tie(b.definition_id, b.colors.front, b.colors.back);
  }
  friend bool operator==(const MeshCacheKey&, const MeshCacheKey&) = default;
};

struct SceneResources {
  const RawParsed& parsed;
  InstancedScene& scene;
  std::map<MeshCacheKey, std::size_t> mesh_cache;  // -> index in scene.meshes
  std::map<GroupKey, std::size_t> material_cache;  // -> index in scene.materials
  // content hash of an image -> indices in scene.textures
  std::unordered_multimap<std::size_t, std::size_t> texture_cache;
  // A material's slot never changes once known; spares hashing its image again.
  std::unordered_map<const RawMaterial*, std::optional<std::size_t>> texture_by_material;
  PreparedFacesCache prepared_faces;
};

}  // namespace quorvel
