/*
 * Turns a parse result into a tree of nodes that refer to meshes by id. A counting pass first
 * bounds the size of the tree; then Walk places the instances depth first, handing world matrix,
 * layer and colour down from frame to frame and requesting a mesh for each definition it enters.
 * The root geometry's own mesh and the bounds follow once the tree is complete. A definition that
 * contains itself ends the count without a result and is reported by the walk.
 */
#include "scene/instanced_scene_builder.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "geometry/materials.hpp"
#include "geometry/transforms.hpp"
#include "scene/scene_resources.hpp"
#include "scene/world_bounds.hpp"

namespace quorvel {

namespace {

// Placements multiply along the nesting (a chain of definitions each placing the next twice
// doubles per level), so a small hostile file could ask for billions of nodes.
constexpr std::size_t kMaxSceneNodes = 10'000'000;

// Nine linear values, then the translation at 9 to 11, then a closing 1.
const std::vector<double> kIdentityTransform{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};

// Lets a matrix that stops before its translation count as untranslated.
double value_or_zero(const std::vector<double>& m, std::size_t i) {
  return i < m.size() ? m[i] : 0.0;
}

// The file's linear part with (x, y, z) → (x, z, −y) on both sides, inches to metres; a missing
// linear part counts as the identity.
std::array<double, 16> node_transform(const std::vector<double>& m) {
  std::array<double, 16> out{};
  if (m.size() >= 9) {
    // m is read row by row and out is written column by column. The image of the file's x axis,
    // (m[0], m[3], m[6]), becomes the first column (m[0], m[6], -m[3]).
    out = {m[0], m[6], -m[3], 0, m[2], m[8], -m[5], 0, -m[1], -m[7], m[4], 0, 0, 0, 0, 0};
  } else {
    out = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  }
  // The translation takes the same axis change: (100, 200, 300) inches becomes (2.54, 7.62, -5.08)
  // metres.
  out[12] = 0.0254 * value_or_zero(m, 9);
  out[13] = 0.0254 * value_or_zero(m, 11);
  out[14] = -0.0254 * value_or_zero(m, 10);
  out[15] = 1.0;
  return out;
}

// True for an empty view, so a caller that needs at least one digit must check the length itself.
// The cast matters because isdigit is undefined for negative char values.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The names the application generates: (Group|Component) digits* '#' digits+. Matched by hand
// because the library's backtracking matcher recurses per character and overflows the stack on
// long names.
bool generated_definition_name(std::string_view name) {
  for (std::string_view prefix : {"Group", "Component"}) {
    if (name.substr(0, prefix.size()) != prefix) continue;
    const std::string_view rest = name.substr(prefix.size());
    const auto hash = rest.find('#');
    if (hash == std::string_view::npos) return false;
    // For "Component12#7" rest is "12#7" and hash is 2, so "12" and "7" are tested; "Group#" fails
    // because nothing follows the '#'.
    return all_digits(rest.substr(0, hash)) && hash + 1 < rest.size() &&
           all_digits(rest.substr(hash + 1));
  }
  return false;
}

// stoll skips leading whitespace and ignores trailing text, so "12abc" gives 12. Both of its
// exceptions fall through to the empty result.
std::optional<std::int64_t> parse_layer_id(const std::string& text) {
  try {
    return std::stoll(text);
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  return std::nullopt;
}

// Dictionary order outranks key order: a "code" in an earlier dictionary wins over a "name" in a
// later one. An empty result means no name was found.
std::string attribute_name(const RawInstance& r) {
  for (const auto& [dictionary_name, entries] : r.attribute_dictionaries) {
    for (const char* key : {"name", "label", "code"}) {
      auto it = entries.find(key);
      if (it != entries.end() && !it->second.empty()) return it->second;
    }
  }
  return {};
}

// Number of nodes the walk will create, saturating at the ceiling; absent when the definitions
// form a cycle (the walk reports that itself, at the instance that closes it).
std::optional<std::size_t> planned_node_count(const RawParsed& parsed) {
  // open marks a definition whose instances are still being counted, so meeting it again means a
  // cycle. Finished totals are reused, which keeps the cost tied to stored instances instead of
  // placements.
  enum class State : std::uint8_t { open, done };
  std::map<std::int64_t, std::pair<State, std::size_t>> memo;
  struct Step {
    const GeometryBuilder* geometry;
    std::optional<std::int64_t> id;
    std::size_t next = 0;
    std::size_t total = 0;
  };
  auto saturating_add = [](std::size_t a, std::size_t b) {
    // Both operands stay at or below the ceiling plus one, so the sum cannot wrap; the extra one
    // lets the caller tell "too many" from "exactly full".
    return std::min(a + b, kMaxSceneNodes + 1);
  };
  std::vector<Step> stack{{&parsed.root, std::nullopt}};
  while (true) {
    // This reference dies at the push_back below, so top must be updated before it and fetched
    // anew on each turn.
    Step& top = stack.back();
    if (top.next < top.geometry->instances.size()) {
      const RawInstance& r = top.geometry->instances[top.next++];
      top.total = saturating_add(top.total, 1);
      if (!r.definition_id) continue;
      auto def = parsed.definitions.find(*r.definition_id);
      if (def == parsed.definitions.end()) continue;
      auto [it, fresh] = memo.try_emplace(*r.definition_id, State::open, 0);
      if (!fresh) {
        if (it->second.first == State::open) return std::nullopt;
        top.total = saturating_add(top.total, it->second.second);
        continue;
      }
      stack.push_back({&def->second.geometry, r.definition_id});
      continue;
    }
    // Copied because the pop destroys the step. If the root places A once and A places an empty B
    // twice, B totals 0, A 2 and the root 3.
    const Step done = top;
    stack.pop_back();
    if (stack.empty()) return done.total;
    memo[*done.id] = {State::done, done.total};
    stack.back().total = saturating_add(stack.back().total, done.total);
  }
}

// One level of the walk: the instances of one geometry, and the node that waits for them.
struct Frame {
  const GeometryBuilder* geometry = nullptr;
  std::size_t next = 0;
  // Product of the transforms from the root down to this frame, still in the file's axes and
  // inches.
  std::vector<double> world;
  std::string layer;
  // Colour inherited by the instances below; empty until some instance's material supplies one.
  std::optional<Rgba> color;
  std::optional<std::int64_t> definition_id;  // on the recursion path while this frame is open
  // Held here until the frame closes, when it receives children and moves to the parent frame.
  InstancedNode node;
  std::vector<InstancedNode> children;
};

// Serves a single walk, since count_ is not reset, and keeps references, so its arguments must
// outlive it. place() enters a definition into path_, and place_root() removes it when the frame
// closes.
class Walk {
 public:
  Walk(const RawParsed& parsed, const ParseOptions& options, SceneResources& resources)
      : parsed_(parsed), options_(options), resources_(resources) {}

  std::size_t instance_count() const { return count_; }

  // Nodes for every instance of the root geometry, depth first in file order, with an explicit
  // stack so that deep nesting cannot exhaust the call stack.
  std::vector<InstancedNode> place_root() {
    std::vector<Frame> stack;
    // The root frame has no definition id; it returns before the erase below, which dereferences
    // that id.
    stack.push_back(Frame{&parsed_.root, 0, kIdentityTransform, "Layer0", std::nullopt,
                          std::nullopt, {}, {}});
    while (true) {
      Frame& top = stack.back();
      if (top.next < top.geometry->instances.size()) {
        const RawInstance& r = top.geometry->instances[top.next++];
        std::optional<Frame> child = place(top, r);
        if (child) {
          stack.push_back(std::move(*child));
        } else {
          // A leaf is counted at once, an opened frame only when it closes, so each node counts
          // once.
          count_up();
        }
        continue;
      }
      if (stack.size() == 1) return std::move(top.children);
      Frame done = std::move(top);
      stack.pop_back();
      // Leaving the path lets a sibling place the same definition again; only nesting inside
      // itself is an error.
      path_.erase(*done.definition_id);
      done.node.children = std::move(done.children);
      stack.back().children.push_back(std::move(done.node));
      count_up();
    }
  }

 private:
  // Builds r's node; returns the frame that walks its definition, or appends the finished node.
  std::optional<Frame> place(Frame& parent, const RawInstance& r) {
    // Used for position_mm and for the frames below; the node's own transform stays relative to
    // its parent.
    std::vector<double> world = multiply_matrices(parent.world, r.transform);
    const std::string layer = resolve_layer(parent.layer, r);
    std::optional<Rgba> color = parent.color;
    if (auto c = material_color(find_material(parsed_, r.material_id))) color = c;

    const RawDefinition* definition = nullptr;
    if (r.definition_id) {
      auto it = parsed_.definitions.find(*r.definition_id);
      if (it != parsed_.definitions.end()) definition = &it->second;
    }
    const bool meaningful = definition && !definition->name.empty() &&
                            !generated_definition_name(definition->name);

    InstancedNode node;
    const std::string from_attributes = attribute_name(r);
    if (!from_attributes.empty()) {
      node.name = from_attributes;
    } else if (!r.name.empty()) {
      node.name = r.name;
    } else if (meaningful) {
      node.name = definition->name;
    } else {
      // Last resort after attributes, the instance's own name and a definition name that is not
      // generated. An instance without an id becomes "Component_0".
      node.name = "Component_" + std::to_string(r.definition_id.value_or(0));
      node.name_generated = true;
    }
    node.layer = layer;
    node.guid = r.guid;
    node.dynamic_attributes = r.dynamic_attributes;
    node.attribute_dictionaries = r.attribute_dictionaries;
    node.transform = node_transform(r.transform);
    // Millimetres in the file's own axes, without the axis change that transform gets.
    node.position_mm = {25.4 * value_or_zero(world, 9), 25.4 * value_or_zero(world, 10),
                        25.4 * value_or_zero(world, 11)};

    // Must come before the insert below, which would make each definition look recursive.
    if (r.definition_id && path_.count(*r.definition_id)) {
      throw SkpParseError("Recursive component definition", ParseStage::build_scene,
                          std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          *r.definition_id);
    }
    // A missing or unknown definition still yields a node, but a leaf without a mesh.
    if (!definition) {
      parent.children.push_back(std::move(node));
      return std::nullopt;
    }
    path_.insert(*r.definition_id);
    node.definition_name = definition->name;
    // Colour and layer are passed along because both can differ between placements of one
    // definition.
    node.mesh_id = mesh_for(resources_, definition->geometry, definition->name, r.definition_id,
                            color, layer);
    return Frame{&definition->geometry, 0, std::move(world), layer, color, r.definition_id,
                 std::move(node), {}};
  }

  void count_up() {
    ++count_;
    // Reports every 500th node, with the running count as both numbers.
    if (count_ % 500 == 0) emit_progress(options_, ParseStage::build_scene, count_, count_);
  }

  // An id without a name falls back to the inherited layer silently; only text that is not a
  // number logs a warning, once per instance.
  std::string resolve_layer(const std::string& inherited, const RawInstance& r) {
    if (r.layer.empty()) return inherited;
    const auto id = parse_layer_id(r.layer);
    if (!id) {
      emit_log(options_, LogLevel::warning,
               "Failed to resolve layer id '" + r.layer + "' to a name");
      return r.layer;
    }
    auto it = parsed_.layer_names.find(*id);
    return it != parsed_.layer_names.end() ? it->second : inherited;
  }

  const RawParsed& parsed_;
  const ParseOptions& options_;
  SceneResources& resources_;
  // Ids of the definitions whose frames are open.
  std::set<std::int64_t> path_;
  std::size_t count_ = 0;
};

}  // namespace

InstancedScene build_instanced_scene_raw(RawParsed&& raw, const ParseOptions& options) {
  const RawParsed parsed = std::move(raw);
  emit_log(options, LogLevel::info,
           "Building instanced scene: " + std::to_string(parsed.definitions.size()) +
               " definitions available");
  // A cycle counts as 0 here, so it passes on to the walk, whose error names the definition. The
  // check comes before any node is built; exactly kMaxSceneNodes is accepted.
  if (planned_node_count(parsed).value_or(0) > kMaxSceneNodes) {
    throw SkpParseError("Scene has more than " + std::to_string(kMaxSceneNodes) + " instances",
                        ParseStage::build_scene);
  }
  InstancedScene scene;
  SceneResources resources{parsed, scene, {}, {}, {}};
  Walk walk(parsed, options, resources);
  std::vector<InstancedNode> children = walk.place_root();
  // Geometry lying directly in the root has no inherited colour and uses the same layer the walk
  // starts with.
  const auto root_mesh =
      mesh_for(resources, parsed.root, "ROOT_MODEL", std::nullopt, std::nullopt, "Layer0");
  scene.layer_hidden = parsed.layer_hidden;

  scene.root.name = "ROOT";
  scene.root.definition_name = "ROOT_MODEL";
  scene.root.layer = "Layer0";
  scene.root.transform = kIdentityGltf;
  scene.root.mesh_id = root_mesh;
  scene.root.children = std::move(children);

  // Computed from the scene, so the tree and its meshes must be in place first.
  scene.bounds = world_bounds(scene);
  emit_log(options, LogLevel::info,
           "Instanced scene build complete: " + std::to_string(walk.instance_count()) +
               " instances, " + std::to_string(scene.meshes.size()) + " mesh resources");
  return scene;
}

}  // namespace quorvel
