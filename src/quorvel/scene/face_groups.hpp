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
#include "quorvel/scene/texture_pixels.hpp"

namespace quorvel {

struct FaceGroupContext {
  std::function<std::optional<std::size_t>(const std::shared_ptr<RawMaterial>&)> texture_index;
  FaceColors fallback{kDefaultFrontFace, kDefaultBackFace};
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

// The part of a definition's face groups that no fallback colour changes: every face's triangles
// with texture coordinates and welding keys for each side. A definition shown in several colours
// is triangulated once and welded per colour from this.
struct PreparedFaces {
  struct Corner {
    std::uint32_t weld = 0;  // dense id of the welding key
    std::array<float, 2> uv{};
  };
  static constexpr std::uint32_t kNoMaterial = ~std::uint32_t{0};
  struct Face {
    Point3 normal{};
    std::uint32_t corners = 0;
    std::uint32_t first_front = 0, first_back = 0;  // into front_corners and back_corners
    std::uint32_t front = kNoMaterial, back = kNoMaterial;  // into materials
  };
  std::vector<Face> faces;
  std::vector<Corner> front_corners, back_corners;
  std::vector<std::shared_ptr<RawMaterial>> materials;  // the faces', once per colour shown
  std::vector<Rgba> material_colors;                    // parallel to materials
  std::vector<Point3> weld_positions;                   // by dense id

  std::size_t bytes() const;
};

// Faces whose texture is one of textures' PNG images are coloured by what they show of it;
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

// Groups of all faces, in key order; fronts and backs of differing colours go to separate groups,
// the back side with reversed winding and negated normals.
std::map<GroupKey, WeldedGroup> weld_face_groups(const PreparedFaces& prepared,
                                                 const FaceGroupContext& context);

}  // namespace quorvel
