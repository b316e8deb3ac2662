/*
 * Measures a scene before it is built and settles what each placement shows and inherits.
 * check_scene_size turns the totals of plan_scene into errors, while resolve_placement draws
 * layer, colour, definition and name together through the smaller rules here. Nothing is kept
 * between calls, so a caller passes the parent's layer and colour down itself.
 */
#include "quorvel/scene/instance_rules.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

// An empty view passes, which lets generated_definition_name accept "Group#1", with no digits
// before the hash.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// Each definition is walked once and its totals are reused for later placements of it; an explicit
// stack replaces recursion, so deep nesting cannot exhaust the call stack. If the root places A
// twice and A places B twice, A totals 2 instances at depth 1, and the root 2 * (1 + 2) = 6 at
// depth 2.
std::optional<ScenePlan> plan_scene(const RawParsed& parsed) {
  enum class State : std::uint8_t { open, done };
  std::map<std::int64_t, std::pair<State, ScenePlan>> memo;
  struct Step {
    const GeometryStore* geometry;
    std::optional<std::int64_t> id;
    std::size_t next = 0;
    ScenePlan plan;
  };
  auto saturating_add = [](std::size_t a, std::size_t b) {
    // Both operands stay at or below the ceiling plus one, so the sum cannot wrap before std::min
    // caps it.
    return std::min(a + b, kMaxSceneInstances + 1);
  };
  auto add_child = [&](ScenePlan& parent, const ScenePlan& child) {
    parent.instances = saturating_add(parent.instances, child.instances);
    parent.depth = std::max(parent.depth, child.depth + 1);
  };
  std::vector<Step> stack{{&parsed.root, std::nullopt}};
  while (true) {
    Step& top = stack.back();
    if (top.next < top.geometry->instances.size()) {
      const RawInstance& r = top.geometry->instances[top.next++];
      // Counted before the lookup, so an instance without a known definition still adds one.
      add_child(top.plan, {.instances = 1, .depth = 0});  // the instance itself
      if (!r.definition_id) continue;
      auto def = parsed.definitions.find(*r.definition_id);
      if (def == parsed.definitions.end()) continue;
      auto [it, fresh] = memo.try_emplace(*r.definition_id, State::open, ScenePlan{});
      if (!fresh) {
        // Open means the definition is still on the stack, so this instance closes a cycle.
        if (it->second.first == State::open) return std::nullopt;
        add_child(top.plan, it->second.second);
        continue;
      }
      stack.push_back({&def->second.geometry, r.definition_id});
      continue;
    }
    const Step done = top;
    stack.pop_back();
    if (stack.empty()) return done.plan;
    memo[*done.id] = {State::done, done.plan};
    add_child(stack.back().plan, done.plan);
  }
}

void check_scene_size(const RawParsed& parsed) {
  // A cycle has no plan and counts as empty here, so it passes both checks.
  auto plan = plan_scene(parsed).value_or(ScenePlan{});
  if (plan.instances > kMaxSceneInstances) {
    throw SkpParseError("Scene has more than " + std::to_string(kMaxSceneInstances) +
                            " instances",
                        {.stage = ParseStage::build_scene});
  }
  if (plan.depth > kMaxSceneDepth) {
    throw SkpParseError("Scene nests placements more than " + std::to_string(kMaxSceneDepth) +
                            " levels deep",
                        {.stage = ParseStage::build_scene});
  }
}

std::array<double, 3> position_mm(const std::vector<double>& world) {
  // Elements 9 to 11 hold the translation in inches, so 10 becomes 254; a shorter vector gives 0
  // for what it lacks.
  auto at = [&](std::size_t i) { return i < world.size() ? 25.4 * world[i] : 0.0; };
  return {at(9), at(10), at(11)};
}

void count_scene_instance(std::size_t& count, const ParseOptions& options) {
  ++count;
  if (count % 500 == 0) emit_progress(options, ParseStage::build_scene, count, count);
}

std::string resolve_instance_layer(const std::map<std::int64_t, std::string>& layer_names,
                                   std::optional<std::int64_t> layer_id, const std::string& inherited) {
  if (!layer_id) return inherited;
  const auto found = layer_names.find(*layer_id);
  return found != layer_names.end() ? found->second : inherited;
}

// Matched by hand: the standard library's backtracking regex matcher recurses per character and
// overflows the stack on long names.
bool generated_definition_name(std::string_view name) {
  for (std::string_view prefix : {"Group", "Component"}) {
    if (name.substr(0, prefix.size()) != prefix) continue;
    const std::string_view rest = name.substr(prefix.size());
    const auto hash = rest.find('#');
    if (hash == std::string_view::npos) return false;
    // At least one digit must follow the hash: "Group12#" is not a generated name.
    return all_digits(rest.substr(0, hash)) && hash + 1 < rest.size() &&
           all_digits(rest.substr(hash + 1));
  }
  return false;
}

std::string attribute_name(const RawInstance& instance) {
  // All three keys are tried in one dictionary before the next, so a "code" in the first wins over
  // a "name" in the second.
  for (const auto& [dictionary, entries] : attribute_dictionaries(instance)) {
    for (const char* key : {"name", "label", "code"}) {
      auto found = entries.find(key);
      if (found != entries.end() && !found->second.text.empty()) return found->second.text;
    }
  }
  return {};
}

std::optional<std::string> chosen_instance_name(const RawInstance& instance,
                                                const RawDefinition* definition) {
  std::string from_attributes = attribute_name(instance);
  if (!from_attributes.empty()) return from_attributes;
  if (!instance.name.empty()) return instance.name;
  if (definition && !definition->name.empty() && !generated_definition_name(definition->name)) {
    return definition->name;
  }
  return std::nullopt;
}

ResolvedPlacement resolve_placement(const RawParsed& parsed, const RawInstance& instance,
                                    const std::string& parent_layer,
                                    const std::optional<Rgba>& parent_color) {
  ResolvedPlacement out;
  out.layer = resolve_instance_layer(parsed.layer_names, instance.layer_id, parent_layer);
  out.color = parent_color;
  if (auto c = material_color(find_material(parsed, instance.material_id))) out.color = c;
  if (instance.definition_id) {
    auto it = parsed.definitions.find(*instance.definition_id);
    if (it != parsed.definitions.end()) out.definition = &it->second;
  }
  // Needs out.definition set above, since the definition's name is the last fallback.
  out.name = chosen_instance_name(instance, out.definition);
  return out;
}

}  // namespace quorvel
