/*
 * Turns a definition's faces into welded triangle groups with texture coordinates and summed
 * normals. Each face's co-edge loops become loops of vertex ids, which are triangulated; each
 * corner is then projected onto two axes in the face's plane to get its texture coordinates.
 * Corners with the same vertex id and coordinates share one entry within a group, across faces
 * too. The normal sums are not normalised here.
 */
#include "quorvel/scene/face_groups.hpp"

#include <cmath>
#include <stdexcept>

#include "quorvel/geometry/triangulate_face.hpp"

namespace quorvel {

namespace {

using Mapping = std::array<double, 9>;

// Vertex ids of each loop, consecutive repeats and the closing repeat removed; empty loops dropped.
std::vector<std::vector<std::int64_t>> vertex_loops(const GeometryStore& builder,
                                                    const RawFace& face) {
  std::vector<std::vector<std::int64_t>> loops;
  for (const auto& coedges : face.loops) {
    std::vector<std::int64_t> ids;
    for (const CoEdge& ce : coedges) {
      auto edge = builder.edges.find(ce.edge_id);
      if (edge == builder.edges.end()) continue;
      const auto& end = ce.direction == 1 ? edge->second.start : edge->second.end;
      if (!end) continue;
      if (ids.empty() || ids.back() != *end) ids.push_back(*end);
    }
    // A ring 5, 6, 7, 5 becomes 5, 6, 7. The size check keeps a loop of one vertex, whose front
    // and back are the same entry, from being emptied.
    if (ids.size() > 1 && ids.front() == ids.back()) ids.pop_back();
    if (!ids.empty()) loops.push_back(std::move(ids));
  }
  return loops;
}

std::map<std::int64_t, Vertex> vertex_map(const GeometryStore& builder) {
  std::map<std::int64_t, Vertex> out;
  // The source map is already in id order, so the end hint always fits and saves a search per
  // insertion.
  for (const auto& [id, p] : builder.vertices) out.emplace_hint(out.end(), id, Vertex{id, p[0], p[1], p[2]});
  return out;
}

struct PlanarAxes {
  Point3 u, v;
};

// Axes of the planar projection that gives untextured and mapped faces their (s, t).
PlanarAxes planar_axes(const Point3& n) {
  const double h = std::sqrt(n[0] * n[0] + n[1] * n[1]);
  // For a horizontal face h is near 0 and would be a divisor below, so u is fixed to X and v takes
  // the sign of n[2]. That keeps u × v along the normal, as in the general case.
  if (h < 1e-9) return {{1.0, 0.0, 0.0}, {0.0, n[2] >= 0.0 ? 1.0 : -1.0, 0.0}};
  // Here u is horizontal and v climbs the face: a wall with normal (0, -1, 0) has h = 1 and gets u
  // = (1, 0, 0), v = (0, 0, 1).
  return {{-n[1] / h, n[0] / h, 0.0}, {-n[0] * n[2] / h, -n[1] * n[2] / h, h}};
}

// M⁻¹, or the identity when M is singular.
Mapping inverse_or_identity(const Mapping& m) {
  const double c00 = m[4] * m[8] - m[5] * m[7], c01 = m[5] * m[6] - m[3] * m[8],
               c02 = m[3] * m[7] - m[4] * m[6];
  const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  // The negated comparison also catches a NaN determinant, which a plain less-than test would let
  // through.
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

const Point3& position_of(const GeometryStore& builder, std::int64_t id) {
  auto it = builder.vertices.find(id);
  if (it == builder.vertices.end()) throw std::out_of_range("map::at:  key not found");
  return it->second;
}

void emit_side(Group& group, const GeometryStore& builder, const RawFace& face,
               const std::vector<Triangle>& triangles, const PlanarAxes& axes, const Side& side) {
  const double sign = side.back ? -1.0 : 1.0;
  for (const Triangle& t : triangles) {
    // Swapping the last two corners reverses the winding: 4, 5, 6 is emitted as 4, 6, 5.
    const Triangle corners = side.back ? Triangle{t[0], t[2], t[1]} : t;
    std::array<std::size_t, 3> indices{};
    for (int k = 0; k < 3; ++k) {
      const Point3& p = position_of(builder, corners[k]);
      const double s = p[0] * axes.u[0] + p[1] * axes.u[1] + p[2] * axes.u[2];
      const double tt = p[0] * axes.v[0] + p[1] * axes.v[1] + p[2] * axes.v[2];
      // Without a mapping only the texture size counts: s = 3 with a width of 2 gives u = 1.5.
      double u = s / side.width, v = tt / side.height;
      if (side.inverse) {
        const Mapping& inv = *side.inverse;
        // The row vector (s, tt, 1) times the inverse gives homogeneous coordinates, so both must
        // be divided by w1; a w1 near 0 is replaced by 1.0 to avoid that division.
        const double u1 = s * inv[0] + tt * inv[3] + inv[6];
        const double v1 = s * inv[1] + tt * inv[4] + inv[7];
        double w1 = s * inv[2] + tt * inv[5] + inv[8];
        if (std::abs(w1) < 1e-12) w1 = 1.0;
        u = u1 / w1 / side.width, v = v1 / w1 / side.height;
      }
      // The key keeps the doubles, not the floats that are stored, so one vertex with two
      // different coordinates gets two entries.
      const WeldKey key{corners[k], u, v};
      auto [slot, added] = group.vertex_index.try_emplace(key, group.positions.size());
      if (added) {
        group.positions.push_back(p);
        group.uvs.push_back({static_cast<float>(u), static_cast<float>(v)});
      }
      Point3& sum = group.normal_sums[key];
      // Added once per triangle corner: a face with two triangles meeting at this entry counts
      // twice in its sum.
      for (int c = 0; c < 3; ++c) sum[c] += sign * face.normal[c];
      indices[k] = slot->second;
    }
    group.triangles.push_back(indices);
  }
}

}  // namespace

std::map<GroupKey, Group> build_local_face_groups(const RawParsed& parsed,
                                                  const GeometryStore& builder,
                                                  const FaceGroupContext& context) {
  std::map<GroupKey, Group> groups;
  std::optional<std::map<std::int64_t, Vertex>> vertices;
  auto texture_of = [&](const std::shared_ptr<RawMaterial>& m) {
    return context.texture_index ? context.texture_index(m) : std::nullopt;
  };
  for (const auto& [face_id, face] : builder.faces) {
    const auto front = find_material(parsed, face.front_material);
    const auto back = find_material(parsed, face.back_material);
    const Rgba front_color = material_color(front).value_or(context.fallback_color);
    const Rgba back_color = material_color(back).value_or(context.fallback_color);

    const auto loops = vertex_loops(builder, face);
    if (loops.empty()) continue;
    // Built at the first face that has a loop and reused for the later ones, so a definition
    // without such faces never pays for it.
    if (!vertices) vertices = vertex_map(builder);
    const auto triangles = triangulate_face_3d(*vertices, loops, face.normal);
    const PlanarAxes axes = planar_axes(face.normal);

    const Side front_side = make_side(false, face.front_uv, front);
    // With equal colours one double-sided group serves both sides, using the front's texture and
    // mapping.
    if (front_color == back_color) {
      emit_side(groups[GroupKey{front_color, true, texture_of(front)}], builder, face, triangles,
                axes, front_side);
      continue;
    }
    emit_side(groups[GroupKey{front_color, false, texture_of(front)}], builder, face, triangles,
              axes, front_side);
    emit_side(groups[GroupKey{back_color, false, texture_of(back)}], builder, face, triangles,
              axes, make_side(true, face.back_uv, back));
  }
  return groups;
}

}  // namespace quorvel
