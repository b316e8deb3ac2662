#pragma once
// Turns the entity lists of a finished legacy walk into geometry stores.
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "quorvel/raw/attributes.hpp"
#include "quorvel/raw/geometry_store.hpp"
#include "quorvel/legacy/archive.hpp"
#include "quorvel/raw/dictionary_pool.hpp"

namespace quorvel::legacy {

// Entity and loop values already turned into geometry during one parse. Real files list each
// object once; a crafted file could reference one large object from many places and so
// multiply the work and memory of the fill.
struct FillSeen {
  std::unordered_set<const LegacyObject*> values;
  DictionaryPool dictionaries;  // the instances', held once per parse
};

// Adds the entities of one list, in list order, to the builder (its finish() is the caller's);
// with seen, each entity and loop value is used once per parse.
void fill(GeometryStore& builder, const std::vector<ObjectRef>& entities, const SlotMap& slots,
          FillSeen* seen = nullptr);
// The dictionaries of an attribute container, by name; none when the slot holds no container.
AttributeDictionaries dictionaries_of(std::optional<std::uint64_t> container, const SlotMap& slots);
// Adds one edge and its two vertices; of several edges of one id the first stands.
void add_edge(GeometryStore& builder, std::uint64_t edge_id, const LegacyObject& edge,
              const SlotMap& slots);

}  // namespace quorvel::legacy
