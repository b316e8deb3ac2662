/*
 * Holds one definition's vertices, edges, faces and placements as tables that refer to one another
 * by id. A face's loops name edges and an edge names its end vertices, so reading a face means
 * following that chain by lookup, and any step can miss.
 */
#pragma once
// Per-definition store of raw geometry, in inches with Z up, keyed by file entity ids.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/base/values.hpp"
#include "quorvel/raw/entities.hpp"
#include "quorvel/raw/raw_instance.hpp"

namespace quorvel {

struct RawFace {
  std::vector<std::vector<CoEdge>> loops;  // outer boundary first, then holes
  Point3 normal{0.0, 0.0, 1.0};
  std::optional<std::int64_t> front_material;
  std::optional<std::int64_t> back_material;
  // A 3 by 3 matrix, row after row; emit_side applies its inverse to the planar coordinates of
  // each corner.
  std::optional<std::array<double, 9>> front_uv;
  std::optional<std::array<double, 9>> back_uv;
  bool front_texture_flag = false;
  bool back_texture_flag = false;
  bool draw_flag = false;
};

struct EdgeEnds {
  // Either end can be absent; vertex_loops adds no corner when the end it needs is missing.
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
};

struct GeometryStore {
  std::map<std::int64_t, Point3> vertices;
  std::map<std::int64_t, EdgeEnds> edges;
  std::map<std::int64_t, std::int32_t> edge_flags;
  std::map<std::int64_t, RawFace> faces;
  std::vector<RawInstance> instances;
  std::vector<SectionPlane> section_planes;
  std::vector<TextEntity> texts;
  std::vector<Dimension> dimensions;
  std::vector<ConstructionLine> construction_lines;
  std::vector<ConstructionPoint> construction_points;

  // Declaring the move operations suppresses the implicit copies and default constructor, so these
  // three are spelled out.
  GeometryStore() = default;
  GeometryStore(const GeometryStore&) = default;
  GeometryStore& operator=(const GeometryStore&) = default;
  // Moves leave the source empty, which the standard containers alone do not promise.
  GeometryStore(GeometryStore&& other) noexcept { *this = std::move(other); }
  // A new field needs its own line here: the move constructor goes through this operator too, so a
  // field left out would silently stay behind in both.
  GeometryStore& operator=(GeometryStore&& other) noexcept {
    if (this != &other) {
      vertices = std::exchange(other.vertices, {});
      edges = std::exchange(other.edges, {});
      edge_flags = std::exchange(other.edge_flags, {});
      faces = std::exchange(other.faces, {});
      instances = std::exchange(other.instances, {});
      section_planes = std::exchange(other.section_planes, {});
      texts = std::exchange(other.texts, {});
      dimensions = std::exchange(other.dimensions, {});
      construction_lines = std::exchange(other.construction_lines, {});
      construction_points = std::exchange(other.construction_points, {});
    }
    return *this;
  }
};

}  // namespace quorvel
