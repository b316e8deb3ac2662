#pragma once
// Shared meshes and their materials: each geometry meshed once, painted per placement.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "quorvel/raw/geometry_store.hpp"
#include "quorvel/scene/face_groups.hpp"
#include "quorvel/scene/materials.hpp"
#include "quorvel/scene/scene_resources.hpp"

namespace quorvel {

// Index of the shared mesh of a definition's geometry (none: the model's own), built on its
// first request; kNoIndex when the geometry yields no triangles.
std::uint32_t mesh_for(SceneResources& resources, const GeometryStore& geometry,
                       const std::string& definition_name,
                       std::optional<std::int64_t> definition_id);

// Index in bare_paints of what a placement of a mesh shows its bare faces in: the colour it
// inherits on both sides, else the style's colours for its layer; kNoIndex when the mesh has no
// bare faces.
std::uint32_t bare_paint_for(SceneResources& resources, std::uint32_t mesh,
                             const std::optional<Rgba>& inherited_color, const std::string& layer);

// Index of the material of a face-group key, added on first use.
std::size_t material_index(SceneResources& resources, const GroupKey& key);

}  // namespace quorvel
