#pragma once
// The mesh, material and texture services of one scene build and their caches.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "quorvel/raw/raw_parsed.hpp"
#include "quorvel/scene/face_groups.hpp"
#include "quorvel/scene/instanced_scene.hpp"

namespace quorvel {

struct SceneResources {
  const RawParsed& parsed;
  InstancedScene& scene;
  std::map<std::string, std::size_t> mesh_cache;   // mesh key -> index in scene.meshes
  std::map<GroupKey, std::size_t> material_cache;  // -> index in scene.materials
  // content hash of an image -> indices in scene.textures
  std::unordered_multimap<std::size_t, std::size_t> texture_cache;
};

// Id of the shared mesh of a geometry in a colour context, built on the first request of its key;
// absent when the geometry yields no triangles.
std::optional<std::string> mesh_for(SceneResources& resources, const GeometryStore& geometry,
                                    const std::string& definition_name,
                                    std::optional<std::int64_t> definition_id,
                                    const std::optional<Rgba>& inherited_color,
                                    const std::string& layer);

// Index of the material of a face-group key, added on first use.
std::size_t material_index(SceneResources& resources, const GroupKey& key);

// Texture slot of a material's JPEG or PNG image, shared by equal images; absent otherwise.
std::optional<std::size_t> texture_slot(SceneResources& resources,
                                        const std::shared_ptr<RawMaterial>& material);

}  // namespace quorvel
