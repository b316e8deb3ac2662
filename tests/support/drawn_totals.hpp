#pragma once
// What an instanced scene draws: each placement's mesh in the materials the placement shows it in.
#include <cstddef>

#include "quorvel/scene/instanced_scene.hpp"

namespace testing_support {

struct DrawnTotals {
  std::size_t triangles = 0;   // once per placement and side drawn
  std::size_t primitives = 0;  // a placement's: one per material it shows
};

DrawnTotals drawn_totals(const quorvel::InstancedScene& scene);

}  // namespace testing_support
