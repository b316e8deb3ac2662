#pragma once
// Fills a geometry store from the records of one entity list of model.dat.
#include <vector>

#include "quorvel/raw/dictionary_pool.hpp"
#include "quorvel/raw/geometry_store.hpp"
#include "quorvel/modern/tlv.hpp"

namespace quorvel {

// Adds the vertices, edges, faces and instances found among records (at any depth of
// non-entity records) to builder; nothing is cleared first, and builder.finish() is the
// caller's once every list is in. The instances' dictionaries are held by the pool.
void collect_geometry(const TlvList& records, GeometryStore& builder, DictionaryPool& dictionaries);

}  // namespace quorvel
