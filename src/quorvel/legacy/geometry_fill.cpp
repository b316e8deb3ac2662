/*
 * Turns decoded legacy objects into geometry store entries, following slot numbers through the
 * slot map. fill walks one list and branches on each object's kind; a face brings in its loops and
 * the edges they use, and an edge brings in its two vertices, so one edge can reach the builder
 * both from a face and from the list. When a FillSeen is passed, its set of used objects and its
 * dictionary pool carry over from call to call. Objects of a kind without a branch add nothing.
 */
#include "quorvel/legacy/geometry_fill.hpp"

#include <algorithm>
#include <string>

namespace quorvel::legacy {

namespace {

// An unknown slot and a slot without a value both give null, so callers have one case to test. The
// object stays owned by the map's entry.
const LegacyObject* resolve(std::uint64_t slot, const SlotMap& slots) {
  auto it = slots.find(slot);
  if (it == slots.end() || !it->second.value) return nullptr;
  return it->second.value.get();
}

// All or nothing: exactly<9> on eight values gives nullopt rather than a padded array, and the
// caller then keeps what it had.
template <std::size_t N>
std::optional<std::array<double, N>> exactly(const std::vector<double>& values) {
  if (values.size() != N) return std::nullopt;
  std::array<double, N> out{};
  std::copy(values.begin(), values.end(), out.begin());
  return out;
}

// Asking also records the object, so ask once per intended use. Identity is the object's address,
// not its slot; without seen the answer is always true.
bool first_use(FillSeen* seen, const LegacyObject* object) {
  return !seen || seen->values.insert(object).second;
}

// set_mappings, add_coedge and close_loop take no face id, so they have to follow this face's
// add_face before another face is begun.
void add_face(GeometryStore& builder, std::int64_t id, const LegacyObject& source,
              const SlotMap& slots, FillSeen* seen) {
  StoredFace& face = builder.add_face(id);
  // Only the normal is taken; the plane's fourth value is not passed on, and a shorter plane
  // leaves the normal untouched.
  if (source.plane.size() >= 3) face.normal = {source.plane[0], source.plane[1], source.plane[2]};
  if (source.draw_material != 0) face.set_front_material(source.draw_material);
  if (source.back_material != 0) face.set_back_material(source.back_material);
  face.set(StoredFace::kDraw, source.hidden != 0);
  std::optional<UvMapping> front_uv, back_uv;
  if (source.attrs_slot) {
    if (const LegacyObject* attrs = resolve(*source.attrs_slot, slots)) {
      // With several "ftc" children the last full set of nine values wins for each side, while the
      // two texture flags follow the last such child whatever the size of its values.
      for (const auto& child : attrs->detail().children) {
        if (!child.value || child.value->kind != "ftc") continue;
        if (auto uv = exactly<9>(child.value->detail().front_uv)) front_uv = uv;
        if (auto uv = exactly<9>(child.value->detail().back_uv)) back_uv = uv;
        face.set(StoredFace::kFrontTexture, child.value->detail().front_uv_flag);
        face.set(StoredFace::kBackTexture, child.value->detail().back_uv_flag);
      }
    }
  }
  builder.set_mappings(front_uv, back_uv);
  for (const auto& loop : source.loops) {
    // A loop met before adds neither coedges nor a closing call, so no empty loop is left in the
    // builder.
    if (!first_use(seen, loop.get())) continue;
    for (const auto& use : loop->edge_uses) {
      // A use of something other than an edge stays in the loop, naming an edge never given:
      // the model's references are judged once it is read.
      const LegacyObject* edge = resolve(use->edge_slot, slots);
      // An edge is offered again at each use, as neighbouring faces share it; the builder settles
      // repeats by id.
      if (edge && edge->kind == "edge") add_edge(builder, use->edge_slot, *edge, slots);
      builder.add_coedge(static_cast<std::int64_t>(use->edge_slot), use->reversed);
    }
    builder.close_loop(true);
  }
}

// Material, layer and hidden flag, shared by instances and images.
RawInstance placed(const LegacyObject& object) {
  RawInstance inst;
  inst.definition_id = static_cast<std::int64_t>(object.ref_slot);
  inst.transform = object.detail().transform;
  // Zero stands for no material, and likewise for no layer, so those ids stay unset instead of
  // becoming 0.
  if (object.draw_material != 0) inst.material_id = object.draw_material;
  if (object.layer_ref != 0) inst.layer_id = static_cast<std::int32_t>(object.layer_ref);
  inst.draw_flag = object.hidden != 0;
  return inst;
}

RawInstance make_instance(const LegacyObject& object, const SlotMap& slots, DictionaryPool& pool) {
  RawInstance inst = placed(object);
  inst.name = object.detail().name;
  take_instance_dictionaries(inst, dictionaries_of(object.attrs_slot, slots), pool);
  return inst;
}

}  // namespace

AttributeDictionaries dictionaries_of(std::optional<std::uint64_t> container,
                                      const SlotMap& slots) {
  AttributeDictionaries out;
  // A missing container, an unresolved slot and a container without "dict" children all end in an
  // empty result.
  const LegacyObject* attrs = container ? resolve(*container, slots) : nullptr;
  if (!attrs) return out;
  for (const auto& child : attrs->detail().children) {
    // The first of two dictionaries of one name is kept, as instances always kept theirs.
    if (child.value && child.value->kind == "dict") {
      out.try_emplace(child.value->detail().name, child.value->detail().attributes);
    }
  }
  return out;
}

void add_edge(GeometryStore& builder, std::uint64_t edge_id, const LegacyObject& edge,
              const SlotMap& slots) {
  // A slot that holds no vertex gives no position, yet its id is still passed on with the edge.
  auto position = [&](std::uint64_t vertex) -> std::optional<Point3> {
    const LegacyObject* v = resolve(vertex, slots);
    if (v && v->kind == "vertex") return v->point;
    return std::nullopt;
  };
  // Packs three bytes into bits 1, 8 and 16: a hidden edge with draw_byte6 set gives 17. With all
  // three zero, no flags are passed at all.
  const std::uint8_t flags = (edge.hidden != 0 ? 1 : 0) | (edge.draw_byte5 != 0 ? 8 : 0) |
                             (edge.draw_byte6 != 0 ? 16 : 0);
  builder.add_first_edge(static_cast<std::int64_t>(edge_id),
                         static_cast<std::int64_t>(edge.vertex_start),
                         static_cast<std::int64_t>(edge.vertex_end),
                         flags != 0 ? std::optional(flags) : std::nullopt,
                         position(edge.vertex_start), position(edge.vertex_end));
}

void fill(GeometryStore& builder, const std::vector<ObjectRef>& entities, const SlotMap& slots,
          FillSeen* seen) {
  DictionaryPool pool;  // without seen, the instances of this list share theirs
  for (const auto& entity : entities) {
    if (!entity.value) continue;
    const LegacyObject& object = *entity.value;
    std::string_view kind = object.kind;
    // Edges skip the seen test because repeats of an edge are settled by id in add_edge.
    if (kind != "edge" && !first_use(seen, &object)) continue;
    if (kind == "edge") {
      add_edge(builder, entity.slot, object, slots);
    } else if (kind == "face") {
      add_face(builder, static_cast<std::int64_t>(entity.slot), object, slots, seen);
    } else if (kind == "instance") {
      builder.instances.push_back(make_instance(object, slots, seen ? seen->dictionaries : pool));
    } else if (kind == "image") {
      // An image becomes an instance with a GUID but without name or dictionaries.
      RawInstance inst = placed(object);
      inst.guid = object.detail().guid;
      builder.instances.push_back(std::move(inst));
    } else if (kind == "sectionplane") {
      SectionPlane plane;
      if (auto p = exactly<4>(object.plane)) plane.plane = *p;
      plane.name = object.detail().name;
      plane.secondary_name = object.detail().secondary_name;
      plane.draw_flag = object.hidden != 0;
      builder.section_planes.push_back(std::move(plane));
    } else if (kind == "text") {
      builder.texts.push_back({object.detail().text, object.hidden != 0});
    } else if (kind == "dimension") {
      Dimension dimension;
      dimension.text = object.detail().text;
      dimension.draw_flag = object.hidden != 0;
      builder.dimensions.push_back(std::move(dimension));
    } else if (kind == "constructionline") {
      // line_start and line_end are unset on a side where the line runs on without end.
      builder.construction_lines.push_back({object.point, object.detail().direction,
                                            object.detail().line_start, object.detail().line_end});
    } else if (kind == "constructionpoint") {
      builder.construction_points.push_back({object.point});
    }
  }
}

}  // namespace quorvel::legacy
