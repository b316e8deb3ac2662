/*
 * Collects vertices, edges and faces by file id in pending_ and turns them into flat, index-linked
 * arrays in finish(). Edges are settled first, because a dropped edge takes its vertices along;
 * then vertices are sorted and edge ends resolved against them, and last resolve_faces lays out
 * loops and co-edges against the final edge list. Ids named but never given get indices past the
 * given ones through Absent. Once something is finished, add_vertex, add_edge and add_face throw,
 * and the lookups work on the finished arrays.
 */
#include "quorvel/raw/geometry_store.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace quorvel {
namespace {

// Positions of records in ascending id order, equal ids in the order they were added.
template <typename Record>
std::vector<std::uint32_t> by_id(const std::vector<Record>& records) {
  std::vector<std::uint32_t> order(records.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return records[a].id < records[b].id;
  });
  return order;
}

// Of records sorted by id, the last of each id.
template <typename Record>
std::vector<std::uint32_t> last_of_each(const std::vector<Record>& records,
                                        const std::vector<std::uint32_t>& order) {
  // Relies on by_id being stable: ids 5, 7, 5 give the order 0, 2, 1, and the positions kept are 2
  // and 1, the later record of id 5 and the one of id 7.
  std::vector<std::uint32_t> last;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k + 1 == order.size() || records[order[k + 1]].id != records[order[k]].id) {
      last.push_back(order[k]);
    }
  }
  return last;
}

std::uint32_t index_in(const std::vector<std::int64_t>& sorted, std::int64_t id) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), id);
  if (it == sorted.end() || *it != id) return kNoIndex;
  return static_cast<std::uint32_t>(it - sorted.begin());
}

// Ids named but never given: indices after the given ones, one per distinct id.
class Absent {
 public:
  explicit Absent(std::size_t given) : given_(given) {}
  // A stand-in until assign(); remembers where it went.
  std::uint32_t note(std::int64_t id, std::uint32_t* slot) {
    // The slot is written through later, so the array it lies in must not grow or move before
    // assign().
    named_.push_back({id, slot});
    return kNoIndex;
  }
  // Fills every noted slot; returns the absent ids in index order.
  std::vector<std::int64_t> assign(std::size_t limit) {
    // With 10 given and ids 42, 7, 42 noted, ids becomes 7, 42 and the slots get 11, 10, 11.
    std::vector<std::int64_t> ids;
    ids.reserve(named_.size());
    for (const auto& n : named_) ids.push_back(n.id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (given_ + ids.size() > limit) throw std::length_error("too many entities in one definition");
    for (const auto& n : named_) *n.slot = static_cast<std::uint32_t>(given_ + index_in(ids, n.id));
    return ids;
  }

 private:
  struct Named {
    std::int64_t id;
    std::uint32_t* slot;
  };
  std::size_t given_;
  std::vector<Named> named_;
};

// Indices must stay below kNoIndex; co-edges keep one bit for the direction.
constexpr std::size_t kMaxVertices = kNoIndex - 1;
constexpr std::size_t kMaxEdges = (std::size_t{1} << 31) - 1;

}  // namespace

// Moving is built on this, so a member left out here would stay behind in the source.
void GeometryStore::swap(GeometryStore& other) noexcept {
  using std::swap;
  swap(positions, other.positions);
  swap(vertex_ids, other.vertex_ids);
  swap(absent_vertex_ids, other.absent_vertex_ids);
  swap(edges, other.edges);
  swap(edge_ids, other.edge_ids);
  swap(absent_edge_ids, other.absent_edge_ids);
  swap(coedges, other.coedges);
  swap(loop_starts, other.loop_starts);
  swap(faces, other.faces);
  swap(face_ids, other.face_ids);
  swap(mappings, other.mappings);
  swap(instances, other.instances);
  swap(section_planes, other.section_planes);
  swap(texts, other.texts);
  swap(dimensions, other.dimensions);
  swap(construction_lines, other.construction_lines);
  swap(construction_points, other.construction_points);
  swap(pending_, other.pending_);
  swap(sealed_, other.sealed_);
}

void GeometryStore::require_open() const {
  if (sealed_) throw std::logic_error("geometry added to a finished store");
}

void GeometryStore::add_vertex(std::int64_t id, const Point3& position) {
  require_open();
  pending_.vertices.push_back({id, position, kNoIndex});
}

void GeometryStore::add_edge(std::int64_t id, std::optional<std::int64_t> start,
                             std::optional<std::int64_t> end, std::optional<std::uint8_t> flags) {
  require_open();
  // An absent value is stored as 0, which could also be a given one; the bits tell the two apart.
  PendingEdge edge{id, start.value_or(0), end.value_or(0), flags.value_or(0), 0};
  if (start) edge.bits |= PendingEdge::kStart;
  if (end) edge.bits |= PendingEdge::kEnd;
  if (flags) edge.bits |= PendingEdge::kFlags;
  pending_.edges.push_back(edge);
}

void GeometryStore::add_first_edge(std::int64_t id, std::int64_t start, std::int64_t end,
                                   std::optional<std::uint8_t> flags,
                                   std::optional<Point3> start_position,
                                   std::optional<Point3> end_position) {
  add_edge(id, start, end, flags);
  pending_.edges.back().bits |= PendingEdge::kFirstWins;
  // Ties both positions to this edge record, so that finish() can drop them with it if an earlier
  // record has the same id.
  const auto record = static_cast<std::uint32_t>(pending_.edges.size() - 1);
  if (start_position) pending_.vertices.push_back({start, *start_position, record});
  if (end_position) pending_.vertices.push_back({end, *end_position, record});
}

StoredFace& GeometryStore::add_face(std::int64_t id) {
  require_open();
  PendingFace& face = pending_.faces.emplace_back();
  face.id = id;
  face.face.first_loop = static_cast<std::uint32_t>(pending_.loops.size());
  // Co-edges the previous face left unclosed fall outside every loop from here on.
  pending_.open_loop = static_cast<std::uint32_t>(pending_.coedges.size());
  return face.face;
}

void GeometryStore::add_coedge(std::int64_t edge_id, bool reversed) {
  pending_.coedges.push_back({edge_id, reversed});
}

// Needs a face begun by add_face. With open_loop at 4 and 7 co-edges held, the loop is {4, 3} and
// the next one starts at 7.
void GeometryStore::close_loop(bool keep_empty) {
  const auto size = static_cast<std::uint32_t>(pending_.coedges.size());
  const std::uint32_t count = size - pending_.open_loop;
  if (count > 0 || keep_empty) {
    pending_.loops.push_back({pending_.open_loop, count});
    ++pending_.faces.back().face.loop_count;
  }
  pending_.open_loop = size;
}

void GeometryStore::set_mappings(const std::optional<UvMapping>& front,
                                 const std::optional<UvMapping>& back) {
  StoredFace& face = pending_.faces.back().face;
  // A second call for the same face reuses its slot, even to clear it; resolve_faces leaves out an
  // entry with neither side.
  if (face.mappings != kNoIndex) {
    pending_.mappings[face.mappings] = {front, back};
  } else if (front || back) {
    face.mappings = static_cast<std::uint32_t>(pending_.mappings.size());
    pending_.mappings.push_back({front, back});
  }
}

void GeometryStore::add_face(std::int64_t id, const RawFace& raw) {
  StoredFace& face = add_face(id);
  face.normal = raw.normal;
  if (raw.front_material) face.set_front_material(*raw.front_material);
  if (raw.back_material) face.set_back_material(*raw.back_material);
  face.set(StoredFace::kFrontTexture, raw.front_texture_flag);
  face.set(StoredFace::kBackTexture, raw.back_texture_flag);
  face.set(StoredFace::kDraw, raw.draw_flag);
  // Any direction other than +1 counts as reversed, so face_record gives it back as -1. Empty
  // loops are kept, so the loops come back in the same number and order.
  for (const auto& loop : raw.loops) {
    for (const CoEdge& use : loop) add_coedge(use.edge_id, use.direction != 1);
    close_loop(true);
  }
  set_mappings(raw.front_uv, raw.back_uv);
}

void GeometryStore::finish() {
  if (pending_.empty()) return;
  // Pending data moves to a local, so finished() holds from here on and a further call returns at
  // once.
  Pending pending;
  std::swap(pending, pending_);

  // Edges first: an edge that does not count takes the vertices it brought along.
  struct Ends {
    std::int64_t start, end;
    std::uint8_t bits;
  };
  std::vector<Ends> ends;
  std::vector<bool> ignored(pending.edges.size());
  {
    const auto order = by_id(pending.edges);
    const std::size_t count = last_of_each(pending.edges, order).size();
    if (count > kMaxEdges) throw std::length_error("too many edges in one definition");
    edges.reserve(count), edge_ids.reserve(count), ends.reserve(count);
    for (std::size_t k = 0; k < order.size();) {
      const std::int64_t id = pending.edges[order[k]].id;
      StoredEdge edge;
      Ends at{0, 0, 0};
      bool seen = false;
      // Merges the records of one id in the order added. A kFirstWins record counts only if none
      // came before it; one that counts replaces both ends, but leaves the flags alone when it has
      // none. So 1 to 2 with flags 3, then a plain 2 to 5 without flags, gives 2 to 5 with flags
      // 3.
      for (; k < order.size() && pending.edges[order[k]].id == id; ++k) {
        const PendingEdge& record = pending.edges[order[k]];
        if (seen && (record.bits & PendingEdge::kFirstWins)) {
          ignored[order[k]] = true;
          continue;
        }
        at = {record.start, record.end, record.bits};
        if (record.bits & PendingEdge::kFlags) edge.flags = record.flags;
        seen = true;
      }
      edges.push_back(edge);
      edge_ids.push_back(id);
      ends.push_back(at);
    }
  }

  {
    // Has to run before last_of_each: a position brought by an ignored edge may have been added
    // later and would then win over the one that counts.
    std::erase_if(pending.vertices, [&](const PendingVertex& v) {
      return v.brought_by != kNoIndex && ignored[v.brought_by];
    });
    const auto kept = last_of_each(pending.vertices, by_id(pending.vertices));
    if (kept.size() > kMaxVertices) throw std::length_error("too many vertices in one definition");
    positions.reserve(kept.size()), vertex_ids.reserve(kept.size());
    for (std::uint32_t k : kept) {
      positions.push_back(pending.vertices[k].position);
      vertex_ids.push_back(pending.vertices[k].id);
    }
    pending.vertices = {};
  }

  Absent absent_vertices(positions.size());
  // edges has its final size, so the slots noted here stay valid until assign(). An end the file
  // does not name keeps kNoIndex, unlike one named but never given, which gets an index from
  // positions.size() on.
  for (std::size_t e = 0; e < edges.size(); ++e) {
    auto resolve = [&](std::int64_t id, std::uint32_t* slot) {
      const std::uint32_t found = index_in(vertex_ids, id);
      *slot = found != kNoIndex ? found : absent_vertices.note(id, slot);
    };
    if (ends[e].bits & PendingEdge::kStart) resolve(ends[e].start, &edges[e].start);
    if (ends[e].bits & PendingEdge::kEnd) resolve(ends[e].end, &edges[e].end);
  }
  absent_vertex_ids = absent_vertices.assign(kMaxVertices);

  resolve_faces(pending);
  sealed_ = !positions.empty() || !edges.empty() || !faces.empty();
}

void GeometryStore::resolve_faces(Pending& pending) {
  const auto kept = last_of_each(pending.faces, by_id(pending.faces));
  std::size_t loop_total = 0, use_total = 0, mapped = 0;
  auto mapping_of = [&](const StoredFace& face) -> const FaceMappings* {
    if (face.mappings == kNoIndex) return nullptr;
    const FaceMappings& m = pending.mappings[face.mappings];
    return m.front || m.back ? &m : nullptr;
  };
  for (std::uint32_t k : kept) {
    const StoredFace& face = pending.faces[k].face;
    loop_total += face.loop_count;
    mapped += mapping_of(face) != nullptr;
    for (std::uint32_t l = face.first_loop; l < face.first_loop + face.loop_count; ++l) {
      use_total += pending.loops[l].count;
    }
  }
  // Loop starts and first_loop are 32-bit, so both totals have to stay below kNoIndex.
  if (use_total >= kNoIndex || loop_total >= kNoIndex) {
    throw std::length_error("too many loops in one definition");
  }
  faces.reserve(kept.size()), face_ids.reserve(kept.size());
  loop_starts.reserve(kept.empty() ? 0 : loop_total + 1);
  coedges.reserve(use_total);
  mappings.reserve(mapped);
  // Edge indices apart from the co-edges, which get them once the absent ones are numbered.
  std::vector<std::uint32_t> edge_of(use_total);
  Absent absent_edges(edges.size());
  // Say face 8 came first with loops of 4 and 3 co-edges, then face 3 with one of 5. Face 3 is
  // laid out first with first_loop 0, face 8 gets first_loop 1, and loop_starts ends up as 0, 5,
  // 9, 12.
  for (std::uint32_t k : kept) {
    const PendingFace& record = pending.faces[k];
    StoredFace face = record.face;
    face.first_loop = static_cast<std::uint32_t>(loop_starts.size());
    for (std::uint32_t l = 0; l < record.face.loop_count; ++l) {
      const PendingLoop& loop = pending.loops[record.face.first_loop + l];
      loop_starts.push_back(static_cast<std::uint32_t>(coedges.size()));
      for (std::uint32_t u = loop.first; u < loop.first + loop.count; ++u) {
        const PendingCoEdge& use = pending.coedges[u];
        // coedges.size() is the position the co-edge pushed below will take, so edge_of stays
        // parallel to coedges.
        std::uint32_t& edge = edge_of[coedges.size()];
        const std::uint32_t found = index_in(edge_ids, use.edge_id);
        edge = found != kNoIndex ? found : absent_edges.note(use.edge_id, &edge);
        coedges.push_back({use.reversed ? 1u : 0u});
      }
    }
    face.mappings = kNoIndex;
    // Asks record.face, whose index still refers to the pending mappings; the copy's was just
    // reset.
    if (const FaceMappings* m = mapping_of(record.face)) {
      face.mappings = static_cast<std::uint32_t>(mappings.size());
      mappings.push_back(*m);
    }
    faces.push_back(face);
    face_ids.push_back(record.id);
  }
  // Closes the last loop, since loop(l) reads loop_starts[l + 1]. With no faces loop_starts stays
  // empty and loop_count() gives 0.
  if (!kept.empty()) loop_starts.push_back(static_cast<std::uint32_t>(coedges.size()));
  absent_edge_ids = absent_edges.assign(kMaxEdges);
  // Only the reversed bit is set so far; edge 6 used in reverse becomes 6 << 1 | 1 = 13.
  for (std::size_t u = 0; u < coedges.size(); ++u) coedges[u].bits |= edge_of[u] << 1;
}

std::uint32_t GeometryStore::find_vertex(std::int64_t id) const { return index_in(vertex_ids, id); }
std::uint32_t GeometryStore::find_edge(std::int64_t id) const { return index_in(edge_ids, id); }
std::uint32_t GeometryStore::find_face(std::int64_t id) const { return index_in(face_ids, id); }

EdgeEnds GeometryStore::edge_ends(std::uint32_t e) const {
  EdgeEnds out;
  // vertex_id also covers absent vertices, so an end comes back with its file id even if that
  // vertex was never given.
  if (edges[e].start != kNoIndex) out.start = vertex_id(edges[e].start);
  if (edges[e].end != kNoIndex) out.end = vertex_id(edges[e].end);
  return out;
}

RawFace GeometryStore::face_record(std::uint32_t f) const {
  const StoredFace& face = faces[f];
  RawFace out;
  out.loops.reserve(face.loop_count);
  for (std::uint32_t l = face.first_loop; l < face.first_loop + face.loop_count; ++l) {
    std::vector<CoEdge>& uses = out.loops.emplace_back();
    uses.reserve(loop(l).size());
    for (const StoredCoEdge& use : loop(l)) {
      uses.push_back({edge_id(use.edge()), use.reversed() ? -1 : 1});
    }
  }
  out.normal = face.normal;
  out.front_material = face.front_material_id();
  out.back_material = face.back_material_id();
  if (face.mappings != kNoIndex) {
    out.front_uv = mappings[face.mappings].front;
    out.back_uv = mappings[face.mappings].back;
  }
  out.front_texture_flag = face.has(StoredFace::kFrontTexture);
  out.back_texture_flag = face.has(StoredFace::kBackTexture);
  out.draw_flag = face.has(StoredFace::kDraw);
  return out;
}

std::size_t GeometryStore::bytes() const {
  // Counts capacity, so spare room is included; sizeof does not evaluate v[0], so an empty array
  // is fine. Pending data, instances and the annotation arrays are not counted.
  auto held = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  return held(positions) + held(vertex_ids) + held(absent_vertex_ids) + held(edges) +
         held(edge_ids) + held(absent_edge_ids) + held(coedges) + held(loop_starts) +
         held(faces) + held(face_ids) + held(mappings);
}

}  // namespace quorvel
