/*
 * Checks that the ids and indices a parsed model holds lead somewhere, and separates what stops
 * the parse from what is only reported. check_references runs one check over the root store and
 * then over each definition's store; within a store, missing_geometry comes first and its sentence
 * becomes the thrown error. Unknown materials and layers are tallied across the whole model, pages
 * included, and logged at the end, so a model that is refused logs neither warning.
 * missing_geometry needs just a store and can be called without the rest of the model.
 */
#include "quorvel/raw/references.hpp"

#include <cstdint>
#include <unordered_map>
#include <utility>

namespace quorvel {
namespace {

std::string id_text(std::int64_t id) { return std::to_string(id); }

// Why an edge cannot be built, or empty.
std::string broken_edge(const GeometryStore& store, std::uint32_t e) {
  // e must be a valid index into store.edges; missing_geometry tests a face's edge index before it
  // calls this.
  const StoredEdge& edge = store.edges[e];
  for (const auto& [end, which] : {std::pair{edge.start, "start"}, std::pair{edge.end, "end"}}) {
    // An unset end is tested before the range check, so it gets its own wording and is not
    // reported as a vertex id.
    if (end == kNoIndex) return std::string("names no vertex at its ") + which;
    if (end >= store.positions.size()) {
      return "names vertex " + id_text(store.vertex_id(end)) + " at its " + which +
             ", which the file never gives";
    }
  }
  return {};
}

// Whether a material id names a material; faces share a few ids, so each is looked up once.
class MaterialIds {
 public:
  // Keeps a reference: parsed must outlive this object and stay unchanged, since answers are
  // cached.
  explicit MaterialIds(const RawParsed& parsed) : parsed_(parsed) {}
  bool named(std::int64_t id) {
    auto [it, fresh] = known_.try_emplace(id, false);
    if (fresh) {
      const auto name = parsed_.material_names.find(id);
      // Two steps must succeed: the id has a name, and a material is held under that name in
      // either map. An id whose name leads to no material counts as unnamed.
      it->second =
          name != parsed_.material_names.end() &&
          (parsed_.materials_by_key.count(name->second) || parsed_.materials.count(name->second));
    }
    return it->second;
  }

 private:
  const RawParsed& parsed_;
  std::unordered_map<std::int64_t, bool> known_;
};

// Where a reference sits, for messages.
std::string where(std::optional<std::int64_t> definition) {
  // Tests presence, not value: definition id 0 still reads "in definition 0".
  return definition ? "in definition " + id_text(*definition) : "at the top level";
}

// The first bad reference of a kind that is tolerated, and how many there are.
struct Tolerated {
  std::size_t count = 0;
  std::string first;

  void note(const std::string& what) {
    // The count is compared before it grows: of three notes the first is kept as text and the
    // count ends at 3.
    if (count++ == 0) first = what;
  }
};

}  // namespace

std::optional<std::string> missing_geometry(const GeometryStore& store) {
  // Shortcut for intact stores, which avoids walking the loops. It relies on the store listing its
  // never-given vertices and edges as absent, because only unset ends are looked for here.
  bool whole = store.absent_vertex_ids.empty() && store.absent_edge_ids.empty();
  for (std::size_t e = 0; whole && e < store.edges.size(); ++e) {
    whole = store.edges[e].start != kNoIndex && store.edges[e].end != kNoIndex;
  }
  if (whole) return std::nullopt;
  // The face first: it names the geometry a person sees missing.
  for (std::size_t f = 0; f < store.faces.size(); ++f) {
    const StoredFace& face = store.faces[f];
    for (std::uint32_t l = face.first_loop; l < face.first_loop + face.loop_count; ++l) {
      for (const StoredCoEdge& use : store.loop(l)) {
        const std::string face_text = "Face " + id_text(store.face_ids[f]);
        // Must precede broken_edge, which indexes edges unchecked. Past the end of edges there is
        // no edge_ids entry to read either, hence edge_id().
        if (use.edge() >= store.edges.size()) {
          return face_text + " names edge " + id_text(store.edge_id(use.edge())) +
                 ", which the file never gives";
        }
        if (std::string broken = broken_edge(store, use.edge()); !broken.empty()) {
          return face_text + " cannot be built: its edge " + id_text(store.edge_ids[use.edge()]) +
                 " " + broken;
        }
      }
    }
  }
  // Reached when no face is at fault; finds broken edges that no face uses.
  for (std::uint32_t e = 0; e < store.edges.size(); ++e) {
    if (std::string broken = broken_edge(store, e); !broken.empty()) {
      return "Edge " + id_text(store.edge_ids[e]) + " " + broken;
    }
  }
  // Absent ids that no face or edge refers to do not refuse the store.
  return std::nullopt;
}

void check_references(const RawParsed& parsed, ParseStage stage, const ParseOptions& options) {
  Tolerated materials, layers;
  MaterialIds material_ids(parsed);
  auto check = [&](const GeometryStore& store, std::optional<std::int64_t> definition) {
    if (auto missing = missing_geometry(store)) {
      throw SkpParseError(*missing, {.stage = stage, .definition_id = definition});
    }
    for (std::size_t f = 0; f < store.faces.size(); ++f) {
      const StoredFace& face = store.faces[f];
      // Sides are counted separately: a face with the same unknown material on both adds 2. A side
      // without an id is skipped.
      for (const auto& id : {face.front_material_id(), face.back_material_id()}) {
        if (id && !material_ids.named(*id)) {
          materials.note("material " + id_text(*id) + " of face " + id_text(store.face_ids[f]) +
                         " " + where(definition));
        }
      }
    }
    for (std::size_t i = 0; i < store.instances.size(); ++i) {
      const RawInstance& instance = store.instances[i];
      auto placement = [&] {
        // Placements are numbered from 1 within their own store, so the text needs where() to be
        // unambiguous.
        return "placement " + std::to_string(i + 1) + " " + where(definition);
      };
      if (instance.definition_id && !parsed.definitions.count(*instance.definition_id)) {
        throw SkpParseError("Placement " + std::to_string(i + 1) + " names definition " +
                                id_text(*instance.definition_id) + ", which the file never gives",
                            {.stage = stage, .definition_id = definition});
      }
      if (instance.material_id && !material_ids.named(*instance.material_id)) {
        materials.note("material " + id_text(*instance.material_id) + " of " + placement());
      }
      if (instance.layer_id && !parsed.layer_names.count(*instance.layer_id)) {
        layers.note("layer " + id_text(*instance.layer_id) + " of " + placement());
      }
    }
  };
  check(parsed.root, std::nullopt);
  // The map yields ascending ids, so with several faulty definitions the lowest id is the one
  // reported.
  for (const auto& [id, definition] : parsed.definitions) check(definition.geometry, id);
  for (const RawPage& page : parsed.pages) {
    for (std::int64_t id : page.layer_ids) {
      if (parsed.layer_names.count(id)) continue;
      layers.note("layer " + id_text(id) + " of page \"" + page.name + "\"");
    }
  }
  if (materials.count) {
    emit_log(options, LogLevel::warning,
             std::to_string(materials.count) +
                 " material reference(s) name no material, drawn as if unpainted (the first: " +
                 materials.first + ")");
  }
  if (layers.count) {
    emit_log(options, LogLevel::warning,
             std::to_string(layers.count) +
                 " layer reference(s) name no layer: a placement is placed as on Layer0, on its "
                 "parent's layer, and a page does not hide it (the first: " +
                 layers.first + ")");
  }
}

}  // namespace quorvel
