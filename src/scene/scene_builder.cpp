/*
 * Builds a scene in which each placement carries its own world-space copy of its faces.
 * walk_placements drives Builder: enter opens a Level and adds the placement's primitives, leave
 * closes it and hands the finished node to its parent. Levels, path_ and the trie move in step
 * with the walk, so enter and leave must come in matching pairs. Attributes are gathered per path
 * during the walk and written to the meshes by apply_path_records afterwards, while materials and
 * textures collect in a scratch scene until take_materials moves them out.
 */
#include "quorvel/scene/scene_builder.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvel/base/text.hpp"
#include "quorvel/scene/face_groups.hpp"
#include "quorvel/scene/materials.hpp"
#include "quorvel/geometry/transforms.hpp"
#include "quorvel/scene/instance_rules.hpp"
#include "quorvel/scene/placement_walk.hpp"
#include "quorvel/scene/scene_resources.hpp"

namespace quorvel {
namespace {

// " / " becomes "__", other spaces "_", cut to 80 bytes or less at a character boundary.
std::string sanitised_path(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  // Stops once out holds more than 80 bytes, so a very long path is not converted in full; the
  // last step can leave 82 bytes, which the resize below cuts.
  for (std::size_t i = 0; i < path.size() && out.size() <= 80;) {
    // Tested before single spaces, or "A / B" would come out as "A_/_B" and not "A__B".
    if (path.compare(i, 3, " / ") == 0) {
      out += "__";
      i += 3;
    } else {
      out += path[i] == ' ' ? '_' : path[i];
      ++i;
    }
  }
  out.resize(utf8_prefix(out, 80).size());
  return out;
}

// "ROOT / House / Door" gives "Door"; a path without a separator is returned whole.
std::string leaf_name(const std::string& path) {
  auto at = path.rfind(" / ");
  return at == std::string::npos ? path : path.substr(at + 3);
}

double length(const Point3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// NaN fails the comparison and infinity fails isfinite, so both lead callers to their fallback
// direction.
bool usable_length(double len) { return len >= 1e-6 && std::isfinite(len); }

// World-space unit normal, Y up, of one welded vertex's normal sum.
Point3 world_normal(const std::vector<double>& world, const Point3& sum) {
  const double len = length(sum);
  // The fallback is up in the file's axes, where Z is up; axes_y_up turns it into Y at the end.
  Point3 n = usable_length(len) ? Point3{sum[0] / len, sum[1] / len, sum[2] / len}
                                : Point3{0.0, 0.0, 1.0};
  Point3 t = transform_normal(world, n);
  double tlen = length(t);
  // A placement that flattens the face leaves no usable direction, so the normal from before the
  // transform is kept.
  if (!usable_length(tlen)) t = n, tlen = 1.0;
  return axes_y_up({t[0] / tlen, t[1] / tlen, t[2] / tlen});
}

GlbPrimitive world_primitive(const Group& group, const std::vector<double>& world,
                             bool mirrored) {
  GlbPrimitive prim;
  const std::size_t n = group.positions.size();
  prim.positions.reserve(3 * n);
  prim.normals.reserve(3 * n);
  prim.uvs.reserve(2 * n);
  for (const Point3& local : group.positions) {
    // world is a transform in file axes, so it must be applied before the change to metres and Y
    // up.
    const Point3 p = metres_y_up(transform_point(world, local));
    for (double c : p) prim.positions.push_back(static_cast<float>(c));
  }
  for (const auto& uv : group.uvs) prim.uvs.insert(prim.uvs.end(), {uv[0], uv[1]});
  // Welded vertices are numbered in first-use order; place each normal at its index.
  std::vector<const Point3*> sums(n, nullptr);
  // The loop below dereferences each slot, so vertex_index has to cover all n positions.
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
    // Triangle (4, 5, 6) is written as 4, 6, 5 under a mirroring placement.
    prim.indices.insert(prim.indices.end(), {static_cast<std::uint32_t>(t[0]),
                                             static_cast<std::uint32_t>(b),
                                             static_cast<std::uint32_t>(c)});
  }
  return prim;
}

// An opaque red, double-sided group gives "_255_0_0_255_ds".
std::string color_suffix(const GroupKey& key) {
  return "_" + std::to_string(key.color[0]) + "_" + std::to_string(key.color[1]) + "_" +
         std::to_string(key.color[2]) + "_" + std::to_string(key.color[3]) +
         (key.double_sided ? "_ds" : "_ss");
}

struct PathRecord {
  AttributeDictionary dynamic_attributes;
  std::string name;
  AttributeDictionaries attribute_dictionaries;
};

// Path texts interned as nodes of a character trie: equal texts get one id however they were
// composed, and no placement has to keep its whole path (deep nesting would make that quadratic).
class PathTrie {
 public:
  // Node 0 stands for the empty text and new nodes count up from 1. The edge packs the node above
  // the byte: node 3 with 'A' (65) is 3 * 256 + 65 = 833. The unsigned cast keeps bytes above 127
  // from spilling into the node's bits.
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

// The node of one entered placement, waiting for its children.
struct Level {
  InstanceNode node;
  std::size_t path_node = 0;  // the placement's path text in the trie
  std::size_t path_size = 0;  // the length of the path its children extend
};

class Builder final : public PlacementVisitor {
 public:
  // resources_ works on scratch_, so scratch_ has to stay declared ahead of it: members are
  // constructed in declaration order.
  explicit Builder(const RawParsed& parsed, Scene& scene)
      : parsed_(parsed),
        scene_(scene),
        resources_{parsed, scratch_, {}, {}, {}, {}, {}} {}

  // The level is pushed before add_primitives runs, because that reads the path node from the top
  // level.
  void enter(const Placement& p) override {
    if (!p.instance) {
      path_ = p.name;
      levels_.push_back(Level{{}, trie_.extend(0, path_), path_.size()});
      add_primitives(p, parsed_.root_definition_name);
      return;
    }
    // Valid only until the push below, which may reallocate levels_.
    const Level& parent = levels_.back();
    Level level;
    // Extended even when the definition is not found, so such a placement gets its own path
    // record, although path_ grows only for a found definition.
    level.path_node = trie_.extend(trie_.extend(parent.path_node, " / "), p.name);
    level.path_size = parent.path_size;
    InstanceNode& node = level.node;
    node.name = p.name;
    node.layer = p.layer;
    node.position_mm = position_mm(p.world);
    node.dynamic_attributes = dynamic_attributes(*p.instance);
    node.attribute_dictionaries = attribute_dictionaries(*p.instance);
    if (p.definition) {
      node.definition_name = p.definition->name;
      path_ += " / ";
      path_ += p.name;
      level.path_size = path_.size();
    }
    levels_.push_back(std::move(level));
    if (p.definition) add_primitives(p, p.definition->name);
  }

  void leave(const Placement& p) override {
    // Taken off first, so that levels_.back() below is the parent.
    Level done = std::move(levels_.back());
    levels_.pop_back();
    if (!p.instance) {
      scene_.root.children = std::move(done.node.children);
      return;
    }
    Level& parent = levels_.back();
    // Leaving B in "ROOT / A / B" cuts path_ to the 8 bytes of "ROOT / A". For a placement that
    // added nothing to path_ the length stays the same.
    path_.resize(parent.path_size);
    // Siblings of the same name share a path node, and the one left last overwrites the record.
    // The name is copied here, before the node is moved into its parent.
    path_records_[done.path_node] = PathRecord{dynamic_attributes(*p.instance), done.node.name,
                                               attribute_dictionaries(*p.instance)};
    parent.node.children.push_back(std::move(done.node));
  }

  // Path records replace the metadata of the geometry placed under each path.
  void apply_path_records() {
    // Has to wait for the end of the walk, since a later placement on the same path can still
    // replace a record. The root leaves none, so its meshes keep the metadata they were created
    // with.
    for (const auto& [mesh_name, path_node] : mesh_paths_) {
      auto record = path_records_.find(path_node);
      if (record == path_records_.end()) continue;
      MeshMetadata& mesh = scene_.meshes.at(mesh_name);
      mesh.dynamic_attributes = record->second.dynamic_attributes;
      mesh.name = record->second.name;
      mesh.attribute_dictionaries = record->second.attribute_dictionaries;
    }
  }

  // Empties the scratch scene, so it may run only after the walk has added its last primitive.
  void take_materials() {
    scene_.materials = std::move(scratch_.materials);
    scene_.textures = std::move(scratch_.textures);
  }

 private:
  // The placement's own faces as world-space primitives; path_ holds its path.
  void add_primitives(const Placement& p, const std::string& definition_name) {
    // A placement colour covers both sides; without one the layer and style decide.
    const FaceColors colors =
        p.color ? FaceColors{*p.color, *p.color} : default_colors(parsed_, p.layer);
    FaceGroupContext context;
    context.texture_index = [this](const std::shared_ptr<RawMaterial>& m) {
      return texture_slot(resources_, m);
    };
    context.fallback = colors;
    const auto groups = build_local_face_groups(parsed_, *p.geometry, context);
    if (groups.empty()) return;

    const std::string base = sanitised_path(path_) + "_" + p.layer;
    const bool mirrored = transform_determinant(p.world) < 0;
    const std::size_t path_node = levels_.back().path_node;
    for (const auto& [key, group] : groups) {
      if (group.triangles.empty()) continue;
      // The running number makes each name unique, so equal paths and layers cannot overwrite each
      // other in the meshes map.
      std::string name = "mesh_" + std::to_string(mesh_counter_++) + "_" + base;
      if (groups.size() > 1) name += color_suffix(key);
      // The attributes stay empty here, and the name is provisional until the path records are
      // applied.
      scene_.meshes[name] = MeshMetadata{leaf_name(path_), definition_name, p.layer,
                                         position_mm(p.world), {}, path_, {}};
      mesh_paths_.emplace_back(name, path_node);
      GlbPrimitive prim = world_primitive(group, p.world, mirrored);
      // Indices are handed out in order of first use and point into scratch_, whose materials move
      // to the scene unchanged in order.
      prim.material = material_index(resources_, key);
      prim.name = std::move(name);
      scene_.primitives.push_back(std::move(prim));
    }
  }

  const RawParsed& parsed_;
  Scene& scene_;
  InstancedScene scratch_;  // the shared material and texture services append here
  SceneResources resources_;
  std::vector<Level> levels_;  // one per entered placement, the root first
  std::string path_;           // path text of the deepest entered definition
  PathTrie trie_;
  std::unordered_map<std::size_t, PathRecord> path_records_;
  std::vector<std::pair<std::string, std::size_t>> mesh_paths_;  // mesh name, path node
  std::size_t mesh_counter_ = 0;
};

}  // namespace

Scene build_scene_raw(RawParsed&& raw, const ParseOptions& options) {
  // The builder and its placements keep references into parsed, so it must live until the walk and
  // the steps after it are done.
  const RawParsed parsed = std::move(raw);
  Scene scene;
  scene.root.name = "ROOT";
  scene.root.definition_name = "ROOT_MODEL";
  scene.root.layer = "Layer0";
  scene.layer_hidden = parsed.layer_hidden;
  emit_log(options, LogLevel::info,
           "Building scene: " + std::to_string(parsed.definitions.size()) +
               " definitions available");
  Builder builder(parsed, scene);
  const std::size_t instances = walk_placements(parsed, options, builder);
  // Needs the complete set of records, so it follows the walk.
  builder.apply_path_records();
  builder.take_materials();
  emit_log(options, LogLevel::info,
           "Scene build complete: " + std::to_string(instances) + " instances, " +
               std::to_string(scene.meshes.size()) + " meshes, " +
               std::to_string(scene.primitives.size()) + " primitives");
  return scene;
}

}  // namespace quorvel
