#pragma once
// Fills a geometry store from the records of one entity list of model.dat.
#include <vector>

#include "geometry/geometry_builder.hpp"
#include "modern/tlv.hpp"

namespace quorvel {

// Adds the vertices, edges, faces and instances found among records (at any depth of
// non-entity records) to builder; nothing is cleared first.
void collect_geometry(const std::vector<TlvNode>& records, GeometryBuilder& builder);
// The same, taking each instance's child records out of records instead of copying them.
void collect_geometry(std::vector<TlvNode>&& records, GeometryBuilder& builder);

}  // namespace quorvel
