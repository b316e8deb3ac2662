#pragma once
// Small value types shared by every stage: points, numbered vertices, colours.
#include <array>
#include <cstdint>

namespace quorvel {

// An index into a table that refers to nothing.
inline constexpr std::uint32_t kNoIndex = ~std::uint32_t{0};

using Point3 = std::array<double, 3>;

using Rgb = std::array<std::uint8_t, 3>;

struct Vertex {
  std::int64_t id = 0;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

}  // namespace quorvel
