#include "quorvel/geometry/pinched_loops.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <numbers>
#include <optional>
#include <unordered_map>
#include <utility>

namespace quorvel {

namespace {

// Walks the loop keeping the path since the last cut; meeting a vertex already on the path
// closes the piece from its first visit, so every piece, and what is left, visits each id once.
// A piece winding against the loop is a hole touching it at that vertex: it stays in place,
// where the clipper treats the touching point like the two ends of a bridge.
std::vector<Polygon2d> simple_pieces(const Polygon2d& loop) {
  const bool counter_clockwise = signed_area(loop) > 0.0;
  std::vector<Polygon2d> pieces;
  Polygon2d path;
  std::vector<double> chain;  // chain[i]: shoelace terms of path[0..i], so pieces cost no copy
  std::unordered_map<std::int64_t, std::size_t> index_on_path;
  auto extend = [&](const EarPoint& p) {
    chain.push_back(path.empty() ? 0.0 : chain.back() + path.back().x * p.y - path.back().y * p.x);
    path.push_back(p);
  };
  for (const EarPoint& p : loop) {
    auto it = index_on_path.find(p.id);
    if (it == index_on_path.end()) {
      index_on_path.emplace(p.id, path.size());
      extend(p);
      continue;
    }
    const std::size_t k = it->second;
    const EarPoint& last = path.back();
    const double area = chain.back() - chain[k] + last.x * path[k].y - last.y * path[k].x;
    if (counter_clockwise ? area < 0.0 : area > 0.0) {
      extend(p);
      continue;
    }
    for (std::size_t i = k + 1; i < path.size(); ++i) {
      auto at = index_on_path.find(path[i].id);
      if (at != index_on_path.end() && at->second == i) index_on_path.erase(at);
    }
    pieces.emplace_back(path.begin() + static_cast<std::ptrdiff_t>(k), path.end());
    path.resize(k + 1);
    chain.resize(k + 1);
  }
  pieces.push_back(std::move(path));
  return pieces;
}

bool has_area(const Polygon2d& piece) {
  return piece.size() >= 3 && std::abs(signed_area(piece)) > 0.0;
}

struct Box {
  double min_x, min_y, max_x, max_y;
  bool holds(const Box& o) const {
    return min_x <= o.min_x && o.max_x <= max_x && min_y <= o.min_y && o.max_y <= max_y;
  }
};

Box box_of(const Polygon2d& loop) {
  Box b{loop[0].x, loop[0].y, loop[0].x, loop[0].y};
  for (const EarPoint& p : loop) {
    b.min_x = std::min(b.min_x, p.x), b.max_x = std::max(b.max_x, p.x);
    b.min_y = std::min(b.min_y, p.y), b.max_y = std::max(b.max_y, p.y);
  }
  return b;
}

// p lies on an edge of the loop, within rounding: the crossing test could say either.
bool on_loop(const EarPoint& p, const Polygon2d& loop) {
  for (std::size_t k = 0; k < loop.size(); ++k) {
    const EarPoint& a = loop[k];
    const EarPoint& b = loop[(k + 1) % loop.size()];
    const double abx = b.x - a.x, aby = b.y - a.y, apx = p.x - a.x, apy = p.y - a.y;
    const double len2 = abx * abx + aby * aby, dot = abx * apx + aby * apy;
    const double cross = abx * apy - aby * apx;
    if (dot >= 0.0 && dot <= len2 && cross * cross <= 1e-18 * len2 * len2) return true;
  }
  return false;
}

// Holes that lie in another hole: every vertex not shared with it and clear of its edges is
// inside, and there is one. One inside an odd number of holes is face again by the even-odd
// rule, an island.
std::vector<bool> islands(const std::vector<Polygon2d>& polygons) {
  std::vector<bool> island(polygons.size(), false);
  if (polygons.size() < 3) return island;  // one hole lies in no other
  std::vector<Box> boxes(polygons.size());
  std::vector<std::pair<double, std::size_t>> order;  // (left edge of the box, loop)
  for (std::size_t i = 1; i < polygons.size(); ++i) {
    if (polygons[i].size() < 3) continue;
    boxes[i] = box_of(polygons[i]);
    if (std::isnan(boxes[i].min_x) || std::isnan(boxes[i].max_x)) continue;
    order.emplace_back(boxes[i].min_x, i);
  }
  auto inside = [&](std::size_t i, std::size_t j) {  // loop i within loop j
    if (!boxes[j].holds(boxes[i])) return false;
    const Polygon2d& other = polygons[j];
    bool probed = false;
    for (const EarPoint& p : polygons[i]) {
      if (std::any_of(other.begin(), other.end(), [&](const EarPoint& q) { return q.id == p.id; }) ||
          on_loop(p, other)) {
        continue;
      }
      if (!point_in_polygon(p.x, p.y, other)) return false;
      probed = true;
    }
    return probed;
  };
  // Only boxes overlapping in x can hold one another: a sweep keeps the pairs few. Boxes that
  // merely touch could only hold a loop without width, which bounds nothing.
  std::sort(order.begin(), order.end());
  std::vector<std::size_t> open;
  for (const auto& entry : order) {
    const double left = entry.first;
    const std::size_t i = entry.second;
    std::erase_if(open, [&](std::size_t j) { return boxes[j].max_x <= left; });
    for (std::size_t j : open) {
      if (inside(i, j)) island[i] = !island[i];
      if (inside(j, i)) island[j] = !island[j];
    }
    open.push_back(i);
  }
  return island;
}

// Every loop edge directed with the face on its left (outer loop and islands counter-clockwise,
// holes clockwise); an edge walked out and back cancels, as it bounds no area.
std::vector<DirectedEdge> boundary_edges(const std::vector<Polygon2d>& polygons) {
  std::vector<DirectedEdge> edges;
  std::vector<bool> cancelled;
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>> unmatched;
  const std::vector<bool> island = islands(polygons);
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    Polygon2d loop = polygons[i];
    const double area = signed_area(loop);
    if (i == 0 || island[i] ? area < 0.0 : area > 0.0) std::reverse(loop.begin(), loop.end());
    for (std::size_t k = 0; k < loop.size(); ++k) {
      const EarPoint& a = loop[k];
      const EarPoint& b = loop[(k + 1) % loop.size()];
      if (a.id == b.id) continue;
      auto back = unmatched.find({b.id, a.id});
      if (back != unmatched.end() && !back->second.empty()) {
        cancelled[back->second.back()] = true;
        back->second.pop_back();
        continue;
      }
      unmatched[{a.id, b.id}].push_back(edges.size());
      edges.push_back({a, b});
      cancelled.push_back(false);
    }
  }
  std::vector<DirectedEdge> kept;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    if (!cancelled[e]) kept.push_back(edges[e]);
  }
  return kept;
}

// Clockwise turn from the direction back along the arriving edge to the leaving one, in
// (0, 2pi]; going straight back counts as a full turn.
double clockwise_turn(const EarPoint& back_to, const EarPoint& at, const EarPoint& to) {
  const double bx = back_to.x - at.x, by = back_to.y - at.y, tx = to.x - at.x, ty = to.y - at.y;
  const double counter = std::atan2(bx * ty - by * tx, bx * tx + by * ty);
  const double turn = -counter;
  return turn > 0.0 ? turn : turn + 2.0 * std::numbers::pi;
}

// Cycles of the boundary, each leaving a vertex by the first edge clockwise from the one it
// came in by: so it keeps to one region where several meet at a vertex.
std::vector<Polygon2d> boundary_cycles(const std::vector<DirectedEdge>& edges) {
  std::unordered_map<std::int64_t, std::vector<std::size_t>> leaving;
  for (std::size_t e = 0; e < edges.size(); ++e) leaving[edges[e].from.id].push_back(e);
  std::vector<bool> used(edges.size(), false);
  std::vector<Polygon2d> cycles;
  for (std::size_t first = 0; first < edges.size(); ++first) {
    if (used[first]) continue;
    Polygon2d& cycle = cycles.emplace_back();
    for (std::size_t e = first; !used[e];) {
      used[e] = true;
      cycle.push_back(edges[e].from);
      std::optional<std::size_t> best;
      double best_turn = 0.0;
      for (std::size_t n : leaving[edges[e].to.id]) {
        if (used[n] && n != first) continue;
        const double turn = clockwise_turn(edges[e].from, edges[e].to, edges[n].to);
        if (!best || turn < best_turn) best = n, best_turn = turn;
      }
      if (!best) break;
      e = *best;
    }
  }
  return cycles;
}

// The smallest boundary holding a hole vertex that the boundary does not share; with a single
// boundary, that one (as an unsplit face would have it).
std::optional<std::size_t> owner_of(const Polygon2d& hole, const std::vector<Polygon2d>& outers) {
  if (outers.size() == 1) return 0;
  std::optional<std::size_t> best;
  double best_area = 0.0;
  for (std::size_t o = 0; o < outers.size(); ++o) {
    const Polygon2d& outer = outers[o];
    auto on_outer = [&](const EarPoint& p) {
      return std::any_of(outer.begin(), outer.end(), [&](const EarPoint& q) { return q.id == p.id; });
    };
    auto probe = std::find_if(hole.begin(), hole.end(), [&](const EarPoint& p) { return !on_outer(p); });
    if (probe == hole.end() || !point_in_polygon(probe->x, probe->y, outer)) continue;
    const double area = std::abs(signed_area(outer));
    if (!best || area < best_area) best = o, best_area = area;
  }
  return best;
}

}  // namespace

bool has_pinched_loop(const std::vector<Polygon2d>& polygons) {
  std::vector<std::int64_t> ids;
  for (const Polygon2d& loop : polygons) {
    for (const EarPoint& p : loop) ids.push_back(p.id);
  }
  std::sort(ids.begin(), ids.end());
  return std::adjacent_find(ids.begin(), ids.end()) != ids.end();
}

std::vector<std::vector<Polygon2d>> split_pinched_loops(const std::vector<Polygon2d>& polygons) {
  return split_boundary(boundary_edges(polygons));
}

std::vector<std::vector<Polygon2d>> split_boundary(const std::vector<DirectedEdge>& edges) {
  std::vector<Polygon2d> outers, holes;
  for (const Polygon2d& cycle : boundary_cycles(edges)) {
    for (Polygon2d& piece : simple_pieces(cycle)) {
      if (!has_area(piece)) continue;
      (signed_area(piece) > 0.0 ? outers : holes).push_back(std::move(piece));
    }
  }
  std::vector<std::optional<std::size_t>> owners;
  for (const Polygon2d& hole : holes) owners.push_back(owner_of(hole, outers));
  std::vector<std::vector<Polygon2d>> parts;
  for (Polygon2d& outer : outers) parts.push_back({std::move(outer)});
  for (std::size_t h = 0; h < holes.size(); ++h) {
    if (owners[h]) parts[*owners[h]].push_back(std::move(holes[h]));
  }
  return parts;
}

}  // namespace quorvel
