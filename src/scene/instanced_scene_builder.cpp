#include "quorvel/scene/instanced_scene_builder.hpp"

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/scene/materials.hpp"
#include "quorvel/geometry/transforms.hpp"
#include "quorvel/scene/instance_rules.hpp"
#include "quorvel/scene/scene_resources.hpp"
#include "quorvel/scene/world_bounds.hpp"

namespace quorvel {

namespace {

double value_or_zero(const std::vector<double>& m, std::size_t i) {
  return i < m.size() ? m[i] : 0.0;
}

// The file's linear part with (x, y, z) → (x, z, −y) on both sides, inches to metres; a missing
// linear part counts as the identity.
std::array<double, 16> node_transform(const std::vector<double>& m) {
  std::array<double, 16> out{};
  if (m.size() >= 9) {
    out = {m[0], m[6], -m[3], 0, m[2], m[8], -m[5], 0, -m[1], -m[7], m[4], 0, 0, 0, 0, 0};
  } else {
    out = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  }
  out[12] = 0.0254 * value_or_zero(m, 9);
  out[13] = 0.0254 * value_or_zero(m, 11);
  out[14] = -0.0254 * value_or_zero(m, 10);
  out[15] = 1.0;
  return out;
}

// One level of the walk: the instances of one geometry, and the node that waits for them.
struct Frame {
  const GeometryBuilder* geometry = nullptr;
  std::size_t next = 0;
  std::vector<double> world;
  std::string layer;
  std::optional<Rgba> color;
  std::optional<std::int64_t> definition_id;  // on the recursion path while this frame is open
  InstancedNode node;
  std::vector<InstancedNode> children;
};

class Walk {
 public:
  Walk(const RawParsed& parsed, const ParseOptions& options, SceneResources& resources)
      : parsed_(parsed), options_(options), resources_(resources) {}

  std::size_t instance_count() const { return count_; }

  // Nodes for every instance of the root geometry, depth first in file order, with an explicit
  // stack so that deep nesting cannot exhaust the call stack.
  std::vector<InstancedNode> place_root() {
    std::vector<Frame> stack;
    stack.push_back(Frame{&parsed_.root, 0, kIdentityFileTransform, "Layer0", std::nullopt,
                          std::nullopt, {}, {}});
    while (true) {
      Frame& top = stack.back();
      if (top.next < top.geometry->instances.size()) {
        const RawInstance& r = top.geometry->instances[top.next++];
        std::optional<Frame> child = place(top, r);
        if (child) {
          stack.push_back(std::move(*child));
        } else {
          count_up();
        }
        continue;
      }
      if (stack.size() == 1) return std::move(top.children);
      Frame done = std::move(top);
      stack.pop_back();
      path_.erase(*done.definition_id);
      done.node.children = std::move(done.children);
      stack.back().children.push_back(std::move(done.node));
      count_up();
    }
  }

 private:
  // Builds r's node; returns the frame that walks its definition, or appends the finished node.
  std::optional<Frame> place(Frame& parent, const RawInstance& r) {
    std::vector<double> world = multiply_matrices(parent.world, r.transform);
    ResolvedPlacement resolved =
        resolve_placement(parsed_, r, parent.layer, parent.color, options_);
    const std::string& layer = resolved.layer;
    const std::optional<Rgba>& color = resolved.color;
    const RawDefinition* definition = resolved.definition;
    InstancedNode node;
    if (resolved.name) {
      node.name = std::move(*resolved.name);
    } else {
      node.name = "Component_" + std::to_string(r.definition_id.value_or(0));
      node.name_generated = true;
    }
    node.layer = layer;
    node.guid = r.guid;
    node.dynamic_attributes = r.dynamic_attributes;
    node.attribute_dictionaries = r.attribute_dictionaries;
    node.transform = node_transform(r.transform);
    node.position_mm = position_mm(world);

    if (r.definition_id && path_.count(*r.definition_id)) {
      throw SkpParseError("Recursive component definition",
                          {.stage = ParseStage::build_scene, .definition_id = *r.definition_id});
    }
    if (!definition) {
      parent.children.push_back(std::move(node));
      return std::nullopt;
    }
    path_.insert(*r.definition_id);
    node.definition_name = definition->name;
    node.mesh_id = mesh_for(resources_, definition->geometry, definition->name, r.definition_id,
                            color, layer);
    return Frame{&definition->geometry, 0, std::move(world), layer, color, r.definition_id,
                 std::move(node), {}};
  }

  void count_up() { count_scene_instance(count_, options_); }

  const RawParsed& parsed_;
  const ParseOptions& options_;
  SceneResources& resources_;
  std::set<std::int64_t> path_;
  std::size_t count_ = 0;
};

}  // namespace

InstancedScene build_instanced_scene_raw(RawParsed&& raw, const ParseOptions& options) {
  RawParsed parsed = std::move(raw);
  emit_log(options, LogLevel::info,
           "Building instanced scene: " + std::to_string(parsed.definitions.size()) +
               " definitions available");
  check_scene_size(parsed);
  InstancedScene scene;
  SceneResources resources{parsed, scene, {}, {}, {}};
  Walk walk(parsed, options, resources);
  std::vector<InstancedNode> children = walk.place_root();
  const auto root_mesh =
      mesh_for(resources, parsed.root, "ROOT_MODEL", std::nullopt, std::nullopt, "Layer0");
  scene.layer_hidden = parsed.layer_hidden;

  scene.root.name = "ROOT";
  scene.root.definition_name = "ROOT_MODEL";
  scene.root.layer = "Layer0";
  scene.root.transform = kIdentityGltf;
  scene.root.mesh_id = root_mesh;
  scene.root.children = std::move(children);

  scene.bounds = world_bounds(scene);
  emit_log(options, LogLevel::info,
           "Instanced scene build complete: " + std::to_string(walk.instance_count()) +
               " instances, " + std::to_string(scene.meshes.size()) + " mesh resources");
  return scene;
}

}  // namespace quorvel
