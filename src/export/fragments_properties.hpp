#pragma once
// What a Fragments document says about its items besides their geometry: the attributes of the
// placed items, and items without geometry for definitions (types), attribute dictionaries
// (property sets and their properties) and materials, linked to the elements both ways with the
// relation names of Fragments' own IFC importer, so stock viewers show them.
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quorvel/export/json.hpp"
#include "quorvel/scene/instanced_scene.hpp"

namespace quorvel {

// Local ids start here: the library's item objects take 0 for "no id yet" and lose item 0.
inline constexpr std::uint32_t kFirstLocalId = 1;

// Texts that repeat over thousands of items, each kept once and named by its number.
struct TextPool {
  std::deque<std::string> texts;  // in order of first use
  std::unordered_map<std::string_view, std::uint32_t> ids;

  std::uint32_t id(std::string&& text);
  std::uint32_t id(std::string_view text);
};

// A document's items in item order. Attribute texts are JSON [name, value, type]; a relation is
// the holder's local id and the JSON [name, local id, ...].
struct ItemTable {
  std::vector<std::uint32_t> local_ids;
  std::vector<std::uint32_t> categories;           // in category_texts, as found (maybe not UTF-8)
  std::vector<std::vector<std::uint32_t>> attributes;  // in attribute_texts
  std::vector<std::string> guids;                  // of the items that have one
  std::vector<std::uint32_t> guid_ids;             // their local ids
  std::vector<std::pair<std::uint32_t, std::string>> relations;  // by holder once complete
  std::set<std::string> relation_names;
  TextPool category_texts;
  TextPool attribute_texts;
  std::unordered_set<std::string> used_guids;

  // Appends an item with no attributes; its GUID is `guid` unless empty or taken, else
  // "quorvel-" and the item's position (its local id less the first). Items that nobody looks up
  // by GUID (property sets and properties) go without.
  void add(std::uint32_t local_id, std::string_view category, const std::string& guid,
           bool with_guid = true);
};

// Gives the placed items (the table's first entries, one per node, in order) their attributes,
// then appends the items without geometry, numbered from first_free on, and every relation.
// Definitions' facts come from the scene. Equal properties, and equal dictionaries of placements,
// are one item shared by all that hold them.
void add_properties(ItemTable& items, const InstancedScene& scene,
                    const std::vector<const InstancedNode*>& placed, std::uint32_t first_free);

// A dictionary value as JSON: numbers and booleans as themselves, lists as arrays, the rest (and
// numbers JSON cannot hold, like infinity) as text.
JsonValue attribute_json(const AttributeValue& value);

}  // namespace quorvel
