/*
 * Copies decoded legacy objects into a GeometryBuilder. fill dispatches on each entity's kind; a
 * face brings its loops, and each loop finds its edges through the slot table, so an edge reaches
 * the builder even if no entity list names it. Slot numbers serve as ids for vertices, edges and
 * faces. A FillSeen shared between calls gives an object other than an edge to the first list that
 * reaches it, while edges are deduplicated per builder.
 */
#include "quorvel/legacy/geometry_fill.hpp"

#include <algorithm>
#include <string>

namespace quorvel::legacy {

namespace {

// Null covers both an unknown slot and an entry without a value. The pointer is borrowed from the
// map's entry, so it must not outlive it.
const V* resolve(std::uint64_t slot, const SlotMap& slots) {
  auto it = slots.find(slot);
  if (it == slots.end() || !it->second.value) return nullptr;
  return it->second.value.get();
}

template <std::size_t N>
std::optional<std::array<double, N>> exactly(const std::vector<double>& values) {
  // A partial match is refused rather than cut or padded: 8 or 10 values give nullopt for N = 9.
  if (values.size() != N) return std::nullopt;
  std::array<double, N> out{};
  std::copy(values.begin(), values.end(), out.begin());
  return out;
}

// The test also records v, so a second call with the same pointer returns false. A null seen turns
// deduplication off.
bool first_use(FillSeen* seen, const V* v) { return !seen || seen->values.insert(v).second; }

RawFace make_face(GeometryBuilder& builder, const V& f, const SlotMap& slots, FillSeen* seen) {
  RawFace face;
  if (f.plane.size() >= 3) face.normal = {f.plane[0], f.plane[1], f.plane[2]};
  if (f.draw_material != 0) face.front_material = f.draw_material;
  if (f.back_material != 0) face.back_material = f.back_material;
  face.draw_flag = f.hidden != 0;
  for (const auto& loop : f.loops) {
    if (!first_use(seen, loop.get())) continue;
    std::vector<CoEdge> coedges;
    for (const auto& use : loop->edge_uses) {
      const V* edge = resolve(use->edge_slot, slots);
      if (!edge) continue;
      // The coedge holds only the edge's id, so the edge must be put in this same builder;
      // add_edge returns early for one already there.
      add_edge(builder, use->edge_slot, *edge, slots);
      coedges.push_back({static_cast<std::int64_t>(use->edge_slot), use->reversed ? -1 : 1});
    }
    face.loops.push_back(std::move(coedges));
  }
  if (f.attrs_slot) {
    if (const V* attrs = resolve(*f.attrs_slot, slots)) {
      for (const auto& child : attrs->x().children) {
        // With several ftc children the last one's flags win, while a UV array of the wrong length
        // leaves an earlier one in place.
        if (!child.value || child.value->kind != "ftc") continue;
        if (auto uv = exactly<9>(child.value->x().front_uv)) face.front_uv = uv;
        if (auto uv = exactly<9>(child.value->x().back_uv)) face.back_uv = uv;
        face.front_texture_flag = child.value->x().front_uv_flag;
        face.back_texture_flag = child.value->x().back_uv_flag;
      }
    }
  }
  return face;
}

// Material, layer and hidden flag, shared by instances and images.
RawInstance placed(const V& v) {
  RawInstance inst;
  inst.definition_id = static_cast<std::int64_t>(v.ref_slot);
  inst.transform = v.x().transform;
  if (v.draw_material != 0) inst.material_id = v.draw_material;
  // A zero reference leaves the layer unset; slot 37 becomes the string "37".
  if (v.layer_ref != 0) inst.layer = std::to_string(static_cast<std::int32_t>(v.layer_ref));
  inst.draw_flag = v.hidden != 0;
  return inst;
}

RawInstance make_instance(const V& v, const SlotMap& slots) {
  RawInstance inst = placed(v);
  inst.name = v.x().name;
  if (v.attrs_slot) {
    if (const V* attrs = resolve(*v.attrs_slot, slots)) {
      for (const auto& child : attrs->x().children) {
        if (child.value && child.value->kind == "dict" && child.value->x().name == "dynamic_attributes") {
          inst.dynamic_attributes = child.value->x().attributes;
          break;
        }
      }
    }
  }
  return inst;
}

}  // namespace

void add_edge(GeometryBuilder& builder, std::uint64_t edge_id, const V& edge, const SlotMap& slots) {
  auto id = static_cast<std::int64_t>(edge_id);
  if (builder.edges.count(id)) return;
  for (std::uint64_t vertex : {edge.vertex_start, edge.vertex_end}) {
    const V* v = resolve(vertex, slots);
    // An end that does not resolve to a vertex adds no point, yet the edge below still records its
    // id.
    if (v && v->kind == "vertex") builder.vertices[static_cast<std::int64_t>(vertex)] = v->point;
  }
  builder.edges[id] = {static_cast<std::int64_t>(edge.vertex_start),
                       static_cast<std::int64_t>(edge.vertex_end)};
  // A hidden edge with draw_byte6 set gets 1 | 16 = 17; an edge with no flags gets no entry.
  std::int32_t flags = (edge.hidden != 0 ? 1 : 0) | (edge.draw_byte5 != 0 ? 8 : 0) |
                       (edge.draw_byte6 != 0 ? 16 : 0);
  if (flags != 0) builder.edge_flags[id] = flags;
}

void fill(GeometryBuilder& builder, const std::vector<ObjectRef>& entities, const SlotMap& slots,
          FillSeen* seen) {
  for (const auto& entity : entities) {
    if (!entity.value) continue;
    const V& v = *entity.value;
    std::string_view kind = v.kind;
    // Edges bypass this test because faces in different builders may need the same edge; add_edge
    // does its own check per builder.
    if (kind != "edge" && !first_use(seen, &v)) continue;
    if (kind == "edge") {
      add_edge(builder, entity.slot, v, slots);
    } else if (kind == "face") {
      builder.faces[static_cast<std::int64_t>(entity.slot)] = make_face(builder, v, slots, seen);
    } else if (kind == "instance") {
      builder.instances.push_back(make_instance(v, slots));
    } else if (kind == "image") {
      RawInstance inst = placed(v);
      inst.guid = v.x().guid;
      builder.instances.push_back(std::move(inst));
    } else if (kind == "sectionplane") {
      SectionPlane plane;
      if (auto p = exactly<4>(v.plane)) plane.plane = *p;
      plane.name = v.x().name;
      plane.secondary_name = v.x().secondary_name;
      plane.draw_flag = v.hidden != 0;
      builder.section_planes.push_back(std::move(plane));
    } else if (kind == "text") {
      builder.texts.push_back({v.x().text, v.hidden != 0});
    } else if (kind == "dimension") {
      Dimension dimension;
      dimension.text = v.x().text;
      dimension.draw_flag = v.hidden != 0;
      builder.dimensions.push_back(std::move(dimension));
    } else if (kind == "constructionline") {
      builder.construction_lines.push_back({v.point, v.x().direction, v.x().line_start, v.x().line_end});
    } else if (kind == "constructionpoint") {
      builder.construction_points.push_back({v.point});
    }
  }
}

}  // namespace quorvel::legacy
