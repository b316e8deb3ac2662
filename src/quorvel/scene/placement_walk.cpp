/*
 * Walks the tree of placements from the root and reports each one to a visitor, entering parents
 * before children and leaving them after. place resolves what a child takes from its parent:
 * transform, layer, colour and hidden state. The walk keeps its open placements on a stack, next
 * to a set of the definitions on the current path. The two must grow and shrink together, or a
 * cycle is missed or a legal reuse is refused.
 */
#include "quorvel/scene/placement_walk.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "quorvel/geometry/transforms.hpp"
#include "quorvel/scene/instance_rules.hpp"

namespace quorvel {
namespace {

struct Frame {
  Placement placement;
  std::size_t next = 0;  // the next instance of placement.geometry to enter
};

// Composes the child's state from the parent's, which must be complete by then. Only definitions
// on the current path are refused, so siblings may reuse one definition freely.
Placement place(const RawParsed& parsed, const Placement& parent,
                const RawInstance& r, const std::set<std::int64_t>& on_path) {
  ResolvedPlacement resolved = resolve_placement(parsed, r, parent.layer, parent.color);
  if (r.definition_id && on_path.count(*r.definition_id)) {
    throw SkpParseError("Recursive component definition",
                        {.stage = ParseStage::build_scene, .definition_id = *r.definition_id});
  }
  Placement out;
  out.instance = &r;
  out.definition = resolved.definition;
  // Stays null for an id that names no definition; the walk then treats the placement as a leaf.
  if (resolved.definition) out.geometry = &resolved.definition->geometry;
  out.world = multiply_matrices(parent.world, r.transform);
  out.layer = std::move(resolved.layer);
  out.color = resolved.color;
  const auto layer = parsed.layer_hidden.find(out.layer);
  // Hiding is inherited and cannot be undone further down. A layer missing from the table counts
  // as visible.
  out.hidden = parent.hidden || r.draw_flag || (layer != parsed.layer_hidden.end() && layer->second);
  if (resolved.name) {
    out.name = std::move(*resolved.name);
  } else {
    out.name = "Component_" + std::to_string(r.definition_id.value_or(0));
    out.name_generated = true;
  }
  return out;
}

}  // namespace

// An explicit stack, so that deep nesting cannot exhaust the call stack.
std::size_t walk_placements(const RawParsed& parsed, const ParseOptions& options,
                            PlacementVisitor& visitor) {
  check_scene_size(parsed);
  std::set<std::int64_t> on_path;  // definitions being walked: the recursion guard
  std::size_t count = 0;
  std::vector<Frame> stack;
  Placement root;
  root.geometry = &parsed.root;
  root.world = kIdentityFileTransform;
  root.layer = "Layer0";
  root.name = "ROOT";
  stack.push_back({std::move(root)});
  visitor.enter(stack.back().placement);
  while (true) {
    Frame& top = stack.back();
    if (top.next < top.placement.geometry->instances.size()) {
      // The position is advanced before the push below, since growing the stack can invalidate
      // top. r points into the parse result and stays usable.
      const RawInstance& r = top.placement.geometry->instances[top.next++];
      Placement child = place(parsed, top.placement, r, on_path);
      if (child.geometry) {
        on_path.insert(*r.definition_id);
        stack.push_back({std::move(child)});
        visitor.enter(stack.back().placement);
      } else {
        // With no geometry there is nothing to descend into, so the placement is entered, left and
        // counted at once, without touching the stack or the path.
        visitor.enter(child);
        visitor.leave(child);
        count_scene_instance(count, options);
      }
      continue;
    }
    // Moved out before the pop, because the visitor still needs the placement after its frame is
    // gone.
    Frame done = std::move(top);
    stack.pop_back();
    visitor.leave(done.placement);
    // The root leaves last and is not counted. It also has no instance, so this return must come
    // before the line that reads one.
    if (stack.empty()) return count;
    // From here on the definition may be placed again elsewhere in the tree.
    on_path.erase(*done.placement.instance->definition_id);
    count_scene_instance(count, options);
  }
}

}  // namespace quorvel
