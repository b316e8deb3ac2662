/*
 * Adds names, types, property sets and materials to the item table of a Fragments export. Linker
 * first fills in the attributes of each placed element, then appends new items for its definition,
 * its dictionaries and its material, sharing one item per definition id and one per material name.
 * Links between items gather in links_, mostly in both directions, and become relation texts once
 * all elements are done. Row i of the table must already belong to placed[i] when add_properties()
 * starts.
 */
#include "quorvel/export/fragments_properties.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "quorvel/base/text.hpp"
#include "quorvel/export/json.hpp"

namespace quorvel {

namespace {

// Categories and value types as Fragments' IFC importer writes them.
constexpr const char* kTypeCategory = "IFCTYPEOBJECT";
constexpr const char* kPropertySetCategory = "IFCPROPERTYSET";
constexpr const char* kPropertyCategory = "IFCPROPERTYSINGLEVALUE";
constexpr const char* kMaterialCategory = "IFCMATERIAL";
constexpr const char* kLabel = "IFCLABEL";
constexpr const char* kText = "IFCTEXT";
constexpr const char* kIdentifier = "IFCIDENTIFIER";

// Hundreds of thousands of these per large model: built directly, not through a document.
std::string attribute(const char* name, const std::string& value, const char* type) {
  std::string text = "[";
  append_json_string(text, name);
  text += ',';
  append_json_string(text, value);
  text += ',';
  append_json_string(text, type);
  text += ']';
  return text;
}

// Names the type by kind alone; empty and text values share the text label.
const char* value_type(AttributeKind kind) {
  switch (kind) {
    case AttributeKind::Integer: return "IFCINTEGER";
    case AttributeKind::Real: return "IFCREAL";
    case AttributeKind::Boolean: return "IFCBOOLEAN";
    case AttributeKind::List: return "LIST";
    case AttributeKind::Empty:
    case AttributeKind::Text: break;
  }
  return kText;
}

std::string nominal_value(const AttributeValue& value) {
  std::string text = "[\"NominalValue\",";
  text += to_json_string(attribute_json(value));
  text += ',';
  append_json_string(text, value_type(value.kind));
  text += ']';
  return text;
}

// The ids follow the name in the same flat array, as in ["IsDefinedBy",12,15].
std::string relation(const std::string& name, const std::vector<std::uint32_t>& ids) {
  std::string text = "[";
  append_json_string(text, name);
  for (const std::uint32_t id : ids) text += ',' + std::to_string(id);
  text += ']';
  return text;
}

std::string hex_color(const std::array<std::int32_t, 4>& c) {
  // Exactly fits '#', six digits and the terminator: the masks keep each channel to two digits.
  // {255, 128, 0, 255} gives "#ff8000"; the fourth component is dropped.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c[0] & 0xFF, c[1] & 0xFF, c[2] & 0xFF);
  return text;
}

class Linker {
 public:
  Linker(ItemTable& items, const InstancedScene& scene, std::uint32_t first_free)
      : items_(items), scene_(scene), next_(first_free) {}

  void element(std::size_t index, const InstancedNode& node) {
    const std::uint32_t id = items_.local_ids[index];
    // This reference is for use before the first type_item(), property_set() or material_item()
    // call: those append to items_.attributes, which may move its rows. Keep new attributes of the
    // element above that point.
    auto& attributes = items_.attributes[index];
    if (!node.name.empty()) attributes.push_back(attribute("Name", node.name, "STRING"));
    if (node.definition_id && !node.definition_name.empty()) {
      attributes.push_back(attribute("Definition", node.definition_name, kLabel));
    }
    const DefinitionFacts* facts = definition_facts(node);
    if (facts && !facts->description.empty()) {
      attributes.push_back(attribute("Description", facts->description, kText));
    }
    if (facts) classification(*facts, attributes);
    if (!node.layer.empty()) attributes.push_back(attribute("Layer", node.layer, kLabel));
    if (!node.material.empty()) {
      attributes.push_back(attribute("Material", node.material, kLabel));
      if (node.material_color) {
        attributes.push_back(attribute("MaterialColor", hex_color(*node.material_color), kLabel));
      }
    }

    std::vector<std::uint32_t> defined_by;
    if (node.definition_id) {
      const std::uint32_t type = type_item(node);
      defined_by.push_back(type);
      // The type lists each element placed from it, while the element names the type in its own
      // IsDefinedBy below.
      links_[type]["ObjectTypeOf"].push_back(id);
    }
    if (!node.dynamic_attributes.empty()) {
      defined_by.push_back(property_set(id, "dynamic_attributes", node.dynamic_attributes));
    }
    // Every element gets its own property sets, even when another element carries equal
    // dictionaries.
    for (const auto& [name, entries] : node.attribute_dictionaries) {
      defined_by.push_back(property_set(id, name, entries));
    }
    // Assigned once per element, after all its sets exist; an element with neither definition nor
    // dictionaries gets no such relation.
    if (!defined_by.empty()) links_[id]["IsDefinedBy"] = std::move(defined_by);
    if (!node.material.empty()) {
      const std::uint32_t material = material_item(node);
      links_[id]["HasAssociations"].push_back(material);
      links_[material]["AssociatedTo"].push_back(id);
    }
  }

  // Relations in local id order, each holder's in name order.
  void write_relations() {
    // Run this once, after the last element(): a second run would append the same texts again.
    // Names go into relation_names as they are used.
    for (const auto& [holder, named] : links_) {
      auto& texts = items_.relations[holder];
      for (const auto& [name, ids] : named) {
        texts.push_back(relation(name, ids));
        items_.relation_names.insert(name);
      }
    }
  }

 private:
  std::uint32_t add(const char* category, const std::string& guid, bool with_guid = true) {
    // Ids are handed out in sequence from first_free. After the call, items_.attributes.back() is
    // the new item's row, but just until the next add().
    const std::uint32_t id = next_++;
    items_.add(id, category, guid, with_guid);
    return id;
  }

  const DefinitionFacts* definition_facts(const InstancedNode& node) const {
    if (!node.definition_id) return nullptr;
    // A definition id missing from the scene's table gives null; callers then leave out the
    // description, classification and type property sets.
    const auto found = scene_.definitions.find(*node.definition_id);
    return found != scene_.definitions.end() ? &found->second : nullptr;
  }

  // The class a classifier plug-in gave the definition, under the first schema it names.
  static void classification(const DefinitionFacts& facts, std::vector<std::string>& attributes) {
    const auto found = facts.attribute_dictionaries.find("AppliedSchemaTypes");
    if (found == facts.attribute_dictionaries.end()) return;
    // Takes the first entry with a non-empty type, in the dictionary's order, and writes it as a
    // pair: the class, then the schema it belongs to.
    for (const auto& [schema, type] : found->second) {
      if (type.text.empty()) continue;
      attributes.push_back(attribute("Classification", type.text, kLabel));
      attributes.push_back(attribute("ClassificationSystem", schema, kLabel));
      return;
    }
  }

  std::uint32_t type_item(const InstancedNode& node) {
    // The 0 is a placeholder until the item has its id. Later nodes of the same definition return
    // early, so the type's name and guid come from the first node met.
    auto [found, added] = types_.try_emplace(*node.definition_id, 0);
    if (!added) return found->second;
    const std::uint32_t type = add(kTypeCategory, node.definition_guid);
    found->second = type;
    // Last used before the property sets are created below, since each of them appends rows and
    // may move this one.
    auto& attributes = items_.attributes.back();
    attributes.push_back(attribute("Name", node.definition_name, kLabel));
    const DefinitionFacts* facts = definition_facts(node);
    if (!facts) return type;
    if (!facts->description.empty()) {
      attributes.push_back(attribute("Description", facts->description, kText));
    }
    classification(*facts, attributes);
    std::vector<std::uint32_t> sets;
    for (const auto& [name, entries] : facts->attribute_dictionaries) {
      sets.push_back(property_set(name, entries));
    }
    if (!sets.empty()) links_[type]["HasPropertySets"] = std::move(sets);
    return type;
  }

  std::uint32_t property_set(std::uint32_t element, const std::string& name,
                             const AttributeDictionary& entries) {
    // For a set attached to an element, this adds the link back. Sets of a type use the other
    // overload and are reached through HasPropertySets alone.
    const std::uint32_t set = property_set(name, entries);
    links_[set]["DefinesOccurrence"].push_back(element);
    return set;
  }

  std::uint32_t property_set(const std::string& name, const AttributeDictionary& entries) {
    const std::uint32_t set = add(kPropertySetCategory, "", false);
    // The set's name has to be written before the loop, where back() becomes the row of each new
    // property.
    items_.attributes.back().push_back(attribute("Name", name, kLabel));
    std::vector<std::uint32_t> properties;
    properties.reserve(entries.size());
    for (const auto& [key, value] : entries) {
      const std::uint32_t property = add(kPropertyCategory, "", false);
      items_.attributes.back().push_back(attribute("Name", key, kIdentifier));
      items_.attributes.back().push_back(nominal_value(value));
      properties.push_back(property);
    }
    // An empty dictionary still yields a named set, without this relation.
    if (!properties.empty()) links_[set]["HasProperties"] = std::move(properties);
    return set;
  }

  std::uint32_t material_item(const InstancedNode& node) {
    // Keyed by name alone, so nodes with the same material name share one item, and the color is
    // that of the first such node.
    auto [found, added] = materials_.try_emplace(node.material, 0);
    if (!added) return found->second;
    found->second = add(kMaterialCategory, "");
    items_.attributes.back().push_back(attribute("Name", node.material, kLabel));
    if (node.material_color) {
      items_.attributes.back().push_back(attribute("Color", hex_color(*node.material_color), kLabel));
    }
    return found->second;
  }

  ItemTable& items_;
  const InstancedScene& scene_;
  std::uint32_t next_;
  std::map<std::int64_t, std::uint32_t> types_;
  std::map<std::string, std::uint32_t> materials_;
  // Holder id to relation name to target ids. Ordered maps make the output order independent of
  // the order in which links were added.
  std::map<std::uint32_t, std::map<std::string, std::vector<std::uint32_t>>> links_;
};

}  // namespace

// Converts the stored text to the JSON type its kind asks for, and falls back to the text itself
// when it does not parse.
JsonValue attribute_json(const AttributeValue& value) {
  switch (value.kind) {
    case AttributeKind::Integer: {
      std::int64_t number = 0;
      const char* end = value.text.data() + value.text.size();
      const auto [at, error] = std::from_chars(value.text.data(), end, number);
      // The whole text has to be a number in range: "12" becomes 12, while "12a" or a value beyond
      // 64 bits stays a string.
      if (error == std::errc() && at == end && !value.text.empty()) return number;
      break;
    }
    case AttributeKind::Real: {
      double number = 0.0;
      const char* end = value.text.data() + value.text.size();
      const auto [at, error] = std::from_chars(value.text.data(), end, number);
      // from_chars also accepts "inf" and "nan", which JSON numbers cannot express, so those stay
      // text.
      if (error == std::errc() && at == end && !value.text.empty() && std::isfinite(number)) {
        return number;
      }
      break;
    }
    case AttributeKind::Boolean:
      return !(value.text.empty() || value.text == "0" || value.text == "false");
    case AttributeKind::List: {
      JsonValue list = JsonValue::array();
      // Recurses, so nested lists keep their structure and order.
      for (const AttributeValue& element : value.elements) list.push(attribute_json(element));
      return list;
    }
    case AttributeKind::Empty:
    case AttributeKind::Text:
      break;
  }
  return value.text;
}

void ItemTable::add(std::uint32_t local_id, std::string category, const std::string& guid,
                    bool with_guid) {
  // These three arrays grow together, one row per item. guids and guid_ids form a second pair that
  // grows just for items with a guid, so their positions do not match the item rows.
  local_ids.push_back(local_id);
  categories.push_back(std::move(category));
  attributes.emplace_back();
  if (!with_guid) return;
  std::string chosen = guid;
  // The first item with a guid keeps it; an empty or repeated one is replaced by a name built from
  // the local id. The item five after kFirstLocalId gets "quorvel-5".
  if (chosen.empty() || used_guids.count(chosen)) {
    chosen = "quorvel-" + std::to_string(local_id - kFirstLocalId);
  }
  used_guids.insert(chosen);
  guids.push_back(std::move(chosen));
  guid_ids.push_back(local_id);
}

// Precondition: first_free and the ids after it are not yet in use, because Linker counts upward
// from there without checking.
void add_properties(ItemTable& items, const InstancedScene& scene,
                    const std::vector<const InstancedNode*>& placed, std::uint32_t first_free) {
  Linker linker(items, scene, first_free);
  for (std::size_t i = 0; i < placed.size(); ++i) linker.element(i, *placed[i]);
  linker.write_relations();
}

}  // namespace quorvel
