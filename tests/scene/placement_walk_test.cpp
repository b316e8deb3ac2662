/*
 * Runs one small furniture model through walk_placements and through the scene builders, and
 * checks that all of them see the same tree. A recording visitor turns enter and leave calls into
 * text lines, which fixes both the order of the walk and what each placement inherits. The scenes
 * are flattened to text in the same spirit, so two different node types can be held against one
 * expected list. A last test feeds a cyclic model to the walk and to the builder and expects the
 * same error from both.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorvel/scene/instanced_scene_builder.hpp"
#include "quorvel/scene/placement_walk.hpp"
#include "quorvel/scene/primitive_scene.hpp"

using namespace quorvel;

namespace {

// The %g format drops trailing zeros and rounds to six significant digits, which hides small
// rounding noise. It prints negative zero as "-0", so text comparison is stricter there than
// comparing numbers.
std::string numbers(double a, double b, double c) {
  char text[80];
  std::snprintf(text, sizeof text, "%g,%g,%g", a, b, c);
  return text;
}

// "+" on entry and "-" on leaving, the name ("*" when made up), layer, colour and world origin.
class Recorder final : public PlacementVisitor {
 public:
  std::vector<std::string> events;

  // The full state is recorded on entry only. Leaving adds just the name, enough to show which
  // placement was closed.
  void enter(const Placement& p) override { events.push_back("+" + describe(p)); }
  void leave(const Placement& p) override { events.push_back("-" + p.name); }

 private:
  static std::string describe(const Placement& p) {
    std::string out = p.name + (p.name_generated ? "*" : "") + " " + p.layer;
    if (p.color) out += " c" + numbers((*p.color)[0], (*p.color)[1], (*p.color)[2]);
    const auto& w = p.world;
    // Elements 9 to 11 are the shift of the accumulated transform, in inches and in the file's
    // axes.
    return out + " @" + numbers(w[9], w[10], w[11]);
  }
};

// An empty transform stands for identity, so such a placement sits at its parent's origin.
RawInstance placing(std::optional<std::int64_t> definition, std::vector<double> transform = {}) {
  RawInstance r;
  r.definition_id = definition;
  r.transform = std::move(transform);
  return r;
}

// Root places: a blue "Table" turned a quarter about z (x -> y) and shifted 10 inches along x,
// which places a generated-name leg twice and something without a definition; then a placement
// without a definition id, one with an unknown id, and the leg alone on another layer.
RawParsed furniture() {
  RawParsed raw;
  // No default layer is listed, so the "Layer0" in the expected events is supplied by the walk and
  // not by the model.
  raw.layer_names = {{3, "Walls"}};
  auto blue = std::make_shared<RawMaterial>();
  blue->red = 0, blue->green = 0, blue->blue = 255;
  raw.material_names = {{70, "blue"}};
  raw.materials_by_key = {{"blue", blue}};

  RawDefinition leg;
  // The definition's id is 2, so its made-up name is "Component_2"; the 3 in this text plays no
  // part.
  leg.name = "Component#3";
  raw.definitions.emplace(2, std::move(leg));
  RawDefinition table;
  table.name = "Table";
  // Inside the turned table the offset (0, 5, 0) becomes (-5, 0, 0) and lands at (5, 0, 0), while
  // (0, 0, 2) is unchanged by the turn and lands at (10, 0, 2).
  table.geometry.instances = {placing(2, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 0, 1}),
                              placing(2, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2, 1}),
                              placing(std::nullopt)};
  raw.definitions.emplace(1, std::move(table));

  RawInstance turned = placing(1, {0, -1, 0, 1, 0, 0, 0, 0, 1, 10, 0, 0, 1});
  turned.material_id = 70;
  RawInstance loose = placing(2, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 7, 1});
  loose.name = "Loose";
  loose.layer_id = 3;
  raw.root.instances = {turned, placing(std::nullopt), placing(77), loose};
  return raw;
}

// A primitive scene node's definition and layer, and an instanced one's through its scene.
std::pair<std::string, std::string> definition_and_layer(const InstanceNode& node) {
  return {node.definition_name, node.layer};
}
// An instanced node stores only indexes, so the scene has to come along to resolve them. It is
// held by reference and must outlive this object.
struct InScene {
  const InstancedScene& scene;
  std::pair<std::string, std::string> operator()(const InstancedNode& node) const {
    return {node.definition < scene.definitions.size() ? scene.definitions[node.definition].name : "",
            node.layer < scene.layers.size() ? scene.layers[node.layer] : ""};
  }
};

// Every node below the root, depth first: indent, name, definition, layer and origin in mm.
template <typename Node, typename Describe>
std::vector<std::string> flatten(const Node& root, Describe describe) {
  std::vector<std::string> out;
  // A lambda cannot name itself, so the recursion goes through a std::function captured by
  // reference. Each child is written before its own children, two spaces further in.
  std::function<void(const Node&, const std::string&)> visit = [&](const Node& node,
                                                                   const std::string& indent) {
    for (const Node& child : node.children) {
      const auto& mm = child.position_mm;
      const auto [definition, layer] = describe(child);
      out.push_back(indent + std::string(child.name) + " [" + definition + "] " + layer + " @" + numbers(mm[0], mm[1], mm[2]));
      visit(child, indent + "  ");
    }
  };
  visit(root, "");
  return out;
}

}  // namespace

TEST(PlacementWalk, EntersAndLeavesInFileOrderWithWhatEachInherits) {
  const RawParsed raw = furniture();
  Recorder recorder;
  // Counts the table, its three children and the three other root placements. The root gets enter
  // and leave calls too but is not part of the number.
  EXPECT_EQ(walk_placements(raw, {}, recorder), 7u);
  // The quarter turn takes the legs' offsets along y to -x and keeps z.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{
                                 "+ROOT Layer0 @0,0,0",
                                 "+Table Layer0 c0,0,255 @10,0,0",
                                 "+Component_2* Layer0 c0,0,255 @5,0,0",
                                 "-Component_2",
                                 "+Component_2* Layer0 c0,0,255 @10,0,2",
                                 "-Component_2",
                                 "+Component_0* Layer0 c0,0,255 @10,0,0",
                                 "-Component_0",
                                 "-Table",
                                 "+Component_0* Layer0 @0,0,0",
                                 "-Component_0",
                                 "+Component_77* Layer0 @0,0,0",
                                 "-Component_77",
                                 "+Loose Walls @0,0,7",
                                 "-Loose",
                                 "-ROOT",
                             }));
}

TEST(PlacementWalk, BothScenesPlaceTheWalkedTree) {
  const std::vector<std::string> want = {
      "Table [Table] Layer0 @254,0,0",
      "  Component_2 [Component#3] Layer0 @127,0,0",
      "  Component_2 [Component#3] Layer0 @254,0,50.8",
      "  Component_0 [] Layer0 @254,0,0",
      "Component_0 [] Layer0 @0,0,0",
      "Component_77 [] Layer0 @0,0,0",
      "Loose [Component#3] Walls @0,0,177.8",
  };
  // Kept in a named variable because the describer and the primitive scene below both work from
  // it.
  const InstancedScene instanced = build_instanced_scene_raw(furniture(), {});
  EXPECT_EQ(flatten(instanced.root, InScene{instanced}), want);
  EXPECT_EQ(flatten(primitive_scene(instanced).root, definition_and_layer), want);
}

TEST(PlacementWalk, ReentryFailsAtTheClosingPlacementInTheWalkAndTheBuilder) {
  // 5 places 6, which places 5 again.
  auto cycle = [] {
    RawParsed raw;
    RawDefinition a;
    a.name = "A";
    a.geometry.instances = {placing(6)};
    RawDefinition b;
    b.name = "B";
    // The harmless placement comes first, so the events can show that siblings before the closing
    // one are still visited.
    b.geometry.instances = {placing(std::nullopt), placing(5)};
    raw.definitions.emplace(5, std::move(a));
    raw.definitions.emplace(6, std::move(b));
    raw.root.instances = {placing(5)};
    return raw;
  };
  Recorder recorder;
  // Each run builds its own copy of the model. Only the walk writes to the recorder, so the events
  // checked at the end come from a single pass.
  const std::vector<std::pair<const char*, std::function<void()>>> runs = {
      {"walk", [&] { walk_placements(cycle(), {}, recorder); }},
      {"instanced", [&] { build_instanced_scene_raw(cycle(), {}); }},
  };
  for (const auto& [label, run] : runs) {
    SCOPED_TRACE(label);
    try {
      run();
      FAIL() << "expected SkpParseError";
    } catch (const SkpParseError& e) {
      EXPECT_STREQ(e.what(), "Recursive component definition | stage=build_scene | definitionId=5");
    }
  }
  // The error is raised before the second entry into A, so no event is recorded for it. B, A and
  // the root were entered but get no leave call, which means a visitor cannot count on balanced
  // calls when the walk throws.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"+ROOT Layer0 @0,0,0", "+A Layer0 @0,0,0",
                                                       "+B Layer0 @0,0,0",
                                                       "+Component_0* Layer0 @0,0,0",
                                                       "-Component_0"}));
}
