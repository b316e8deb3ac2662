#pragma once
// Per-definition store of raw geometry, in inches with Z up. Entities sit in flat arrays and
// name each other by 32-bit index; a reader adds them by file id and resolves the ids once, in
// finish().
//
// Bytes per entity once finished (spare capacity aside):
//   vertex   32: position 24, id 8
//   edge     20: StoredEdge 12 (ends 2 x 4, flags 1, padding), id 8
//   co-edge   4: edge index and reversed bit
//   loop      4: where its co-edges begin
//   face     64: StoredFace 56, id 8; +160 in mappings for a face with a texture mapping
// A triangle face is 64 + 4 + 3 x 4 = 80 bytes, plus its share of edges and vertices (about
// 1.5 x 20 + 0.5 x 32 = 46 in a closed mesh).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/base/values.hpp"
#include "quorvel/raw/entities.hpp"
#include "quorvel/raw/raw_instance.hpp"

namespace quorvel {

using UvMapping = std::array<double, 9>;

// A face as whole values with file ids: what small callers add and the public model takes.
struct RawFace {
  std::vector<std::vector<CoEdge>> loops;  // outer boundary first, then holes
  Point3 normal{0.0, 0.0, 1.0};
  std::optional<std::int64_t> front_material;
  std::optional<std::int64_t> back_material;
  std::optional<UvMapping> front_uv;
  std::optional<UvMapping> back_uv;
  bool front_texture_flag = false;
  bool back_texture_flag = false;
  bool draw_flag = false;
};

// An edge's vertex ids as the file gives them; absent when it names none.
struct EdgeEnds {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
};

// Vertex indices: kNoIndex when the file names no vertex; from positions.size() on, a vertex the
// file names but never gives (a distinct index per id, so that such ends stay apart).
struct StoredEdge {
  std::uint32_t start = kNoIndex;
  std::uint32_t end = kNoIndex;
  std::uint8_t flags = 0;
};

// Edge indices from edges.size() on name edges the file never gives.
struct StoredCoEdge {
  std::uint32_t bits = 0;  // edge index << 1 | reversed

  std::uint32_t edge() const { return bits >> 1; }
  bool reversed() const { return (bits & 1) != 0; }
};

struct FaceMappings {
  std::optional<UvMapping> front;
  std::optional<UvMapping> back;
};

struct StoredFace {
  enum Bit : std::uint8_t {
    kFrontMaterial = 1,
    kBackMaterial = 2,
    kFrontTexture = 4,
    kBackTexture = 8,
    kDraw = 16,
  };

  Point3 normal{0.0, 0.0, 1.0};
  std::int64_t front_material = 0;  // with kFrontMaterial
  std::int64_t back_material = 0;   // with kBackMaterial
  std::uint32_t first_loop = 0;
  std::uint32_t loop_count = 0;
  std::uint32_t mappings = kNoIndex;  // into GeometryStore::mappings
  std::uint8_t bits = 0;

  bool has(Bit bit) const { return (bits & bit) != 0; }
  void set(Bit bit, bool on) { bits = static_cast<std::uint8_t>(on ? bits | bit : bits & ~bit); }
  std::optional<std::int64_t> front_material_id() const {
    return has(kFrontMaterial) ? std::optional(front_material) : std::nullopt;
  }
  std::optional<std::int64_t> back_material_id() const {
    return has(kBackMaterial) ? std::optional(back_material) : std::nullopt;
  }
  void set_front_material(std::int64_t id) { front_material = id, set(kFrontMaterial, true); }
  void set_back_material(std::int64_t id) { back_material = id, set(kBackMaterial, true); }
};

struct GeometryStore {
  // Finished geometry, each kind in ascending file-id order.
  std::vector<Point3> positions;
  std::vector<std::int64_t> vertex_ids;         // parallel to positions
  std::vector<std::int64_t> absent_vertex_ids;  // ids behind the indices past positions
  std::vector<StoredEdge> edges;
  std::vector<std::int64_t> edge_ids;
  std::vector<std::int64_t> absent_edge_ids;  // ids behind the edge indices past edges
  std::vector<StoredCoEdge> coedges;
  // Loop l holds coedges [loop_starts[l], loop_starts[l + 1]); one entry more than loops.
  std::vector<std::uint32_t> loop_starts;
  std::vector<StoredFace> faces;
  std::vector<std::int64_t> face_ids;
  std::vector<FaceMappings> mappings;

  std::vector<RawInstance> instances;
  std::vector<SectionPlane> section_planes;
  std::vector<TextEntity> texts;
  std::vector<Dimension> dimensions;
  std::vector<ConstructionLine> construction_lines;
  std::vector<ConstructionPoint> construction_points;

  GeometryStore() = default;
  GeometryStore(const GeometryStore&) = default;
  GeometryStore& operator=(const GeometryStore&) = default;
  // Moves leave the source empty, which the standard containers alone do not promise.
  GeometryStore(GeometryStore&& other) noexcept { swap(other); }
  GeometryStore& operator=(GeometryStore&& other) noexcept {
    if (this != &other) {
      swap(other);
      GeometryStore().swap(other);
    }
    return *this;
  }
  void swap(GeometryStore& other) noexcept;

  // ---- Reading: entities by file id, resolved by finish(). A later vertex, edge or face of an
  // id replaces an earlier one, except as add_first_edge says.
  void add_vertex(std::int64_t id, const Point3& position);
  // Flags absent keep those of an earlier edge of the id.
  void add_edge(std::int64_t id, std::optional<std::int64_t> start,
                std::optional<std::int64_t> end, std::optional<std::uint8_t> flags = {});
  // An edge with the positions of its ends, unless an edge of the id came this way before: then
  // neither it nor the vertices it brings count.
  void add_first_edge(std::int64_t id, std::int64_t start, std::int64_t end,
                      std::optional<std::uint8_t> flags, std::optional<Point3> start_position,
                      std::optional<Point3> end_position);
  // Begins a face; add_coedge and close_loop build its loops until the next face. The reference
  // lasts until then too.
  StoredFace& add_face(std::int64_t id);
  void add_coedge(std::int64_t edge_id, bool reversed);
  // The co-edges added since the face began or its last loop closed become a loop; an empty one
  // only when kept.
  void close_loop(bool keep_empty);
  // The texture mappings of the face last begun.
  void set_mappings(const std::optional<UvMapping>& front, const std::optional<UvMapping>& back);
  // A whole face at once.
  void add_face(std::int64_t id, const RawFace& face);
  // Sorts what was added by id and turns ids into indices; nothing may be added afterwards.
  void finish();
  bool finished() const { return pending_.empty(); }

  // ---- Lookups.
  std::size_t loop_count() const { return loop_starts.empty() ? 0 : loop_starts.size() - 1; }
  std::span<const StoredCoEdge> loop(std::uint32_t l) const {
    return {coedges.data() + loop_starts[l], coedges.data() + loop_starts[l + 1]};
  }
  // The file id behind a vertex or edge index, absent ones included.
  std::int64_t vertex_id(std::uint32_t v) const {
    return v < vertex_ids.size() ? vertex_ids[v] : absent_vertex_ids[v - vertex_ids.size()];
  }
  std::int64_t edge_id(std::uint32_t e) const {
    return e < edge_ids.size() ? edge_ids[e] : absent_edge_ids[e - edge_ids.size()];
  }
  // Index of the entity with a file id, or kNoIndex.
  std::uint32_t find_vertex(std::int64_t id) const;
  std::uint32_t find_edge(std::int64_t id) const;
  std::uint32_t find_face(std::int64_t id) const;
  EdgeEnds edge_ends(std::uint32_t e) const;
  // A face with file ids again; co-edge directions +1 or -1.
  RawFace face_record(std::uint32_t f) const;
  // Bytes held by the geometry arrays.
  std::size_t bytes() const;

 private:
  struct PendingVertex {
    std::int64_t id = 0;
    Point3 position{};
    std::uint32_t brought_by = kNoIndex;  // the add_first_edge record it came with
  };
  struct PendingEdge {
    enum Bit : std::uint8_t { kStart = 1, kEnd = 2, kFlags = 4, kFirstWins = 8 };
    std::int64_t id = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::uint8_t flags = 0;
    std::uint8_t bits = 0;
  };
  struct PendingFace {
    std::int64_t id = 0;
    StoredFace face;  // first_loop into loops; mappings into pending mappings
  };
  struct PendingCoEdge {
    std::int64_t edge_id = 0;
    bool reversed = false;
  };
  struct PendingLoop {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
  };
  // What was added and not yet finished; dropped by finish().
  struct Pending {
    std::vector<PendingVertex> vertices;
    std::vector<PendingEdge> edges;
    std::vector<PendingFace> faces;
    std::vector<PendingLoop> loops;
    std::vector<PendingCoEdge> coedges;
    std::vector<FaceMappings> mappings;
    std::uint32_t open_loop = 0;  // first co-edge of the loop being built

    bool empty() const {
      return vertices.empty() && edges.empty() && faces.empty();
    }
  };

  void require_open() const;
  void resolve_faces(Pending& pending);

  Pending pending_;
  bool sealed_ = false;  // finished with something in it
};

}  // namespace quorvel
