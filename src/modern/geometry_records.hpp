#pragma once
// Fills a geometry store from the records of one entity list of model.dat.
#include <vector>

#include "quorvel/raw/geometry_store.hpp"
#include "quorvel/modern/tlv.hpp"

namespace quorvel {

// Adds the vertices, edges, faces and instances found among records (at any depth of
// non-entity records) to builder; nothing is cleared first, and builder.finish() is the
// caller's once every list is in.
void collect_geometry(const TlvList& records, GeometryStore& builder);

}  // namespace quorvel
