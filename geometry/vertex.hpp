#pragma once
// A vertex id with its position, in the file's units and axes.
#include <cstdint>

namespace quorvel {

struct Vertex {
  std::int64_t id = 0;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

}  // namespace quorvel
