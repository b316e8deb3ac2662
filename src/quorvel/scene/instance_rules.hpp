#pragma once
// Naming and layer rules that the scene builder and the model's layer resolution share.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/base/parse_options.hpp"
#include "quorvel/raw/raw_parsed.hpp"
#include "quorvel/scene/materials.hpp"

namespace quorvel {

// Placements multiply along the nesting (a chain of definitions each placing the next twice
// doubles per level), so a small hostile file could ask for billions of nodes.
inline constexpr std::size_t kMaxSceneInstances = 10'000'000;

// The file's 13-value identity placement: where both scene walks start.
inline const std::vector<double> kIdentityFileTransform{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};

// A world placement's origin in millimetres, in the file's axes (Z up).
std::array<double, 3> position_mm(const std::vector<double>& world);

// Deepest nesting of placements; node trees are walked recursively by their consumers (the
// writer, JSON export, destructors), so a hostile chain of definitions must not get deeper.
inline constexpr std::size_t kMaxSceneDepth = 1024;

struct ScenePlan {
  std::size_t instances = 0;  // saturating just above kMaxSceneInstances
  std::size_t depth = 0;      // levels of placements below the root
};

// What a walk from the root would place; absent when the definitions form a cycle (the walk
// reports that itself, at the instance that closes it).
std::optional<ScenePlan> plan_scene(const RawParsed& parsed);

// Refuses, before anything is built, a placement tree beyond either ceiling (SkpParseError).
void check_scene_size(const RawParsed& parsed);

// Counts one placed instance; progress every 500.
void count_scene_instance(std::size_t& count, const ParseOptions& options);

// Layer in force under an instance: the named layer of its id, else the inherited layer.
std::string resolve_instance_layer(const std::map<std::int64_t, std::string>& layer_names,
                                   std::optional<std::int64_t> layer_id, const std::string& inherited);

// What a placement inherits and resolves before the builder makes its node.
struct ResolvedPlacement {
  std::string layer;
  std::optional<Rgba> color;                   // the instance's material colour, else inherited
  const RawDefinition* definition = nullptr;   // null when the id names no definition
  std::optional<std::string> name;             // none when the builder has to make one up
};

ResolvedPlacement resolve_placement(const RawParsed& parsed, const RawInstance& instance,
                                    const std::string& parent_layer,
                                    const std::optional<Rgba>& parent_color);

// True for the names the application generates: (Group|Component) digits* '#' digits+.
bool generated_definition_name(std::string_view name);

// First non-empty "name", "label" or "code" over the dictionaries in name order; empty if none.
std::string attribute_name(const RawInstance& instance);

// Display name from the instance's attributes, its own name or its definition's meaningful
// name; none when the builder has to make one up.
std::optional<std::string> chosen_instance_name(const RawInstance& instance,
                                                const RawDefinition* definition);

}  // namespace quorvel
