#pragma once
// All faces of one definition as welded triangle groups, one per appearance.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "quorvel/raw/raw_parsed.hpp"
#include "quorvel/raw/geometry_store.hpp"
#include "quorvel/scene/materials.hpp"

namespace quorvel {

struct FaceGroupContext {
  std::function<std::optional<std::size_t>(const std::shared_ptr<RawMaterial>&)> texture_index;
  Rgba fallback_color{136, 136, 136, 255};
};

struct GroupKey {
  Rgba color{};
  bool double_sided = false;
  std::optional<std::size_t> texture;

  friend bool operator<(const GroupKey& a, const GroupKey& b) {
    return std::tie(a.color, a.double_sided, a.texture) <
           std::tie(b.color, b.double_sided, b.texture);
  }
};

// Welding key: file vertex id and bit-exact texture coordinate.
struct WeldKey {
  std::int64_t id = 0;
  double u = 0.0;
  double v = 0.0;

  // NaN coordinates (from corrupt positions) sort after all numbers so the map stays ordered.
  friend bool operator<(const WeldKey& a, const WeldKey& b) {
    if (a.id != b.id) return a.id < b.id;
    if (less(a.u, b.u) || less(b.u, a.u)) return less(a.u, b.u);
    return less(a.v, b.v);
  }
  static bool less(double x, double y) {
    if (x != x) return false;
    if (y != y) return true;
    return x < y;
  }
};

struct Group {
  std::vector<Point3> positions;               // definition coordinates, inches
  std::vector<std::array<float, 2>> uvs;       // parallel to positions
  std::vector<std::array<std::size_t, 3>> triangles;
  std::map<WeldKey, std::size_t> vertex_index;
  std::map<WeldKey, Point3> normal_sums;
};

// Groups of all faces, in key order; fronts and backs of differing colours go to separate groups,
// the back side with reversed winding and negated normals.
std::map<GroupKey, Group> build_local_face_groups(const RawParsed& parsed,
                                                  const GeometryStore& builder,
                                                  const FaceGroupContext& context);

}  // namespace quorvel
