#include "quorvel/scene/face_groups.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>
#include <utility>

#include "quorvel/geometry/triangulate_face.hpp"
#include "quorvel/raw/references.hpp"

namespace quorvel {

namespace {

using Mapping = std::array<double, 9>;

// Vertex indices of each loop of a face into loops, consecutive repeats and the closing repeat
// removed, empty loops dropped; returns how many. loops only grows, so its vectors are reused.
std::size_t vertex_loops(const GeometryStore& builder, const StoredFace& face,
                         std::vector<std::vector<std::uint32_t>>& loops) {
  std::size_t used = 0;
  for (std::uint32_t l = face.first_loop; l < face.first_loop + face.loop_count; ++l) {
    if (used == loops.size()) loops.emplace_back();
    std::vector<std::uint32_t>& ids = loops[used];
    ids.clear();
    for (const StoredCoEdge& ce : builder.loop(l)) {
      if (ce.edge() >= builder.edges.size()) continue;
      const StoredEdge& edge = builder.edges[ce.edge()];
      const std::uint32_t end = ce.reversed() ? edge.end : edge.start;
      if (end == kNoIndex) continue;
      if (ids.empty() || ids.back() != end) ids.push_back(end);
    }
    if (ids.size() > 1 && ids.front() == ids.back()) ids.pop_back();
    if (!ids.empty()) ++used;
  }
  return used;
}

// Dense welding ids by vertex index and texture coordinate, the coordinates compared as numbers
// but with every NaN alike (0 equals -0).
class WeldTable {
 public:
  // The id of the key; next, which is then new, when the key was not there.
  std::uint32_t find_or_add(std::uint32_t vertex, double u, double v, std::uint32_t next) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    const Slot key{canonical(u), canonical(v), vertex, next};
    for (std::size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.weld == kEmpty) {
        slot = key;
        ++used_;
        return next;
      }
      if (slot.vertex == vertex && slot.u == key.u && slot.v == key.v) return slot.weld;
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
  struct Slot {
    std::uint64_t u = 0, v = 0;
    std::uint32_t vertex = 0;
    std::uint32_t weld = kEmpty;
  };

  static std::uint64_t canonical(double x) {
    if (x != x) return 0x7FF8000000000000u;
    if (x == 0.0) return 0;
    return std::bit_cast<std::uint64_t>(x);
  }
  static std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 31, h *= 0x7FB5D329728EA185u;
    h ^= h >> 27, h *= 0x81DADEF4BC2DD44Du;
    return h ^ (h >> 33);
  }
  static std::size_t hash(const Slot& s) {
    return static_cast<std::size_t>(mix(mix(mix(s.vertex) ^ s.u) ^ s.v));
  }
  void grow() {
    const std::size_t size = std::max<std::size_t>(64, 2 * slots_.size());
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.weld == kEmpty) continue;
      std::size_t i = hash(s) & mask_;
      while (slots_[i].weld != kEmpty) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
};

struct PlanarAxes {
  Point3 u, v;
};

// Axes of the planar projection that gives untextured and mapped faces their (s, t).
PlanarAxes planar_axes(const Point3& n) {
  const double h = std::sqrt(n[0] * n[0] + n[1] * n[1]);
  if (h < 1e-9) return {{1.0, 0.0, 0.0}, {0.0, n[2] >= 0.0 ? 1.0 : -1.0, 0.0}};
  return {{-n[1] / h, n[0] / h, 0.0}, {-n[0] * n[2] / h, -n[1] * n[2] / h, h}};
}

// M⁻¹, or the identity when M is singular.
Mapping inverse_or_identity(const Mapping& m) {
  const double c00 = m[4] * m[8] - m[5] * m[7], c01 = m[5] * m[6] - m[3] * m[8],
               c02 = m[3] * m[7] - m[4] * m[6];
  const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  if (!(std::abs(det) >= 1e-12)) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
  return {c00 / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
          c01 / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
          c02 / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
}

struct Side {
  bool back = false;
  std::optional<Mapping> inverse;  // of the side's texture mapping
  double width = 1.0, height = 1.0;
};

Side make_side(bool back, const std::optional<Mapping>& mapping,
               const std::shared_ptr<RawMaterial>& material) {
  Side side{back, std::nullopt, 1.0, 1.0};
  if (mapping) side.inverse = inverse_or_identity(*mapping);
  if (material && material->texture) {
    if (material->texture->x_scale > 1e-9) side.width = material->texture->x_scale;
    if (material->texture->y_scale > 1e-9) side.height = material->texture->y_scale;
  }
  return side;
}

// The points a face's triangles name: the store's positions, then the points where edges of
// faces cross, indexed on after them; only the face's own crossings count for it.
struct FacePoints {
  const GeometryStore& builder;
  const std::vector<Point3>& crossings;
  std::size_t first_crossing = 0;  // the face's first

  const Point3& operator[](std::int64_t index) const {
    const std::size_t n = builder.positions.size();
    if (index >= 0 && static_cast<std::uint64_t>(index) < n) {
      return builder.positions[static_cast<std::size_t>(index)];
    }
    const std::size_t k = static_cast<std::size_t>(index) - n;
    // The readers refuse a face that names a vertex never given before it gets here.
    if (index < 0 || k < first_crossing || k >= crossings.size()) {
      throw std::logic_error("a face's triangle names a point the face does not have");
    }
    return crossings[k];
  }
};

// Where a point of a face falls on its side's texture.
std::pair<double, double> texture_coordinate(const Point3& p, const PlanarAxes& axes,
                                             const Side& side) {
  const double s = p[0] * axes.u[0] + p[1] * axes.u[1] + p[2] * axes.u[2];
  const double tt = p[0] * axes.v[0] + p[1] * axes.v[1] + p[2] * axes.v[2];
  double u = s / side.width, v = tt / side.height;
  if (side.inverse) {
    const Mapping& inv = *side.inverse;
    const double u1 = s * inv[0] + tt * inv[3] + inv[6];
    const double v1 = s * inv[1] + tt * inv[4] + inv[7];
    double w1 = s * inv[2] + tt * inv[5] + inv[8];
    if (std::abs(w1) < 1e-12) w1 = 1.0;
    u = u1 / w1 / side.width, v = v1 / w1 / side.height;
  }
  return {u, v};
}

// The colour a side's texture shows where the whole face maps into one flat patch of its image,
// as exporters pack plain colours into one textured material; none where the image varies under
// the face, whose material colour (the image's mean) then stands for it.
std::optional<Rgba> flat_texture_colour(const Pixels& pixels, const FacePoints& points,
                                        const std::vector<Triangle>& triangles,
                                        const PlanarAxes& axes, const Side& side,
                                        std::int32_t alpha) {
  if (triangles.empty()) return std::nullopt;
  constexpr double kFar = std::numeric_limits<double>::infinity();
  double u0 = kFar, u1 = -kFar, v0 = kFar, v1 = -kFar;
  for (const Triangle& t : triangles) {
    for (std::int64_t corner : t) {
      const auto [u, v] = texture_coordinate(points[corner], axes, side);
      u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
    }
  }
  const auto texel = pixels.flat_colour(u0, u1, v0, v1);
  if (!texel) return std::nullopt;
  return Rgba{(*texel)[0], (*texel)[1], (*texel)[2],
              static_cast<std::int32_t>(std::lround(alpha * ((*texel)[3] / 255.0)))};
}

// The side's corners in emission order: welding key, position and texture coordinate.
void prepare_side(PreparedFaces& out, std::vector<PreparedFaces::Corner>& corners,
                  WeldTable& welds, const FacePoints& points,
                  const std::vector<Triangle>& triangles, const PlanarAxes& axes,
                  const Side& side) {
  for (const Triangle& t : triangles) {
    const Triangle ordered = side.back ? Triangle{t[0], t[2], t[1]} : t;
    for (int k = 0; k < 3; ++k) {
      const Point3& p = points[ordered[k]];
      const auto [u, v] = texture_coordinate(p, axes, side);
      const auto vertex = static_cast<std::uint32_t>(ordered[k]);
      const auto next = static_cast<std::uint32_t>(out.weld_positions.size());
      const std::uint32_t weld = welds.find_or_add(vertex, u, v, next);
      if (weld == next) out.weld_positions.push_back(p), out.weld_points.push_back(vertex);
      corners.push_back({weld, {static_cast<float>(u), static_cast<float>(v)}});
    }
  }
}

// Whether both sides give every point the same texture coordinate, as bare and plainly painted
// faces do.
bool same_coordinates(const Side& a, const Side& b) {
  return a.inverse == b.inverse && a.width == b.width && a.height == b.height;
}

// The back's corners when they equal the front's: each triangle wound the other way, its welds
// already known.
void mirror_corners(const std::vector<PreparedFaces::Corner>& front, std::uint32_t first,
                    std::uint32_t count, std::vector<PreparedFaces::Corner>& back) {
  for (std::uint32_t c = first; c < first + count; c += 3) {
    back.insert(back.end(), {front[c], front[c + 2], front[c + 1]});
  }
}

struct Welding {
  WeldedGroup group;
  std::vector<std::uint32_t> slot_of;  // by dense welding id; kNone until used
};

constexpr std::uint32_t kNone = ~std::uint32_t{0};

void weld_side(Welding& w, const PreparedFaces& prepared, const PreparedFaces::Face& face,
               const PreparedFaces::Corner* corners, double sign) {
  const std::size_t weld_count = prepared.weld_positions.size(), count = face.corners;
  if (w.slot_of.empty()) w.slot_of.assign(weld_count, kNone);
  WeldedGroup& g = w.group;
  for (std::size_t c = 0; c < count; c += 3) {
    std::array<std::size_t, 3> indices{};
    for (int k = 0; k < 3; ++k) {
      const PreparedFaces::Corner& corner = corners[c + k];
      std::uint32_t& slot = w.slot_of[corner.weld];
      if (slot == kNone) {
        slot = static_cast<std::uint32_t>(g.welds.size());
        g.welds.push_back(corner.weld);
        g.uvs.push_back(corner.uv);
        g.normal_sums.push_back({});
      }
      Point3& sum = g.normal_sums[slot];
      const Point3 normal = prepared.corner_normal(face, corner);
      for (int i = 0; i < 3; ++i) sum[i] += sign * normal[i];
      indices[k] = slot;
    }
    g.triangles.push_back(indices);
  }
}

// Faces joined by smooth edges, as patch roots by face index (kNoPatch for a face that has no
// smooth neighbour or is hidden).
constexpr std::uint8_t kSmoothEdge = 0x10;

std::vector<std::uint32_t> smooth_patches(const GeometryStore& builder) {
  const auto count = static_cast<std::uint32_t>(builder.faces.size());
  std::vector<std::uint32_t> parent(count);
  for (std::uint32_t f = 0; f < count; ++f) parent[f] = f;
  auto root = [&](std::uint32_t f) {
    while (parent[f] != f) f = parent[f] = parent[parent[f]];
    return f;
  };
  std::vector<bool> joined(count, false);
  std::vector<std::uint32_t> first_face(builder.edges.size(), PreparedFaces::kNoPatch);  // by smooth edge
  for (std::uint32_t f = 0; f < count; ++f) {
    const StoredFace& face = builder.faces[f];
    if (face.has(StoredFace::kDraw)) continue;
    for (std::uint32_t l = face.first_loop; l < face.first_loop + face.loop_count; ++l) {
      for (const StoredCoEdge& ce : builder.loop(l)) {
        if (ce.edge() >= builder.edges.size() || !(builder.edges[ce.edge()].flags & kSmoothEdge)) continue;
        std::uint32_t& other = first_face[ce.edge()];
        if (other == PreparedFaces::kNoPatch) other = f;
        if (other == f) continue;
        joined[f] = joined[other] = true;
        parent[root(f)] = root(other);
      }
    }
  }
  std::vector<std::uint32_t> patch(count, PreparedFaces::kNoPatch);
  for (std::uint32_t f = 0; f < count; ++f) {
    if (joined[f]) patch[f] = root(f);
  }
  return patch;
}

std::uint64_t smooth_key(std::uint32_t patch, std::uint32_t point) {
  return std::uint64_t{patch} << 32 | point;
}

}  // namespace

Point3 PreparedFaces::corner_normal(const Face& face, const Corner& corner) const {
  if (face.patch == kNoPatch) return face.normal;
  const auto found = smooth_normals.find(smooth_key(face.patch, weld_points[corner.weld]));
  if (found == smooth_normals.end()) return face.normal;
  const Point3& n = found->second;
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // A neighbour facing the other way cancels the sum: such a corner keeps the face's own.
  if (!(length > 1e-6) || n[0] * face.normal[0] + n[1] * face.normal[1] + n[2] * face.normal[2] <= 0.0) {
    return face.normal;
  }
  return {n[0] / length, n[1] / length, n[2] / length};
}

PreparedFaces prepare_faces(const RawParsed& parsed, const GeometryStore& builder,
                            TexturePixels* textures) {
  if (!builder.finished()) throw std::logic_error("faces prepared from an unfinished store");
  // The readers' model was refused before it got here when its geometry names what is not there.
  if (auto missing = missing_geometry(builder)) {
    throw std::logic_error("faces prepared from incomplete geometry: " + *missing);
  }
  std::optional<TexturePixels> own;
  if (!textures) textures = &own.emplace();
  PreparedFaces out;
  WeldTable welds;
  // A textured material shows one slot per flat colour its faces map into.
  std::map<std::pair<const RawMaterial*, std::optional<Rgba>>, std::uint32_t> material_slots;
  auto slot_of = [&](const std::shared_ptr<RawMaterial>& m, const std::optional<Rgba>& painted) {
    if (!m) return PreparedFaces::kNoMaterial;
    auto [it, added] = material_slots.try_emplace(
        {m.get(), painted}, static_cast<std::uint32_t>(out.materials.size()));
    if (added) {
      out.material_colors.push_back(painted ? *painted : *material_color(m));
      out.materials.push_back(m);
    }
    return it->second;
  };
  std::vector<std::vector<std::uint32_t>> loops;
  std::vector<Point3> crossings;  // of all faces, so their indices weld no two faces together
  const std::vector<std::uint32_t> patches = smooth_patches(builder);
  for (std::uint32_t index = 0; index < builder.faces.size(); ++index) {
    const StoredFace& face = builder.faces[index];
    if (face.has(StoredFace::kDraw)) continue;  // hidden by the author
    const std::size_t loop_count = vertex_loops(builder, face, loops);
    if (loop_count == 0) continue;
    PreparedFaces::Face f;
    f.patch = patches[index];
    if (f.patch != PreparedFaces::kNoPatch) {
      for (std::size_t l = 0; l < loop_count; ++l) {
        for (const std::uint32_t point : loops[l]) {
          Point3& sum = out.smooth_normals[smooth_key(f.patch, point)];
          for (int i = 0; i < 3; ++i) sum[i] += face.normal[i];
        }
      }
    }
    const auto front = find_material(parsed, face.front_material_id());
    const auto back = find_material(parsed, face.back_material_id());
    const FacePoints points{builder, crossings, crossings.size()};
    const auto triangles = triangulate_face_3d(
        builder.positions, std::span(loops.data(), loop_count), face.normal, &crossings);
    const PlanarAxes axes = planar_axes(face.normal);
    static const FaceMappings kNone;
    const FaceMappings& mapped =
        face.mappings != kNoIndex ? builder.mappings[face.mappings] : kNone;
    const Side front_side = make_side(false, mapped.front, front);
    const Side back_side = make_side(true, mapped.back, back);
    const auto painted = [&](const std::shared_ptr<RawMaterial>& m, const Side& side) {
      const Pixels* pixels = m ? textures->of(*m) : nullptr;
      if (!pixels) return std::optional<Rgba>();
      return flat_texture_colour(*pixels, points, triangles, axes, side, (*material_color(m))[3]);
    };
    f.front = slot_of(front, painted(front, front_side));
    f.back = slot_of(back, painted(back, back_side));

    f.normal = face.normal;
    f.first_front = static_cast<std::uint32_t>(out.front_corners.size());
    prepare_side(out, out.front_corners, welds, points, triangles, axes, front_side);
    f.corners = static_cast<std::uint32_t>(out.front_corners.size() - f.first_front);
    // Sides painted alike are one two-sided group; a bare side may show a colour of its own
    // (a bare face shows the style's back colour behind).
    const auto color = [&](std::uint32_t m) {
      return m == PreparedFaces::kNoMaterial ? std::nullopt
                                             : std::optional<Rgba>(out.material_colors[m]);
    };
    if (!color(f.front) || color(f.front) != color(f.back)) {
      f.first_back = static_cast<std::uint32_t>(out.back_corners.size());
      if (same_coordinates(front_side, back_side)) {
        mirror_corners(out.front_corners, f.first_front, f.corners, out.back_corners);
      } else {
        prepare_side(out, out.back_corners, welds, points, triangles, axes, back_side);
      }
    }
    out.faces.push_back(f);
  }
  return out;
}

std::map<FaceGroup, WeldedGroup> weld_face_groups(const PreparedFaces& prepared,
                                                  const TextureIndex& texture_index) {
  std::map<FaceGroup, Welding> groups;
  // The group of a side in material m; bare sides go to the group of their kind.
  auto group_of = [&](std::uint32_t m, bool double_sided, Paint bare) -> Welding& {
    if (m == PreparedFaces::kNoMaterial) return groups[FaceGroup{bare, {}}];
    std::optional<std::size_t> texture;
    if (texture_index) texture = texture_index(prepared.materials[m]);
    return groups[FaceGroup{Paint::own, GroupKey{prepared.material_colors[m], double_sided, texture}}];
  };
  for (const PreparedFaces::Face& f : prepared.faces) {
    const PreparedFaces::Corner* front = prepared.front_corners.data() + f.first_front;
    const PreparedFaces::Corner* back = prepared.back_corners.data() + f.first_back;
    const bool bare_front = f.front == PreparedFaces::kNoMaterial;
    const bool bare_back = f.back == PreparedFaces::kNoMaterial;
    if (!bare_front && !bare_back &&
        prepared.material_colors[f.front] == prepared.material_colors[f.back]) {
      weld_side(group_of(f.front, true, Paint::own), prepared, f, front, 1.0);
      continue;
    }
    const bool both_bare = bare_front && bare_back;
    weld_side(group_of(f.front, false, both_bare ? Paint::bare : Paint::bare_front), prepared, f, front, 1.0);
    weld_side(group_of(f.back, false, both_bare ? Paint::bare_behind : Paint::bare_back), prepared, f, back, -1.0);
  }
  std::map<FaceGroup, WeldedGroup> out;
  for (auto& [key, w] : groups) {
    WeldedGroup& g = w.group;
    g.positions.reserve(g.welds.size());
    for (std::uint32_t weld : g.welds) g.positions.push_back(prepared.weld_positions[weld]);
    out.emplace_hint(out.end(), key, std::move(g));
  }
  return out;
}

}  // namespace quorvel
