/*
 * Turns geometry into meshes that the scene shares, and works out per placement how their
 * unpainted faces look. mesh_for prepares the faces, welds them into groups and stores each group
 * that has triangles as a primitive; only groups with their own paint get a material there.
 * bare_paint_for reads the paint kinds of a stored mesh, so it needs the index that mesh_for
 * returned. Both go through material_index, and the caches in SceneResources keep a repeated
 * request from adding a second entry.
 */
#include "quorvel/scene/mesh_service.hpp"

#include <cmath>
#include <string>

#include "quorvel/geometry/transforms.hpp"
#include "quorvel/scene/texture_service.hpp"

namespace quorvel {

namespace {

// Converts in double and narrows to float last, so the conversion loses no precision.
void push_point(std::vector<float>& out, const Point3& p) {
  for (double c : metres_y_up(p)) out.push_back(static_cast<float>(c));
}

// Takes the unnormalised sum of face normals at a vertex and scales it to length 1. The negated
// comparison also catches NaN, for which len >= 1e-6 is false.
void push_normal(std::vector<float>& out, const Point3& sum) {
  const double len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
  // Cancelled sums (faces back to back) and corrupt ones get a plain up vector.
  if (!(len >= 1e-6) || !std::isfinite(len)) {
    // Already in output axes, so it does not go through axes_y_up.
    out.insert(out.end(), {0.0f, 1.0f, 0.0f});
    return;
  }
  for (double c : axes_y_up({sum[0] / len, sum[1] / len, sum[2] / len})) {
    out.push_back(static_cast<float>(c));
  }
}

// Positions, normals and uvs run in parallel, one entry per welded vertex, and the indices point
// into all three. The order of vertices in the group must therefore be kept in each loop.
LocalPrimitive make_primitive(const WeldedGroup& group, std::size_t material, Paint paint) {
  LocalPrimitive prim;
  prim.material = material;
  prim.paint = paint;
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

// Stops adding once the threshold is reached, so a large model is not counted to its end.
bool worth_preparing_ahead(const RawParsed& parsed) {
  std::size_t faces = 0;
  for (const auto& [id, definition] : parsed.definitions) {
    faces += definition.geometry.faces.size();
    if (faces >= kPrepareAheadFrom) return true;
  }
  return false;
}

}  // namespace

// The choice to prepare ahead is made once, on the first request, and holds for later ones. When
// the helper has nothing to hand over for this geometry, the faces are prepared here on the
// calling thread.
PreparedFaces FaceSource::get(const RawParsed& parsed, const GeometryStore& geometry) {
  if (!ahead_decided) {
    ahead_decided = true;
    if (may_prepare_ahead && worth_preparing_ahead(parsed)) {
      ahead = std::make_unique<FacePrefetch>(parsed, textures);
    }
  }
  auto prepared = ahead ? ahead->take(geometry) : std::nullopt;
  return prepared ? std::move(*prepared) : prepare_faces(parsed, geometry, &textures);
}

// Equal keys share one material. The index is the list's size before the push, so the material
// must be appended before anything else adds to the list.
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
                       std::optional<std::int64_t> definition_id) {
  if (geometry.faces.empty()) return kNoIndex;
  // The entry is made with kNoIndex before any work, so geometry that welds to nothing is
  // remembered as such and not welded again. An absent id is the key of the model's own geometry.
  const auto [cached, added] = resources.mesh_cache.try_emplace(definition_id, kNoIndex);
  if (!added) return cached->second;
  const auto groups = weld_face_groups(
      resources.faces.get(resources.parsed, geometry),
      [&](const std::shared_ptr<RawMaterial>& m) { return texture_slot(resources, m); });

  std::vector<LocalPrimitive> primitives;
  for (const auto& [group, welded] : groups) {
    if (welded.triangles.empty()) continue;
    // Bare faces get no material here, because their colour depends on the placement and one mesh
    // serves many.
    const std::size_t material =
        group.paint == Paint::own ? material_index(resources, group.look) : kNoIndex;
    primitives.push_back(make_primitive(welded, material, group.paint));
  }
  if (primitives.empty()) return kNoIndex;

  const auto index = static_cast<std::uint32_t>(resources.scene.meshes.size());
  InstancedMeshResource mesh;
  mesh.id = "mesh_" + std::to_string(index);
  mesh.definition_id = definition_id;
  mesh.definition_name = definition_name;
  mesh.key = definition_id ? std::to_string(*definition_id) : std::string("ROOT");
  mesh.primitives = std::move(primitives);
  resources.scene.meshes.push_back(std::move(mesh));
  // The real index replaces kNoIndex only once the mesh is in the scene.
  cached->second = index;
  return index;
}

std::uint32_t bare_paint_for(SceneResources& resources, std::uint32_t mesh,
                             const std::optional<Rgba>& inherited_color, const std::string& layer) {
  if (mesh >= resources.scene.meshes.size()) return kNoIndex;
  unsigned kinds = 0;  // bit k: the mesh has faces of Paint(k)
  for (const LocalPrimitive& p : resources.scene.meshes[mesh].primitives) kinds |= 1u << unsigned(p.paint);
  // Faces with their own paint need nothing from the placement, so a mesh that has only those ends
  // here.
  kinds &= ~(1u << unsigned(Paint::own));
  if (kinds == 0) return kNoIndex;
  const auto has = [&](Paint p) { return (kinds & (1u << unsigned(p))) != 0; };
  // An inherited colour wins over style and layer, and makes the two sides alike.
  const FaceColors colors = inherited_color ? FaceColors{*inherited_color, *inherited_color}
                                            : default_colors(resources.parsed, layer);
  // The kinds belong to the key because the entry holds only the materials those kinds need; two
  // meshes in the same colours can need different ones. The cached index is the size before the
  // push, so exactly one entry must be appended below when the key is new.
  const auto [cached, added] = resources.bare_paint_cache.try_emplace(
      {colors.front, colors.back, kinds}, static_cast<std::uint32_t>(resources.scene.bare_paints.size()));
  if (!added) return cached->second;
  // Only the materials the mesh shows, so that the scene holds none that nothing draws.
  auto material = [&](const Rgba& color, bool double_sided) {
    return static_cast<std::uint32_t>(material_index(resources, GroupKey{color, double_sided, std::nullopt}));
  };
  // With equal colours one double-sided material serves faces bare on both sides; otherwise front
  // and back each need a single-sided one. Faces bare on one side only always take the
  // single-sided material of that side.
  const bool alike = colors.front == colors.back;
  BarePaint paint;
  if ((has(Paint::bare) && !alike) || has(Paint::bare_front)) paint.front = material(colors.front, false);
  if ((has(Paint::bare_behind) && !alike) || has(Paint::bare_back)) paint.back = material(colors.back, false);
  if (alike) paint.both = material(colors.front, true);
  resources.scene.bare_paints.push_back(paint);
  return cached->second;
}

}  // namespace quorvel
