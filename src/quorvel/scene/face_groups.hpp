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
#include <unordered_map>
#include <vector>

#include "quorvel/raw/raw_parsed.hpp"
#include "quorvel/raw/geometry_store.hpp"
#include "quorvel/scene/instanced_scene.hpp"
#include "quorvel/scene/materials.hpp"
#include "quorvel/scene/texture_pixels.hpp"

namespace quorvel {

// The scene's texture of a face material, if it shows one.
using TextureIndex = std::function<std::optional<std::size_t>(const std::shared_ptr<RawMaterial>&)>;

struct GroupKey {
  Rgba color{};
  bool double_sided = false;
  std::optional<std::size_t> texture;

  friend bool operator<(const GroupKey& a, const GroupKey& b) {
    return std::tie(a.color, a.double_sided, a.texture) <
           std::tie(b.color, b.double_sided, b.texture);
  }
};

// A group's faces: in a look of their own, or bare and shown as each placement paints them.
struct FaceGroup {
  Paint paint = Paint::own;
  GroupKey look;  // of own faces; empty for bare ones

  friend bool operator<(const FaceGroup& a, const FaceGroup& b) {
    if (a.paint != b.paint) return a.paint < b.paint;
    return a.look < b.look;
  }
};

// Every face's triangles with texture coordinates and welding keys for each side, ready to be
// welded into groups.
struct PreparedFaces {
  struct Corner {
    std::uint32_t weld = 0;  // dense id of the welding key
    std::array<float, 2> uv{};
  };
  static constexpr std::uint32_t kNoMaterial = ~std::uint32_t{0};
  static constexpr std::uint32_t kNoPatch = ~std::uint32_t{0};
  struct Face {
    Point3 normal{};
    std::uint32_t corners = 0;
    std::uint32_t first_front = 0, first_back = 0;  // into front_corners and back_corners
    std::uint32_t front = kNoMaterial, back = kNoMaterial;  // into materials
    std::uint32_t patch = kNoPatch;  // the smooth patch it shades with, when it has neighbours there
  };
  std::vector<Face> faces;
  std::vector<Corner> front_corners, back_corners;
  std::vector<std::shared_ptr<RawMaterial>> materials;  // the faces', once per colour shown
  std::vector<Rgba> material_colors;                    // parallel to materials
  std::vector<Point3> weld_positions;                   // by dense id
  std::vector<std::uint32_t> weld_points;               // by dense id: the face point it is at
  // Faces joined by smooth edges shade as one surface: at each of its points a patch has one
  // normal, the sum of its faces' there, keyed by patch << 32 | point.
  std::unordered_map<std::uint64_t, Point3> smooth_normals;

  // The normal a face shows at a corner: its patch's there, or its own.
  Point3 corner_normal(const Face& face, const Corner& corner) const;
};

// Hidden faces are left out. Faces whose texture is one of textures' PNG images are coloured by
// what they show of it;
// without textures, the images are decoded for this call alone.
PreparedFaces prepare_faces(const RawParsed& parsed, const GeometryStore& builder,
                            TexturePixels* textures = nullptr);

// One group welded from prepared faces; vertices in first-use order.
struct WeldedGroup {
  std::vector<Point3> positions;  // definition coordinates, inches
  std::vector<std::array<float, 2>> uvs;
  std::vector<Point3> normal_sums;
  std::vector<std::uint32_t> welds;  // dense welding id of each vertex
  std::vector<std::array<std::size_t, 3>> triangles;
};

// Groups of all faces, own looks first in key order, then the bare ones; fronts and backs that
// may show differently go to separate groups, the back side with reversed winding and negated
// normals.
std::map<FaceGroup, WeldedGroup> weld_face_groups(const PreparedFaces& prepared,
                                                  const TextureIndex& texture_index = {});

}  // namespace quorvel
