#pragma once
// What a Fragments document says about its items besides their geometry: the attributes of the
// placed items, and items without geometry for definitions (types), attribute dictionaries
// (property sets and their properties) and materials, linked to the elements both ways with the
// relation names of Fragments' own IFC importer, so stock viewers show them.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "quorvel/export/json.hpp"
#include "quorvel/scene/instanced_scene.hpp"

namespace quorvel {

// Local ids start here: the library's item objects take 0 for "no id yet" and lose item 0.
inline constexpr std::uint32_t kFirstLocalId = 1;

// A document's items in item order; attribute and relation entries are JSON texts, an attribute
// [name, value, type] and a relation [name, local id, ...].
struct ItemTable {
  std::vector<std::uint32_t> local_ids;
  std::vector<std::string> categories;
  std::vector<std::string> guids;           // of the items that have one
  std::vector<std::uint32_t> guid_ids;      // their local ids
  std::vector<std::vector<std::string>> attributes;
  std::map<std::uint32_t, std::vector<std::string>> relations;  // by the holder's local id
  std::set<std::string> relation_names;
  std::unordered_set<std::string> used_guids;

  // Appends an item with no attributes; its GUID is `guid` unless empty or taken, else
  // "quorvel-" and the item's position (its local id less the first). Items that nobody looks up
  // by GUID (property sets and properties) go without.
  void add(std::uint32_t local_id, std::string category, const std::string& guid,
           bool with_guid = true);
};

// Gives the placed items (the table's first entries, one per node, in order) their attributes,
// then appends the items without geometry, numbered from first_free on, and every relation.
// Definitions' facts come from the scene.
void add_properties(ItemTable& items, const InstancedScene& scene,
                    const std::vector<const InstancedNode*>& placed, std::uint32_t first_free);

// A dictionary value as JSON: numbers and booleans as themselves, lists as arrays, the rest (and
// numbers JSON cannot hold, like infinity) as text.
JsonValue attribute_json(const AttributeValue& value);

}  // namespace quorvel
