#pragma once
// Shared meshes and their materials, built once per geometry and colour context.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "quorvel/raw/geometry_store.hpp"
#include "quorvel/scene/face_groups.hpp"
#include "quorvel/scene/materials.hpp"
#include "quorvel/scene/scene_resources.hpp"

namespace quorvel {

// Index of the shared mesh of a geometry in a colour context, built on the first request of its
// key; kNoIndex when the geometry yields no triangles.
std::uint32_t mesh_for(SceneResources& resources, const GeometryStore& geometry,
                       const std::string& definition_name,
                       std::optional<std::int64_t> definition_id,
                       const std::optional<Rgba>& inherited_color, const std::string& layer);

// Index of the material of a face-group key, added on first use.
std::size_t material_index(SceneResources& resources, const GroupKey& key);

}  // namespace quorvel
