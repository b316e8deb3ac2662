#include "quorvel/scene/mesh_service.hpp"

#include <cmath>
#include <string>

#include "quorvel/geometry/transforms.hpp"
#include "quorvel/scene/texture_service.hpp"

namespace quorvel {

namespace {

std::string color_text(const Rgba& c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," +
         std::to_string(c[3]);
}

std::string mesh_key(std::optional<std::int64_t> definition_id, const FaceColors& colors) {
  std::string key = definition_id ? std::to_string(*definition_id) : std::string("ROOT");
  key += '|';
  key += color_text(colors.front);
  if (colors.back != colors.front) {
    key += '|';
    key += color_text(colors.back);
  }
  return key;
}

void push_point(std::vector<float>& out, const Point3& p) {
  for (double c : metres_y_up(p)) out.push_back(static_cast<float>(c));
}

void push_normal(std::vector<float>& out, const Point3& sum) {
  const double len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
  // Cancelled sums (faces back to back) and corrupt ones get a plain up vector.
  if (!(len >= 1e-6) || !std::isfinite(len)) {
    out.insert(out.end(), {0.0f, 1.0f, 0.0f});
    return;
  }
  for (double c : axes_y_up({sum[0] / len, sum[1] / len, sum[2] / len})) {
    out.push_back(static_cast<float>(c));
  }
}

LocalPrimitive make_primitive(const WeldedGroup& group, std::size_t material) {
  LocalPrimitive prim;
  prim.material = material;
  const std::size_t n = group.positions.size();
  prim.positions.reserve(3 * n), prim.normals.reserve(3 * n), prim.uvs.reserve(2 * n);
  for (const Point3& p : group.positions) push_point(prim.positions, p);
  for (const auto& uv : group.uvs) prim.uvs.insert(prim.uvs.end(), {uv[0], uv[1]});
  for (const Point3& sum : group.normal_sums) push_normal(prim.normals, sum);
  prim.indices.reserve(3 * group.triangles.size());
  for (const auto& t : group.triangles) {
    for (std::size_t i : t) prim.indices.push_back(static_cast<std::uint32_t>(i));
  }
  return prim;
}

// Definition faces it takes before a helper thread prepares them ahead: fewer are prepared
// sooner than a thread is started.
constexpr std::size_t kPrepareAheadFrom = 4096;

bool worth_preparing_ahead(const RawParsed& parsed) {
  std::size_t faces = 0;
  for (const auto& [id, definition] : parsed.definitions) {
    faces += definition.geometry.faces.size();
    if (faces >= kPrepareAheadFrom) return true;
  }
  return false;
}

}  // namespace

const PreparedFaces& PreparedFacesCache::get(const RawParsed& parsed,
                                             const GeometryStore& geometry) {
  if (auto it = index.find(&geometry); it != index.end()) {
    entries.splice(entries.begin(), entries, it->second);
    return it->second->second;
  }
  if (seen.insert(&geometry).second) {
    if (!ahead_decided) {
      ahead_decided = true;
      if (may_prepare_ahead && worth_preparing_ahead(parsed)) {
        ahead = std::make_unique<FacePrefetch>(parsed, textures);
      }
    }
    auto prepared = ahead ? ahead->take(geometry) : std::nullopt;
    once = prepared ? std::move(*prepared) : prepare_faces(parsed, geometry, &textures);
    return once;
  }
  entries.emplace_front(&geometry, prepare_faces(parsed, geometry, &textures));
  index.emplace(&geometry, entries.begin());
  bytes += entries.front().second.bytes();
  while (bytes > budget_bytes && entries.size() > 1) {
    bytes -= entries.back().second.bytes();
    index.erase(entries.back().first);
    entries.pop_back();
  }
  return entries.front().second;
}

std::size_t material_index(SceneResources& resources, const GroupKey& key) {
  if (auto it = resources.material_cache.find(key); it != resources.material_cache.end()) {
    return it->second;
  }
  GltfMaterial material;
  for (int i = 0; i < 4; ++i) material.base_color[i] = key.color[i] / 255.0;
  material.metallic = 0.0;
  material.roughness = 0.8;
  material.texture = key.texture;
  material.double_sided = key.double_sided;
  const std::size_t index = resources.scene.materials.size();
  resources.scene.materials.push_back(std::move(material));
  resources.material_cache.emplace(key, index);
  return index;
}

std::uint32_t mesh_for(SceneResources& resources, const GeometryStore& geometry,
                                    const std::string& definition_name,
                                    std::optional<std::int64_t> definition_id,
                                    const std::optional<Rgba>& inherited_color,
                                    const std::string& layer) {
  if (geometry.faces.empty()) return kNoIndex;
  const FaceColors colors = inherited_color ? FaceColors{*inherited_color, *inherited_color}
                                            : default_colors(resources.parsed, layer);
  MeshCacheKey cache_key{definition_id, colors};
  if (auto it = resources.mesh_cache.find(cache_key); it != resources.mesh_cache.end()) {
    return static_cast<std::uint32_t>(it->second);
  }
  FaceGroupContext context;
  context.texture_index = [&](const std::shared_ptr<RawMaterial>& m) {
    return texture_slot(resources, m);
  };
  context.fallback = colors;
  const auto groups =
      weld_face_groups(resources.prepared_faces.get(resources.parsed, geometry), context);

  std::vector<LocalPrimitive> primitives;
  for (const auto& [group_key, group] : groups) {
    if (group.triangles.empty()) continue;
    primitives.push_back(make_primitive(group, material_index(resources, group_key)));
  }
  if (primitives.empty()) return kNoIndex;

  const std::size_t index = resources.scene.meshes.size();
  InstancedMeshResource mesh;
  mesh.id = "mesh_" + std::to_string(index);
  mesh.definition_id = definition_id;
  mesh.definition_name = definition_name;
  mesh.key = mesh_key(definition_id, colors);
  mesh.primitives = std::move(primitives);
  resources.scene.meshes.push_back(std::move(mesh));
  resources.mesh_cache.emplace(cache_key, index);
  return static_cast<std::uint32_t>(index);
}

}  // namespace quorvel
