#pragma once
// Turns the entity lists of a finished legacy walk into geometry stores.
#include <cstdint>
#include <vector>

#include "geometry/geometry_builder.hpp"
#include "legacy/archive.hpp"

namespace quorvel::legacy {

// Adds the entities of one list, in list order, to the builder.
void fill(GeometryBuilder& builder, const std::vector<ObjectRef>& entities, const SlotMap& slots);
// Adds one edge and its two vertices unless the edge is already there.
void add_edge(GeometryBuilder& builder, std::uint64_t edge_id, const V& edge, const SlotMap& slots);

}  // namespace quorvel::legacy
