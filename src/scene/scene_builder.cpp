#include "quorvel/scene/scene_builder.hpp"

#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvel/scene/face_groups.hpp"
#include "quorvel/scene/materials.hpp"
#include "quorvel/geometry/transforms.hpp"
#include "quorvel/scene/instance_rules.hpp"
#include "quorvel/scene/scene_resources.hpp"

namespace quorvel {
namespace {

// " / " becomes "__", other spaces "_", cut to 80 bytes.
std::string sanitised_path(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size() && out.size() < 80;) {
    if (path.compare(i, 3, " / ") == 0) {
      out += "__";
      i += 3;
    } else {
      out += path[i] == ' ' ? '_' : path[i];
      ++i;
    }
  }
  if (out.size() > 80) out.resize(80);
  return out;
}

std::string leaf_name(const std::string& path) {
  auto at = path.rfind(" / ");
  return at == std::string::npos ? path : path.substr(at + 3);
}

double length(const Point3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

bool usable_length(double len) { return len >= 1e-6 && std::isfinite(len); }

// World-space unit normal, Y up, of one welded vertex's normal sum.
Point3 world_normal(const std::vector<double>& world, const Point3& sum) {
  const double len = length(sum);
  Point3 n = usable_length(len) ? Point3{sum[0] / len, sum[1] / len, sum[2] / len}
                                : Point3{0.0, 0.0, 1.0};
  Point3 t = transform_normal(world, n);
  double tlen = length(t);
  if (!usable_length(tlen)) t = n, tlen = 1.0;
  return {t[0] / tlen, t[2] / tlen, -t[1] / tlen};
}

GlbPrimitive world_primitive(const Group& group, const std::vector<double>& world,
                             bool mirrored) {
  GlbPrimitive prim;
  const std::size_t n = group.positions.size();
  prim.positions.reserve(3 * n);
  prim.normals.reserve(3 * n);
  prim.uvs.reserve(2 * n);
  for (const Point3& local : group.positions) {
    const Point3 p = transform_point(world, local);
    prim.positions.insert(prim.positions.end(),
                          {static_cast<float>(0.0254 * p[0]), static_cast<float>(0.0254 * p[2]),
                           static_cast<float>(-0.0254 * p[1])});
  }
  for (const auto& uv : group.uvs) prim.uvs.insert(prim.uvs.end(), {uv[0], uv[1]});
  // Welded vertices are numbered in first-use order; place each normal at its index.
  std::vector<const Point3*> sums(n, nullptr);
  for (const auto& [key, index] : group.vertex_index) sums[index] = &group.normal_sums.at(key);
  for (const Point3* sum : sums) {
    const Point3 normal = world_normal(world, *sum);
    for (double c : normal) prim.normals.push_back(static_cast<float>(c));
  }
  prim.indices.reserve(3 * group.triangles.size());
  for (const auto& t : group.triangles) {
    // A mirroring placement turns the winding inside out; swap two corners to restore it.
    const std::size_t b = mirrored ? t[2] : t[1];
    const std::size_t c = mirrored ? t[1] : t[2];
    prim.indices.insert(prim.indices.end(), {static_cast<std::uint32_t>(t[0]),
                                             static_cast<std::uint32_t>(b),
                                             static_cast<std::uint32_t>(c)});
  }
  return prim;
}

std::string color_suffix(const GroupKey& key) {
  return "_" + std::to_string(key.color[0]) + "_" + std::to_string(key.color[1]) + "_" +
         std::to_string(key.color[2]) + "_" + std::to_string(key.color[3]) +
         (key.double_sided ? "_ds" : "_ss");
}

struct PathRecord {
  std::map<std::string, std::string> dynamic_attributes;
  std::string name;
  std::map<std::string, std::map<std::string, std::string>> attribute_dictionaries;
};

// Path texts interned as nodes of a character trie: equal texts get one id however they were
// composed, and no placement has to keep its whole path (deep nesting would make that quadratic).
class PathTrie {
 public:
  std::size_t extend(std::size_t node, std::string_view text) {
    for (char c : text) {
      const std::uint64_t edge = (std::uint64_t{node} << 8) | static_cast<unsigned char>(c);
      node = edges_.try_emplace(edge, edges_.size() + 1).first->second;
    }
    return node;
  }

 private:
  std::unordered_map<std::uint64_t, std::size_t> edges_;  // (node, byte) -> child node
};

// One open geometry of the walk: its placement, and the node that waits for its children.
struct Level {
  const GeometryBuilder* geometry = nullptr;
  std::size_t next = 0;
  std::vector<double> world;
  std::string layer;
  std::optional<Rgba> color;
  std::size_t path_node = 0;  // the level's path text in the trie
  std::size_t path_size = 0;  // and its length: a prefix of the walk's current path
  std::optional<std::int64_t> definition_id;  // on the recursion path while open
  const RawInstance* instance = nullptr;      // null for the root
  InstanceNode node;
};

class Builder {
 public:
  Builder(const RawParsed& parsed, const ParseOptions& options, Scene& scene)
      : parsed_(parsed),
        options_(options),
        scene_(scene),
        resources_{parsed, scratch_, {}, {}, {}} {}

  // Depth first with an explicit stack, so that deep nesting cannot exhaust the call stack.
  std::vector<InstanceNode> walk() {
    path_ = "ROOT";
    std::vector<Level> stack;
    stack.push_back(open(Level{&parsed_.root, 0, kIdentityFileTransform, "Layer0", std::nullopt,
                               trie_.extend(0, path_), path_.size(), std::nullopt, nullptr, {}},
                         parsed_.root_definition_name));
    while (true) {
      Level& top = stack.back();
      if (top.next < top.geometry->instances.size()) {
        const RawInstance& r = top.geometry->instances[top.next++];
        if (auto child = place(top, r)) stack.push_back(std::move(*child));
        continue;
      }
      if (stack.size() == 1) return std::move(top.node.children);
      Level done = std::move(top);
      stack.pop_back();
      on_path_.erase(*done.definition_id);
      path_.resize(stack.back().path_size);
      finish(stack.back(), std::move(done.node), *done.instance, done.path_node);
    }
  }

  // Path records replace the metadata of the geometry placed under each path.
  void apply_path_records() {
    for (const auto& [mesh_name, path_node] : mesh_paths_) {
      auto record = path_records_.find(path_node);
      if (record == path_records_.end()) continue;
      MeshMetadata& mesh = scene_.meshes.at(mesh_name);
      mesh.dynamic_attributes = record->second.dynamic_attributes;
      mesh.name = record->second.name;
      mesh.attribute_dictionaries = record->second.attribute_dictionaries;
    }
  }

  void take_materials() {
    scene_.materials = std::move(scratch_.materials);
    scene_.textures = std::move(scratch_.textures);
  }

  std::size_t instance_count() const { return count_; }

 private:
  // Adds the level's own faces as world-space primitives; path_ holds the level's path.
  Level open(Level level, const std::string& definition_name) {
    const Rgba color = level.color.value_or(default_color(parsed_, level.layer));
    FaceGroupContext context;
    context.texture_index = [this](const std::shared_ptr<RawMaterial>& m) {
      return texture_slot(resources_, m);
    };
    context.fallback_color = color;
    const auto groups = build_local_face_groups(parsed_, *level.geometry, context);
    if (groups.empty()) return level;

    const std::string base = sanitised_path(path_) + "_" + level.layer;
    const bool mirrored = transform_determinant(level.world) < 0;
    for (const auto& [key, group] : groups) {
      if (group.triangles.empty()) continue;
      std::string name = "mesh_" + std::to_string(mesh_counter_++) + "_" + base;
      if (groups.size() > 1) name += color_suffix(key);
      scene_.meshes[name] = MeshMetadata{leaf_name(path_), definition_name, level.layer,
                                         position_mm(level.world), {}, path_, {}};
      mesh_paths_.emplace_back(name, level.path_node);
      GlbPrimitive prim = world_primitive(group, level.world, mirrored);
      prim.material = material_index(resources_, key);
      prim.name = std::move(name);
      scene_.primitives.push_back(std::move(prim));
    }
    return level;
  }

  // Makes r's node; returns the level that walks its definition, or finishes the node at once.
  std::optional<Level> place(Level& parent, const RawInstance& r) {
    ResolvedPlacement resolved =
        resolve_placement(parsed_, r, parent.layer, parent.color, options_);
    std::string& layer = resolved.layer;
    std::optional<Rgba>& color = resolved.color;
    const RawDefinition* definition = resolved.definition;
    InstanceNode node;
    if (resolved.name) {
      node.name = std::move(*resolved.name);
    } else {
      node.name = "Component_" + (r.definition_id ? std::to_string(*r.definition_id) : "");
    }
    const std::size_t path_node = trie_.extend(trie_.extend(parent.path_node, " / "), node.name);
    std::vector<double> world = multiply_matrices(parent.world, r.transform);

    if (r.definition_id && on_path_.count(*r.definition_id)) {
      throw SkpParseError("Recursive component definition",
                          {.stage = ParseStage::build_scene, .definition_id = *r.definition_id});
    }
    node.layer = layer;
    node.position_mm = position_mm(world);
    node.dynamic_attributes = r.dynamic_attributes;
    node.attribute_dictionaries = r.attribute_dictionaries;
    if (!definition) {
      finish(parent, std::move(node), r, path_node);
      return std::nullopt;
    }
    node.definition_name = definition->name;
    on_path_.insert(*r.definition_id);
    path_ += " / ";
    path_ += node.name;
    return open(Level{&definition->geometry, 0, std::move(world), std::move(layer), color,
                      path_node, path_.size(), r.definition_id, &r, std::move(node)},
                definition->name);
  }

  void finish(Level& parent, InstanceNode&& node, const RawInstance& r, std::size_t path_node) {
    path_records_[path_node] =
        PathRecord{r.dynamic_attributes, node.name, r.attribute_dictionaries};
    parent.node.children.push_back(std::move(node));
    count_scene_instance(count_, options_);
  }

  const RawParsed& parsed_;
  const ParseOptions& options_;
  Scene& scene_;
  InstancedScene scratch_;  // the shared material and texture services append here
  SceneResources resources_;
  std::set<std::int64_t> on_path_;  // definitions being walked: the recursion guard
  std::string path_;                // path text of the deepest open level
  PathTrie trie_;
  std::unordered_map<std::size_t, PathRecord> path_records_;
  std::vector<std::pair<std::string, std::size_t>> mesh_paths_;  // mesh name, path node
  std::size_t mesh_counter_ = 0;
  std::size_t count_ = 0;
};

}  // namespace

Scene build_scene_raw(RawParsed&& raw, const ParseOptions& options) {
  const RawParsed parsed = std::move(raw);
  Scene scene;
  scene.root.name = "ROOT";
  scene.root.definition_name = "ROOT_MODEL";
  scene.root.layer = "Layer0";
  scene.layer_hidden = parsed.layer_hidden;
  emit_log(options, LogLevel::info,
           "Building scene: " + std::to_string(parsed.definitions.size()) +
               " definitions available");
  check_scene_size(parsed);
  Builder builder(parsed, options, scene);
  scene.root.children = builder.walk();
  builder.apply_path_records();
  builder.take_materials();
  emit_log(options, LogLevel::info,
           "Scene build complete: " + std::to_string(builder.instance_count()) + " instances, " +
               std::to_string(scene.meshes.size()) + " meshes, " +
               std::to_string(scene.primitives.size()) + " primitives");
  return scene;
}

}  // namespace quorvel
