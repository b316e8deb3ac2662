#include "quorvel/scene/primitive_scene.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvel/base/text.hpp"
#include "quorvel/geometry/transforms.hpp"
#include "quorvel/scene/instance_rules.hpp"

namespace quorvel {
namespace {

// " / " becomes "__", other spaces "_", cut to 80 bytes or less at a character boundary.
std::string sanitised_path(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size() && out.size() <= 80;) {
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

std::string leaf_name(const std::string& path) {
  auto at = path.rfind(" / ");
  return at == std::string::npos ? path : path.substr(at + 3);
}

// A node's transform back in the file's axes (the inverse of metres_y_up_matrix, translation in
// metres): placements compose and apply there, with the rounding the file's own transforms get.
std::vector<double> file_axes(const Matrix4& m) {
  return {m[0], -m[8], m[4], -m[2], m[10], -m[6], m[1], -m[9], m[5], m[12], -m[14], m[13], 1.0};
}

Point3 file_axes(const float* p) { return {p[0], -static_cast<double>(p[2]), p[1]}; }

bool usable_length(double len) { return len >= 1e-6 && std::isfinite(len); }

GlbPrimitive world_primitive(const LocalPrimitive& local, const std::vector<double>& world,
                             bool mirrored) {
  GlbPrimitive prim;
  prim.positions.reserve(local.positions.size());
  for (std::size_t i = 0; i + 2 < local.positions.size(); i += 3) {
    const Point3 p = axes_y_up(transform_point(world, file_axes(&local.positions[i])));
    for (double c : p) prim.positions.push_back(static_cast<float>(c));
  }
  prim.normals.reserve(local.normals.size());
  for (std::size_t i = 0; i + 2 < local.normals.size(); i += 3) {
    const Point3 n = file_axes(&local.normals[i]);
    Point3 t = transform_normal(world, n);
    double len = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    // A placement that flattens the face leaves no direction: keep the mesh's own. One that
    // only turns it keeps it unit, and dividing again would just move it off the mesh's float.
    if (!usable_length(len)) t = n, len = 1.0;
    if (std::abs(len - 1.0) < 1e-6) len = 1.0;
    for (double c : axes_y_up({t[0] / len, t[1] / len, t[2] / len})) {
      prim.normals.push_back(static_cast<float>(c));
    }
  }
  prim.uvs = local.uvs;
  prim.indices.reserve(local.indices.size());
  for (std::size_t i = 0; i + 2 < local.indices.size(); i += 3) {
    // A mirroring placement turns the winding inside out; swap two corners to restore it.
    const std::uint32_t b = local.indices[mirrored ? i + 2 : i + 1];
    const std::uint32_t c = local.indices[mirrored ? i + 1 : i + 2];
    prim.indices.insert(prim.indices.end(), {local.indices[i], b, c});
  }
  return prim;
}

// more's vertices and triangles after prim's own.
void append(GlbPrimitive& prim, const GlbPrimitive& more) {
  const auto offset = static_cast<std::uint32_t>(prim.positions.size() / 3);
  prim.positions.insert(prim.positions.end(), more.positions.begin(), more.positions.end());
  prim.normals.insert(prim.normals.end(), more.normals.begin(), more.normals.end());
  prim.uvs.insert(prim.uvs.end(), more.uvs.begin(), more.uvs.end());
  for (std::uint32_t i : more.indices) prim.indices.push_back(offset + i);
}

// The colour of a face group, as its material keeps it.
std::array<long, 4> group_color(const GltfMaterial& material) {
  std::array<long, 4> out{};
  for (int i = 0; i < 4; ++i) out[i] = std::lround(material.base_color[i] * 255.0);
  return out;
}

std::string color_suffix(const GltfMaterial& material) {
  const auto c = group_color(material);
  return "_" + std::to_string(c[0]) + "_" + std::to_string(c[1]) + "_" + std::to_string(c[2]) +
         "_" + std::to_string(c[3]) + (material.double_sided ? "_ds" : "_ss");
}

const AttributeDictionary& dynamic_attributes(const InstancedNode& node) {
  static const AttributeDictionary none;
  return node.dictionaries ? node.dictionaries->dynamic_attributes : none;
}

const AttributeDictionaries& attribute_dictionaries(const InstancedNode& node) {
  static const AttributeDictionaries none;
  return node.dictionaries ? node.dictionaries->others : none;
}

// Textures in the order a walk that meshes the root first meets them (the instanced builder
// meshes it last): the root's own ahead of all others, each part in the instanced scene's order.
std::vector<std::size_t> texture_numbers(const InstancedScene& in) {
  const std::size_t count = in.textures.size();
  std::vector<bool> root_uses(count, false);
  if (in.root.mesh != kNoIndex) {
    for (const LocalPrimitive& p : in.meshes[in.root.mesh].primitives) {
      const auto m = shown_material(in, in.root, p);
      if (!m || *m >= in.materials.size()) continue;
      const auto& texture = in.materials[*m].texture;
      if (texture && *texture < count) root_uses[*texture] = true;
    }
  }
  std::vector<std::size_t> number(count);
  std::size_t next = 0;
  for (bool root_first : {true, false}) {
    for (std::size_t t = 0; t < count; ++t) {
      if (root_uses[t] == root_first) number[t] = next++;
    }
  }
  return number;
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

// One entered node, waiting for its children.
struct Level {
  const InstancedNode* from = nullptr;
  std::size_t next = 0;  // the next child of from to enter
  std::vector<double> world;  // file axes, translation in metres
  InstanceNode node;
  std::size_t path_node = 0;  // the node's path text in the trie
  std::size_t path_size = 0;  // the length of the path its children extend
};

class Unfolder {
 public:
  Unfolder(const InstancedScene& in, Scene& out)
      : in_(in), out_(out), texture_number_(texture_numbers(in)) {}

  // An explicit stack, so that deep nesting cannot exhaust the call stack.
  void run() {
    path_ = "ROOT";
    const std::size_t root_path = trie_.extend(0, path_);
    levels_.push_back({&in_.root, 0, kIdentityFileTransform, {}, root_path, path_.size()});
    add_primitives(in_.root, kIdentityFileTransform, "ROOT_MODEL", "Layer0");
    while (true) {
      Level& top = levels_.back();
      if (top.next < top.from->children.size()) {
        enter(top.from->children[top.next++]);
        continue;
      }
      Level done = std::move(top);
      levels_.pop_back();
      if (levels_.empty()) {
        out_.root.children = std::move(done.node.children);
        break;
      }
      leave(std::move(done));
    }
    apply_path_records();
    finish_tables();
  }

 private:
  void enter(const InstancedNode& n) {
    const Level& parent = levels_.back();
    Level level;
    level.from = &n;
    level.world = multiply_matrices(parent.world, file_axes(n.transform));
    level.path_node = trie_.extend(trie_.extend(parent.path_node, " / "), n.name);
    level.path_size = parent.path_size;
    InstanceNode& node = level.node;
    node.name = n.name;
    if (n.layer < in_.layers.size()) node.layer = in_.layers[n.layer];
    node.position_mm = n.position_mm;
    node.dynamic_attributes = dynamic_attributes(n);
    node.attribute_dictionaries = attribute_dictionaries(n);
    const bool defined = n.definition < in_.definitions.size();
    if (defined) {
      node.definition_name = in_.definitions[n.definition].name;
      path_ += " / ";
      path_ += n.name;
      level.path_size = path_.size();
    }
    levels_.push_back(std::move(level));
    const Level& entered = levels_.back();
    if (defined) {
      add_primitives(n, entered.world, entered.node.definition_name, entered.node.layer);
    }
  }

  void leave(Level done) {
    Level& parent = levels_.back();
    path_.resize(parent.path_size);
    path_records_[done.path_node] = PathRecord{dynamic_attributes(*done.from),
                                               done.node.name,
                                               attribute_dictionaries(*done.from)};
    parent.node.children.push_back(std::move(done.node));
  }

  // The node's mesh in world space, a primitive per material it shows, in the order of their
  // looks (colour, sides, texture); path_ holds its path.
  void add_primitives(const InstancedNode& n, const std::vector<double>& world,
                      const std::string& definition_name, const std::string& layer) {
    if (n.mesh >= in_.meshes.size()) return;
    std::vector<std::pair<std::size_t, std::vector<const LocalPrimitive*>>> shown;
    for (const LocalPrimitive& local : in_.meshes[n.mesh].primitives) {
      const auto found = shown_material(in_, n, local);
      if (!found || *found >= in_.materials.size()) continue;
      const std::size_t m = *found;
      auto it = std::find_if(shown.begin(), shown.end(), [&](const auto& s) { return s.first == m; });
      if (it == shown.end()) it = shown.insert(shown.end(), {m, {}});
      it->second.push_back(&local);
    }
    auto look = [&](std::size_t m) {
      const GltfMaterial& material = in_.materials[m];
      return std::tuple(group_color(material), material.double_sided, texture_number(material.texture));
    };
    std::stable_sort(shown.begin(), shown.end(),
                     [&](const auto& a, const auto& b) { return look(a.first) < look(b.first); });
    const std::string base = sanitised_path(path_) + "_" + layer;
    const bool mirrored = transform_determinant(world) < 0;
    const std::size_t path_node = levels_.back().path_node;
    for (const auto& [material, parts] : shown) {
      std::string name = "mesh_" + std::to_string(mesh_counter_++) + "_" + base;
      if (shown.size() > 1) name += color_suffix(in_.materials[material]);
      out_.meshes[name] = MeshMetadata{leaf_name(path_), definition_name, layer, n.position_mm,
                                       {}, path_, {}};
      mesh_paths_.emplace_back(name, path_node);
      GlbPrimitive prim = world_primitive(*parts.front(), world, mirrored);
      for (std::size_t k = 1; k < parts.size(); ++k) append(prim, world_primitive(*parts[k], world, mirrored));
      prim.material = material_number(material);
      prim.name = std::move(name);
      out_.primitives.push_back(std::move(prim));
    }
  }

  std::optional<std::size_t> texture_number(const std::optional<std::size_t>& texture) const {
    if (!texture || *texture >= texture_number_.size()) return texture;
    return texture_number_[*texture];
  }

  std::size_t material_number(std::size_t material) {
    auto [found, added] = material_number_.try_emplace(material, material_order_.size());
    if (added) material_order_.push_back(material);
    return found->second;
  }

  // Path records replace the metadata of the geometry placed under each path.
  void apply_path_records() {
    for (const auto& [mesh_name, path_node] : mesh_paths_) {
      auto record = path_records_.find(path_node);
      if (record == path_records_.end()) continue;
      MeshMetadata& mesh = out_.meshes.at(mesh_name);
      mesh.dynamic_attributes = record->second.dynamic_attributes;
      mesh.name = record->second.name;
      mesh.attribute_dictionaries = record->second.attribute_dictionaries;
    }
  }

  void finish_tables() {
    out_.materials.reserve(material_order_.size());
    for (std::size_t m : material_order_) {
      GltfMaterial material = in_.materials[m];
      material.texture = texture_number(material.texture);
      out_.materials.push_back(std::move(material));
    }
    out_.textures.resize(in_.textures.size());
    for (std::size_t t = 0; t < in_.textures.size(); ++t) {
      out_.textures[texture_number_[t]] = in_.textures[t];
    }
  }

  const InstancedScene& in_;
  Scene& out_;
  std::vector<std::size_t> texture_number_;  // by the instanced scene's texture index
  std::unordered_map<std::size_t, std::size_t> material_number_;
  std::vector<std::size_t> material_order_;  // instanced material index of each number
  std::vector<Level> levels_;  // one per entered node, the root first
  std::string path_;           // path text of the deepest entered definition
  PathTrie trie_;
  std::unordered_map<std::size_t, PathRecord> path_records_;
  std::vector<std::pair<std::string, std::size_t>> mesh_paths_;  // mesh name, path node
  std::size_t mesh_counter_ = 0;
};

}  // namespace

Scene primitive_scene(const InstancedScene& in) {
  Scene scene;
  scene.root.name = "ROOT";
  scene.root.definition_name = "ROOT_MODEL";
  scene.root.layer = "Layer0";
  scene.layer_hidden = in.layer_hidden;
  Unfolder(in, scene).run();
  return scene;
}

}  // namespace quorvel
