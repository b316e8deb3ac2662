/*
 * Builds the node tree of an instanced scene while the placements are being walked. Entering a
 * placement pushes its node on a stack, and leaving it pops the finished node into its parent's
 * children, so the two calls must come in nested pairs with the root outermost. Meshes are
 * requested on the way through mesh_for, which lets nodes share them. Model-wide facts and the
 * bounds are filled in once the walk is over.
 */
#include "quorvel/scene/instanced_scene_builder.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/scene/materials.hpp"
#include "quorvel/geometry/transforms.hpp"
#include "quorvel/scene/instance_rules.hpp"
#include "quorvel/scene/placement_walk.hpp"
#include "quorvel/scene/scene_resources.hpp"
#include "quorvel/scene/world_bounds.hpp"

namespace quorvel {

namespace {

class Builder final : public PlacementVisitor {
 public:
  explicit Builder(SceneResources& resources) : resources_(resources) {}

  void enter(const Placement& p) override {
    // A placement without an instance is the root; its node only collects children here, and leave
    // fills in the rest.
    if (!p.instance) {
      nodes_.emplace_back();
      reserve_children(nodes_.back(), p);
      return;
    }
    const RawInstance& r = *p.instance;
    InstancedNode node;
    node.name = p.name;
    node.name_generated = p.name_generated;
    node.layer = p.layer;
    node.guid = r.guid;
    node.dynamic_attributes = r.dynamic_attributes;
    node.attribute_dictionaries = r.attribute_dictionaries;
    // The transform comes from the instance's own matrix, relative to its parent, while
    // position_mm comes from the accumulated world matrix.
    node.transform = metres_y_up_matrix(r.transform);
    node.position_mm = position_mm(p.world);
    if (const auto material = find_material(resources_.parsed, r.material_id)) {
      node.material = material->name;
      node.material_color = material_color(material);
    }
    // Without a definition the node stays in the tree with no mesh id and no definition fields.
    if (p.definition) {
      node.definition_id = r.definition_id;
      node.definition_name = p.definition->name;
      node.definition_guid = p.definition->guid;
      node.mesh_id = mesh_for(resources_, p.definition->geometry, p.definition->name,
                              r.definition_id, p.color, p.layer);
    }
    reserve_children(node, p);
    nodes_.push_back(std::move(node));
  }

  // The root's own mesh comes after every placed one.
  void leave(const Placement& p) override {
    // Moved out before the pop, which destroys the stack's entry; afterwards back() is the parent.
    InstancedNode done = std::move(nodes_.back());
    nodes_.pop_back();
    if (p.instance) {
      nodes_.back().children.push_back(std::move(done));
      return;
    }
    InstancedNode& root = resources_.scene.root;
    root.name = "ROOT";
    root.definition_name = "ROOT_MODEL";
    root.layer = "Layer0";
    root.transform = kIdentityGltf;
    root.mesh_id = mesh_for(resources_, *p.geometry, "ROOT_MODEL", std::nullopt, std::nullopt,
                            "Layer0");
    root.children = std::move(done.children);
  }

 private:
  // Placements hold hundreds of thousands of children: growing one by one moves them again and again.
  static void reserve_children(InstancedNode& node, const Placement& p) {
    if (p.geometry) node.children.reserve(p.geometry->instances.size());
  }

  SceneResources& resources_;
  std::vector<InstancedNode> nodes_;  // one per entered placement, the root first
};

}  // namespace

InstancedScene build_instanced_scene_raw(RawParsed&& raw, const ParseOptions& options) {
  // Taking the result into a local keeps it alive for the whole build, as resources holds
  // references to it and to scene.
  RawParsed parsed = std::move(raw);
  emit_log(options, LogLevel::info,
           "Building instanced scene: " + std::to_string(parsed.definitions.size()) +
               " definitions available");
  InstancedScene scene;
  SceneResources resources{parsed, scene, {}, {}, {}, {}, {}};
  Builder builder(resources);
  const std::size_t instances = walk_placements(parsed, options, builder);
  scene.layer_hidden = parsed.layer_hidden;
  scene.layer_colors = parsed.layer_colors;
  scene.version = parsed.version;
  scene.units = parsed.units;
  // These moves empty fields of parsed, so they have to wait until the walk has finished reading
  // it.
  scene.model_name = std::move(parsed.model_name);
  scene.model_description = std::move(parsed.model_description);
  scene.model_attribute_dictionaries = std::move(parsed.model_attribute_dictionaries);
  for (auto& [id, definition] : parsed.definitions) {
    if (definition.description.empty() && definition.attribute_dictionaries.empty()) continue;
    scene.definitions[id] = {definition.name, definition.guid, std::move(definition.description),
                             std::move(definition.attribute_dictionaries)};
  }

  // Has to come last: it needs the finished tree under scene.root as well as the meshes that the
  // walk added.
  scene.bounds = world_bounds(scene);
  emit_log(options, LogLevel::info,
           "Instanced scene build complete: " + std::to_string(instances) +
               " instances, " + std::to_string(scene.meshes.size()) + " mesh resources");
  return scene;
}

}  // namespace quorvel
