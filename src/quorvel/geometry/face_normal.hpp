#pragma once
// Normal of a closed 3D polygon.
#include <optional>
#include <vector>

#include "quorvel/base/values.hpp"

namespace quorvel {

// Newell normal, unit length; absent for fewer than 3 points or a (near) zero area.
std::optional<Point3> compute_face_normal(const std::vector<Point3>& points);

}  // namespace quorvel
