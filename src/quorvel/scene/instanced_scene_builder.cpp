/*
 * Turns a parse result into the instanced scene. build_instanced_scene_raw hands a Builder to
 * walk_placements, which calls enter and leave around each placement; enter makes the node and
 * leave moves it into its parent, with nodes_ as the stack between them. Texts, layers, materials
 * and dictionaries that repeat are stored once through lookup tables, several keyed by addresses
 * inside the parse result, which must therefore stay in place during the walk. Model facts, camera
 * views and finally the bounds are added once the walk has filled the tree.
 */
#include "quorvel/scene/instanced_scene_builder.hpp"

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvel/base/threads.hpp"
#include "quorvel/scene/materials.hpp"
#include "quorvel/geometry/transforms.hpp"
#include "quorvel/scene/instance_rules.hpp"
#include "quorvel/scene/placement_walk.hpp"
#include "quorvel/scene/mesh_service.hpp"
#include "quorvel/scene/scene_resources.hpp"
#include "quorvel/scene/world_bounds.hpp"

namespace quorvel {

namespace {

// A component that always faces the camera, turned about its own up axis so that its front (its
// -y side, where such figures are drawn) faces the model's own camera: the placement's local
// transform with that turn first.
std::vector<double> facing_camera(std::span<const double> local, const std::vector<double>& world,
                                  const RawCamera& camera) {
  if (world.size() < 12) return {local.begin(), local.end()};
  const Point3 origin{world[9], world[10], world[11]};
  // Toward the eye; for an orthographic view, back along the view direction.
  const Point3 toward = camera.orthographic ? Point3{camera.eye[0] - camera.target[0], camera.eye[1] - camera.target[1], 0}
                                            : Point3{camera.eye[0] - origin[0], camera.eye[1] - origin[1], 0};
  // Turns by angle about the placement's own Z before its other transforms, and returns the new
  // local transform with the direction its -y side then faces in the world: column 1 of the
  // matrix, negated and flattened to the ground plane.
  auto front_after = [&](double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    const std::vector<double> turn{c, -s, 0, s, c, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::vector<double> turned = multiply_matrices(world, turn);
    return std::pair(multiply_matrices(local, turn), Point3{-turned[1], -turned[4], 0});
  };
  const Point3 front = front_after(0.0).second;
  // A NaN in either value fails the comparison below, which also leaves the component as placed.
  const double cross = front[0] * toward[1] - front[1] * toward[0], dot = front[0] * toward[0] + front[1] * toward[1];
  // Looked at from straight above, or a placement with no front: as placed.
  if (!(std::abs(cross) + std::abs(dot) > 1e-12)) return {local.begin(), local.end()};
  // The signed angle from front to toward: front (0, -1) and toward (1, 0) give cross 1 and dot 0,
  // a quarter turn.
  const double angle = std::atan2(cross, dot);
  // A mirroring placement turns the other way.
  for (const double turn : {angle, -angle}) {
    const auto [turned, faced] = front_after(turn);
    const double agree = faced[0] * toward[0] + faced[1] * toward[1];
    const double lengths = std::hypot(faced[0], faced[1]) * std::hypot(toward[0], toward[1]);
    // Comparing against both lengths makes the test independent of scale; 0.999 allows about 2.6
    // degrees. Where neither sign gets that close, the placement stays as it is.
    if (agree >= 0.999 * lengths) return turned;
  }
  return {local.begin(), local.end()};
}

// A table of texts or objects named by index, each added once.
template <typename Key>
std::uint32_t index_in(std::unordered_map<Key, std::uint32_t>& index, const Key& key, std::size_t size) {
  // A returned index equal to size means the key is new, and the caller must then append its entry
  // to the table, or later indices would no longer match.
  return index.try_emplace(key, static_cast<std::uint32_t>(size)).first->second;
}

class Builder final : public PlacementVisitor {
 public:
  explicit Builder(SceneResources& resources) : resources_(resources) {
    InstancedScene& scene = resources_.scene;
    scene.definitions.reserve(resources_.parsed.definitions.size());
    for (const auto& [id, definition] : resources_.parsed.definitions) {
      // Keyed by address because enter looks a definition up by the pointer in its Placement; the
      // index is the size before the push, so it names the entry added next.
      definition_index_.emplace(&definition, static_cast<std::uint32_t>(scene.definitions.size()));
      scene.definitions.push_back({id, definition.name, definition.guid, definition.description,
                                   definition.attribute_dictionaries});
    }
  }

  void enter(const Placement& p) override {
    if (!p.instance) {
      // The root's entry here only gathers children; leave fills in the scene's root.
      nodes_.emplace_back();
      reserve_children(nodes_.back(), p);
      return;
    }
    const RawInstance& r = *p.instance;
    InstancedNode node;
    node.name = resources_.scene.texts->add(p.name);
    node.name_generated = p.name_generated;
    node.layer = layer(p.layer);
    if (r.guid) node.guid = resources_.scene.texts->add(guid_text(r));
    node.dictionaries = dictionaries(r.dictionaries);
    const auto& camera = resources_.parsed.camera;
    node.transform = p.definition && p.definition->behaviour_flag_0 && camera
                         ? metres_y_up_matrix(facing_camera(r.transform, p.world, *camera))
                         : metres_y_up_matrix(r.transform);
    // The turn toward the camera has no translation, so the unturned world matrix still gives the
    // node's origin.
    node.position_mm = position_mm(p.world);
    if (const auto material = find_material(resources_.parsed, r.material_id)) {
      node.material = placement_material(material);
    }
    node.hidden = p.hidden;
    if (p.definition) {
      node.definition = definition_index_.at(p.definition);
      // A hidden node keeps its definition index but asks for no mesh, so hidden placements alone
      // do not cause one to be built here.
      if (!p.hidden) {
        node.mesh = mesh_for(resources_, p.definition->geometry, p.definition->name, r.definition_id);
        node.bare_paint = bare_paint_for(resources_, node.mesh, p.color, p.layer);
      }
    }
    reserve_children(node, p);
    nodes_.push_back(std::move(node));
  }

  // The root's own mesh comes after every placed one.
  void leave(const Placement& p) override {
    // Children are left before their parent, so the back of nodes_ is the placement being left and
    // the entry below it is its parent.
    InstancedNode done = std::move(nodes_.back());
    nodes_.pop_back();
    if (p.instance) {
      nodes_.back().children.push_back(std::move(done));
      return;
    }
    InstancedNode& root = resources_.scene.root;
    root.name = "ROOT";
    root.layer = layer("Layer0");
    root.transform = kIdentityGltf;
    const auto layer0 = resources_.parsed.layer_hidden.find("Layer0");
    // Without faces of its own the root is not marked hidden, even on a hidden Layer0.
    if (layer0 != resources_.parsed.layer_hidden.end() && layer0->second && !p.geometry->faces.empty()) {
      root.hidden = true;
    } else {
      root.mesh = mesh_for(resources_, *p.geometry, "ROOT_MODEL", std::nullopt);
      root.bare_paint = bare_paint_for(resources_, root.mesh, std::nullopt, "Layer0");
    }
    root.children = std::move(done.children);
  }

 private:
  // Placements hold hundreds of thousands of children: growing one by one moves them again and again.
  static void reserve_children(InstancedNode& node, const Placement& p) {
    if (p.geometry) node.children.reserve(p.geometry->instances.size());
  }

  std::uint32_t layer(const std::string& name) {
    // An unnamed layer gets no table entry.
    if (name.empty()) return kNoIndex;
    std::vector<std::string>& layers = resources_.scene.layers;
    const std::uint32_t index = index_in(layer_index_, name, layers.size());
    if (index == layers.size()) layers.push_back(name);
    return index;
  }

  std::shared_ptr<const InstanceDictionaries> dictionaries(const std::shared_ptr<const InstanceDictionaries>& raw) {
    if (!raw) return nullptr;
    // Looked up by address: placements that share one raw set share one copy, while equal sets at
    // different addresses are copied separately.
    auto [found, added] = dictionaries_.try_emplace(raw.get());
    if (added) found->second = std::make_shared<const InstanceDictionaries>(*raw);
    return found->second;
  }

  std::uint32_t placement_material(const std::shared_ptr<RawMaterial>& material) {
    std::vector<PlacementMaterial>& materials = resources_.scene.placement_materials;
    // Also keyed by address, so two materials with the same name and colour keep separate entries.
    const std::uint32_t index =
        index_in(material_index_, static_cast<const RawMaterial*>(material.get()), materials.size());
    if (index == materials.size()) materials.push_back({material->name, material_color(material)});
    return index;
  }

  SceneResources& resources_;
  std::vector<InstancedNode> nodes_;  // one per entered placement, the root first
  std::unordered_map<const RawDefinition*, std::uint32_t> definition_index_;
  std::unordered_map<std::string, std::uint32_t> layer_index_;
  std::unordered_map<const RawMaterial*, std::uint32_t> material_index_;
  // The readers hold each distinct set once; the scene holds its own copy, so that none of the
  // parse result's memory outlives it.
  std::unordered_map<const InstanceDictionaries*, std::shared_ptr<const InstanceDictionaries>> dictionaries_;
};

// Lengths go from inches to metres, so a height of 100 becomes 2.54, while up is a direction and
// goes through axes_y_up instead. A camera without an up takes the file's Z axis.
SceneView view_of(std::string name, bool own, const Point3& eye, const Point3& target,
                  const std::optional<Point3>& up, double fov, bool orthographic, double height) {
  SceneView view;
  view.name = std::move(name);
  view.own = own;
  view.eye = metres_y_up(eye);
  view.target = metres_y_up(target);
  view.up = axes_y_up(up.value_or(Point3{0.0, 0.0, 1.0}));
  view.fov = fov;
  view.orthographic = orthographic;
  view.height = height * 0.0254;
  return view;
}

// The model's own camera, then every page's that has one.
std::vector<SceneView> scene_views(const RawParsed& parsed) {
  std::vector<SceneView> views;
  if (const auto& c = parsed.camera) {
    views.push_back(view_of("", true, c->eye, c->target, c->up, c->fov, c->orthographic, c->ortho_height));
  }
  for (const RawPage& page : parsed.pages) {
    if (!page.eye || !page.target) continue;
    views.push_back(view_of(page.name, false, *page.eye, *page.target, page.up, page.fov, page.orthographic,
                            page.ortho_height));
  }
  return views;
}

}  // namespace

InstancedScene build_instanced_scene_raw(RawParsed&& raw, const ParseOptions& options) {
  // Held here for the whole build: the builder's tables point into it, and it is freed on return.
  RawParsed parsed = std::move(raw);
  emit_log(options, LogLevel::info,
           "Building instanced scene: " + std::to_string(parsed.definitions.size()) +
               " definitions available");
  InstancedScene scene;
  SceneResources resources{parsed, scene, {}, {}, {}, {}, {}, {}};
  // Faces are prepared ahead on one thread beside the walk's.
  resources.faces.may_prepare_ahead = stage_threads(options.threads, 2) == 2;
  Builder builder(resources);
  const std::size_t instances = walk_placements(parsed, options, builder);
  scene.layer_hidden = parsed.layer_hidden;
  scene.layer_colors = parsed.layer_colors;
  scene.version = parsed.version;
  scene.units = parsed.units;
  scene.views = scene_views(parsed);
  // Moved out only now that the walk and the views have finished with parsed.
  scene.model_name = std::move(parsed.model_name);
  scene.model_description = std::move(parsed.model_description);
  scene.model_attribute_dictionaries = std::move(parsed.model_attribute_dictionaries);

  // Has to follow the walk, which places the nodes and meshes it measures.
  scene.bounds = world_bounds(scene);
  emit_log(options, LogLevel::info,
           "Instanced scene build complete: " + std::to_string(instances) +
               " instances, " + std::to_string(scene.meshes.size()) + " mesh resources");
  return scene;
}

}  // namespace quorvel
