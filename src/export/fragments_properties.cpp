#include "quorvel/export/fragments_properties.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// A dictionary value as JSON: numbers and booleans as themselves, lists as arrays, the rest
// (and numbers that JSON cannot hold, like infinity) as strings.
void append_value(std::string& out, const AttributeValue& value) {
  switch (value.kind) {
    case AttributeKind::Integer:
    case AttributeKind::Real: {
      char* end = nullptr;
      const double number = std::strtod(value.text.c_str(), &end);
      if (!value.text.empty() && end == value.text.c_str() + value.text.size() &&
          std::isfinite(number)) {
        char buffer[32];
        out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, number).ptr);
        return;
      }
      break;
    }
    case AttributeKind::Boolean:
      out += value.text == "0" || value.text.empty() ? "false" : "true";
      return;
    case AttributeKind::List:
      out += '[';
      for (std::size_t k = 0; k < value.elements.size(); ++k) {
        if (k != 0) out += ',';
        append_value(out, value.elements[k]);
      }
      out += ']';
      return;
    case AttributeKind::Empty:
    case AttributeKind::Text:
      break;
  }
  append_json_string(out, value.text);
}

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
  append_value(text, value);
  text += ',';
  append_json_string(text, value_type(value.kind));
  text += ']';
  return text;
}

std::string relation(const std::string& name, const std::vector<std::uint32_t>& ids) {
  std::string text = "[";
  append_json_string(text, name);
  for (const std::uint32_t id : ids) text += ',' + std::to_string(id);
  text += ']';
  return text;
}

std::string hex_color(const std::array<std::int32_t, 4>& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c[0] & 0xFF, c[1] & 0xFF, c[2] & 0xFF);
  return text;
}

class Linker {
 public:
  Linker(ItemTable& items, std::uint32_t first_free) : items_(items), next_(first_free) {}

  void element(std::size_t index, const InstancedNode& node) {
    const std::uint32_t id = items_.local_ids[index];
    auto& attributes = items_.attributes[index];
    if (!node.name.empty()) attributes.push_back(attribute("Name", node.name, "STRING"));
    if (node.definition_id && !node.definition_name.empty()) {
      attributes.push_back(attribute("Definition", node.definition_name, kLabel));
    }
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
      links_[type]["ObjectTypeOf"].push_back(id);
    }
    if (!node.dynamic_attributes.empty()) {
      defined_by.push_back(property_set(id, "dynamic_attributes", node.dynamic_attributes));
    }
    for (const auto& [name, entries] : node.attribute_dictionaries) {
      defined_by.push_back(property_set(id, name, entries));
    }
    if (!defined_by.empty()) links_[id]["IsDefinedBy"] = std::move(defined_by);
    if (!node.material.empty()) {
      const std::uint32_t material = material_item(node);
      links_[id]["HasAssociations"].push_back(material);
      links_[material]["AssociatedTo"].push_back(id);
    }
  }

  // Relations in local id order, each holder's in name order.
  void write_relations() {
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
    const std::uint32_t id = next_++;
    items_.add(id, category, guid, with_guid);
    return id;
  }

  std::uint32_t type_item(const InstancedNode& node) {
    auto [found, added] = types_.try_emplace(*node.definition_id, 0);
    if (!added) return found->second;
    found->second = add(kTypeCategory, node.definition_guid);
    items_.attributes.back().push_back(attribute("Name", node.definition_name, kLabel));
    return found->second;
  }

  std::uint32_t property_set(std::uint32_t element, const std::string& name,
                             const AttributeDictionary& entries) {
    const std::uint32_t set = add(kPropertySetCategory, "", false);
    items_.attributes.back().push_back(attribute("Name", name, kLabel));
    std::vector<std::uint32_t> properties;
    properties.reserve(entries.size());
    for (const auto& [key, value] : entries) {
      const std::uint32_t property = add(kPropertyCategory, "", false);
      items_.attributes.back().push_back(attribute("Name", key, kIdentifier));
      items_.attributes.back().push_back(nominal_value(value));
      properties.push_back(property);
    }
    links_[set]["DefinesOccurrence"].push_back(element);
    if (!properties.empty()) links_[set]["HasProperties"] = std::move(properties);
    return set;
  }

  std::uint32_t material_item(const InstancedNode& node) {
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
  std::uint32_t next_;
  std::map<std::int64_t, std::uint32_t> types_;
  std::map<std::string, std::uint32_t> materials_;
  std::map<std::uint32_t, std::map<std::string, std::vector<std::uint32_t>>> links_;
};

}  // namespace

void ItemTable::add(std::uint32_t local_id, std::string category, const std::string& guid,
                    bool with_guid) {
  local_ids.push_back(local_id);
  categories.push_back(std::move(category));
  attributes.emplace_back();
  if (!with_guid) return;
  std::string chosen = guid;
  if (chosen.empty() || used_guids.count(chosen)) {
    chosen = "quorvel-" + std::to_string(local_id - kFirstLocalId);
  }
  used_guids.insert(chosen);
  guids.push_back(std::move(chosen));
  guid_ids.push_back(local_id);
}

void add_properties(ItemTable& items, const std::vector<const InstancedNode*>& placed,
                    std::uint32_t first_free) {
  Linker linker(items, first_free);
  for (std::size_t i = 0; i < placed.size(); ++i) linker.element(i, *placed[i]);
  linker.write_relations();
}

}  // namespace quorvel
