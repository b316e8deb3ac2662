#pragma once
// What a Fragments document says about its items besides their geometry: the attributes of the
// placed items, and items without geometry for definitions (types), attribute dictionaries
// (property sets and their properties) and materials, linked to the elements both ways with the
// relation names of Fragments' own IFC importer, so stock viewers show them.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvel/export/ifc_guid.hpp"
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

// A document's items in item order, in flat arrays: a large model has millions of items.
// Attribute texts are JSON [name, value, type]; a relation is its holder's local id, its name and
// the local ids it names.
struct ItemTable {
  struct Run {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
  };
  struct Relation {
    std::uint32_t holder = 0;
    const char* name = "";
    Run ids;  // in relation_ids
  };

  std::vector<std::uint32_t> local_ids;
  std::vector<std::uint32_t> categories;  // in category_texts, as found (maybe not UTF-8)
  std::vector<Run> attributes;            // per item, in attribute_list
  std::vector<std::uint32_t> attribute_list;  // in attribute_texts
  // GUIDs of the items that have one: views of the scene's texts or of generated_guids.
  std::vector<std::string_view> guids;
  std::vector<std::uint32_t> guid_ids;  // their local ids
  std::vector<Relation> relations;      // by holder once complete
  std::vector<std::uint32_t> relation_ids;
  std::set<std::string> relation_names;
  TextPool category_texts;
  TextPool attribute_texts;
  // GUIDs the table made itself, for items whose own is empty or taken.
  std::deque<std::array<char, 22>> made_guids;
  Guid128 model{};  // the model's identity, where derived GUIDs start
  // Positions in guids, by hash with open addressing: a set of a million views in 8 MB, not 50.
  std::vector<std::uint32_t> guid_slots;

  // Room for about that many items, so that the tables grow without copies: a million-item table
  // copied on growth leaves behind as much memory as it holds.
  void reserve(std::size_t count);
  // Appends an item with no attributes; its GUID is `guid` unless empty or taken, else one derived
  // from it and the local id. Items that nobody looks up by GUID (property sets and properties)
  // go without. `guid` must outlive the table.
  void add(std::uint32_t local_id, std::string_view category, std::string_view guid,
           bool with_guid = true);
  // A 22-character GUID kept as long as the table.
  std::string_view keep(const std::string& guid);
  // Appends a text to an item's attributes.
  void attribute(std::size_t item, std::uint32_t text);
  void relate(std::uint32_t holder, const char* name, const std::vector<std::uint32_t>& ids);
  // The relation as JSON: ["name", id, ...].
  std::string relation_text(const Relation& relation) const;

 private:
  // The slot holding guid, else the free slot where it belongs.
  std::uint32_t& guid_slot(std::string_view guid);
};

// What an item stands for in the model's tree.
enum class ItemRole : std::uint8_t {
  Project,        // the model itself, the root
  LooseGeometry,  // the model's own faces and edges, outside any group or component
  Element,        // a placed group, component or image
  Container,      // an element whose definition is classified as a spatial element
};

// What an item's properties need of its node: taken while the nodes are walked, so that they can
// go before the properties are made.
struct PlacedItem {
  std::string_view name;
  std::string_view file_guid;  // the file's own text, kept as the Tag
  std::uint32_t definition = kNoIndex;  // indices as the node's
  std::uint32_t layer = kNoIndex;
  std::uint32_t material = kNoIndex;
  std::uint32_t parent = kNoIndex;     // the item that holds it (an index into the table)
  std::uint32_t container = kNoIndex;  // the spatial container it is in, the project where none
  ItemRole role = ItemRole::Element;
  bool name_generated = false;
  bool hidden = false;
  std::shared_ptr<const InstanceDictionaries> dictionaries;

  PlacedItem() = default;
  PlacedItem(const InstancedNode& node, std::uint32_t parent_item, std::uint32_t container_item, ItemRole item_role)
      : name(node.name), file_guid(node.guid), definition(node.definition), layer(node.layer),
        material(node.material), parent(parent_item), container(container_item), role(item_role),
        name_generated(node.name_generated), hidden(node.hidden), dictionaries(node.dictionaries) {}
};

// Gives the placed items (the table's first entries, the project first, then the elements in tree
// order) their attributes, then appends the items without geometry, numbered from first_free
// on, and every relation. Definitions' facts come from the scene. Equal properties, and equal
// dictionaries of placements, are one item shared by all that hold them.
void add_properties(ItemTable& items, const InstancedScene& scene, const std::vector<PlacedItem>& placed,
                    std::uint32_t first_free);

// The model's display unit as the IFC schema names it ("INCH", "MILLIMETRE"), or its own text.
std::string display_unit_name(const std::string& units);

// The class a classifier gave the definition under the first schema it names ("IfcDoor"), empty
// when none.
std::string_view definition_class(const DefinitionFacts& facts);
// The category of a placement of that class: the IFC class in capitals, or
// IFCBUILDINGELEMENTPROXY for a class of no IFC schema or none.
std::string element_category(std::string_view classification);
// Whether elements of that category hold others as a spatial structure does (site, building,
// storey, space).
bool spatial_category(std::string_view category);

// The layer of that index, empty when it has none.
std::string_view layer_name(const InstancedScene& scene, std::uint32_t layer);

// A dictionary value as JSON: numbers and booleans as themselves, lists as arrays, the rest (and
// numbers JSON cannot hold, like infinity) as text.
JsonValue attribute_json(const AttributeValue& value);

}  // namespace quorvel
