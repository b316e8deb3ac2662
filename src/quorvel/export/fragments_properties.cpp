/*
 * Fills in everything but the geometry of a Fragments document: attributes for the placed items,
 * extra items for types, property sets, properties, materials and units, and the relations between
 * them. The work runs in three steps that must keep their order: index the tree, describe each
 * placed item, then write the relations of the shared items once their occurrences are complete.
 * Shared items are made the first time a placed item needs them and found again through lookup
 * tables. Texts are pooled, so that equal texts have equal numbers and the numbers can stand in
 * for the texts when properties and sets are compared. The item table underneath keeps flat arrays
 * addressed by runs, and a hash index over the GUIDs that keeps a taken GUID from being given out
 * again.
 */
#include "quorvel/export/fragments_properties.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <utility>

#include "quorvel/base/text.hpp"
#include "quorvel/export/ifc_guid.hpp"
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
std::string attribute(const char* name, std::string_view value, const char* type) {
  // Equal name, value and type give the same text byte for byte, which is what lets the text pool
  // store it once.
  std::string text = "[";
  append_json_string(text, name);
  text += ',';
  append_json_string(text, value);
  text += ',';
  append_json_string(text, type);
  text += ']';
  return text;
}

// There is no default case: Text, Empty and a kind not listed here all end at IFCTEXT.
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

// The value keeps its JSON type, so an Integer holding 12 gives ["NominalValue",12,"IFCINTEGER"],
// with no quotes around the number.
std::string nominal_value(const AttributeValue& value) {
  std::string text = "[\"NominalValue\",";
  text += to_json_string(attribute_json(value));
  text += ',';
  append_json_string(text, value_type(value.kind));
  text += ']';
  return text;
}

// Eight bytes hold the hash sign, six digits and the terminator. The masks keep each channel to
// two digits, without which a larger value would be cut off at the end of the buffer. The fourth
// channel is ignored: 255, 128, 0 gives #ff8000.
std::string hex_color(const std::array<std::int32_t, 4>& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c[0] & 0xFF, c[1] & 0xFF, c[2] & 0xFF);
  return text;
}

// A display unit as the IFC schema names it: a metre (maybe prefixed) when it has no factor,
// unknown when the name is the file's own text.
struct DisplayUnit {
  std::string name;
  const char* prefix = nullptr;
  const char* factor = nullptr;  // in metres, as JSON
  bool known = true;
};

// Matches without regard to ASCII case, so "Inches" and "inches" both give INCH with 0.0254, and
// "mm" gives METRE with the prefix MILLI. A text that matches nothing comes back under its own
// spelling, not the lowered one, with known set to false.
DisplayUnit display_unit(const std::string& units) {
  std::string key;
  // tolower is undefined for negative values other than EOF, so a byte above 127 must go through
  // unsigned char first.
  for (const char c : units) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // Files name them in the singular or the plural, British or American.
  auto is = [&](std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return key == name; });
  };
  if (is({"inch", "inches", "in"})) return {"INCH", nullptr, "0.0254"};
  if (is({"foot", "feet", "ft"})) return {"FOOT", nullptr, "0.3048"};
  if (is({"yard", "yards", "yd"})) return {"YARD", nullptr, "0.9144"};
  if (is({"millimeter", "millimeters", "millimetre", "millimetres", "mm"})) return {"METRE", "MILLI"};
  if (is({"centimeter", "centimeters", "centimetre", "centimetres", "cm"})) return {"METRE", "CENTI"};
  if (is({"meter", "meters", "metre", "metres", "m"})) return {"METRE"};
  return {valid_utf8(units), nullptr, nullptr, false};
}

// Holds the state of one pass over the placed items. Call tree first, then element once for each
// placed item, then finish once: element reads the runs that tree builds, and finish writes out
// the occurrences that element collects.
class Linker {
 public:
  Linker(ItemTable& items, const InstancedScene& scene, std::uint32_t first_free)
      : items_(items), scene_(scene), next_(first_free) {}

  // Children and contents of each item, as runs over flat lists: millions of elements.
  void tree(const std::vector<PlacedItem>& placed) {
    runs(placed, [](const PlacedItem& p) { return p.parent; }, children_first_, children_);
    runs(placed, [](const PlacedItem& p) { return p.container; }, contents_first_, contents_);
  }

  // `index` is the item's position both in the placed items and in the table, so the two must be
  // in the same order. Items appended along the way go behind the placed ones and leave these
  // positions valid.
  void element(std::size_t index, const PlacedItem& node) {
    const std::uint32_t id = items_.local_ids[index];
    auto add_attribute = [&](const char* name, std::string_view value, const char* type) {
      items_.attribute(index, text(attribute(name, value, type)));
    };
    // Collects in order the type, the placement's own sets and the type's sets, and is written as
    // a single IsDefinedBy relation below.
    std::vector<std::uint32_t> defined_by;
    if (node.role == ItemRole::Project) {
      project(index, defined_by);
    } else if (node.role == ItemRole::LooseGeometry) {
      add_attribute("Name", "Loose geometry", "STRING");
    }
    // The bounds check also covers nodes with no definition, whose index is past the end; facts is
    // then null.
    const DefinitionFacts* facts =
        node.definition < scene_.definitions.size() ? &scene_.definitions[node.definition] : nullptr;
    if (node.role == ItemRole::Element || node.role == ItemRole::Container) {
      // A group without a name of its own shows its definition's.
      std::string_view name = node.name;
      // A generated name stays when the definition has no name either.
      if (node.name_generated && facts && !facts->name.empty()) name = facts->name;
      if (!name.empty()) add_attribute("Name", name, "STRING");
      if (facts) {
        if (!facts->name.empty()) add_attribute("Definition", facts->name, kLabel);
        describe(*facts, index);
      }
      if (!node.file_guid.empty()) add_attribute("Tag", node.file_guid, kIdentifier);
    }
    const std::string_view layer = layer_name(scene_, node.layer);
    if (!layer.empty()) add_attribute("Layer", layer, kLabel);
    // What the author hid is kept but not drawn: the item says why it shows nothing.
    if (node.hidden) items_.attribute(index, text(std::string(R"(["Hidden",true,"IFCBOOLEAN"])")));
    const PlacementMaterial* material =
        node.material < scene_.placement_materials.size() ? &scene_.placement_materials[node.material] : nullptr;
    // Material items are keyed by name, so one without a name is treated as no material, and its
    // colour is left out too.
    if (material && material->name.empty()) material = nullptr;
    if (material) {
      add_attribute("Material", material->name, kLabel);
      if (material->color) add_attribute("MaterialColor", hex_color(*material->color), kLabel);
    }

    const Holder* type = nullptr;
    // The link is recorded on both sides: the type's id goes to this element now, and this
    // element's id waits in the type until finish writes ObjectTypeOf.
    if (facts && node.role != ItemRole::Project) {
      Holder& found = type_item(node.definition);
      defined_by.push_back(found.id);
      found.occurrences.push_back(id);
      type = &found;
    }
    if (node.dictionaries) {
      if (!node.dictionaries->dynamic_attributes.empty()) {
        defined_by.push_back(occurrence_set(id, "dynamic_attributes", node.dictionaries->dynamic_attributes));
      }
      // Each dictionary becomes a set of its own, named after the dictionary.
      for (const auto& [name, entries] : node.dictionaries->others) defined_by.push_back(occurrence_set(id, name, entries));
    }
    // The definition's sets too, the very items its type holds: stock panels follow one relation.
    if (type) defined_by.insert(defined_by.end(), type->parts.begin(), type->parts.end());
    if (material) {
      Holder& material_holder = material_item(*material);
      // The material's side, AssociatedTo, is written by finish, when all its occurrences are
      // known.
      relate(id, "HasAssociations", {material_holder.id});
      material_holder.occurrences.push_back(id);
    }
    if (!defined_by.empty()) relate(id, "IsDefinedBy", defined_by);
    // Parent and container are positions in the table and have to be turned into local ids. The
    // root has no parent and gets no Decomposes.
    if (node.parent != kNoIndex) relate(id, "Decomposes", {items_.local_ids[node.parent]});
    if (node.container != kNoIndex) relate(id, "ContainedInStructure", {items_.local_ids[node.container]});
    relate_run(id, "IsDecomposedBy", index, children_first_, children_);
    relate_run(id, "ContainsElements", index, contents_first_, contents_);
  }

  // Definitions that say something of themselves but are placed nowhere still reach the file,
  // as types of nothing; then the relations of the shared items, all of them by holder.
  void finish() {
    // Has to come before the loops below, since it can still add types and property sets that they
    // write out. A definition already placed is simply found again, and one that is neither placed
    // nor described gets no item.
    for (std::size_t k = 0; k < scene_.definitions.size(); ++k) {
      const DefinitionFacts& facts = scene_.definitions[k];
      if (!facts.description.empty() || !facts.attribute_dictionaries.empty()) type_item(static_cast<std::uint32_t>(k));
    }
    for (const auto& [definition, type] : types_) {
      if (!type.parts.empty()) relate(type.id, "HasPropertySets", type.parts);
      if (!type.occurrences.empty()) relate(type.id, "ObjectTypeOf", type.occurrences);
    }
    // These sets belong to types, which name them through HasPropertySets, so they have no
    // occurrences of their own to write.
    for (const Holder& set : type_sets_) {
      if (!set.parts.empty()) relate(set.id, "HasProperties", set.parts);
    }
    // A set is created only while an element is being recorded in it, so its occurrences are never
    // empty here; its properties can be, when the dictionary has no entries.
    for (const Holder& set : sets_) {
      relate(set.id, "DefinesOccurrence", set.occurrences);
      if (!set.parts.empty()) relate(set.id, "HasProperties", set.parts);
    }
    for (const auto& [name, material] : materials_) relate(material.id, "AssociatedTo", material.occurrences);
    // Relations of one holder were appended at different times, and sorting brings them together.
    // The stable sort keeps their order within a holder. A relation added after this would break
    // the order by holder.
    std::stable_sort(items_.relations.begin(), items_.relations.end(),
                     [](const auto& a, const auto& b) { return a.holder < b.holder; });
  }

 private:
  // An item that others point at: its parts (property sets, properties) and its occurrences.
  struct Holder {
    std::uint32_t id = 0;
    std::vector<std::uint32_t> parts;
    std::vector<std::uint32_t> occurrences;
  };

  template <typename Of>
  static void runs(const std::vector<PlacedItem>& placed, Of of, std::vector<std::uint32_t>& first,
                   std::vector<std::uint32_t>& list) {
    // A counting sort: count the members of each holder one place to the right, sum up to get
    // where each run starts, then drop the members in. With holders none, 0, 0, 1 for four items,
    // the counts 0,2,1,0,0 become the starts 0,2,3,3,3 and the list is 1,2,3: item 0 holds
    // list[0..2), item 1 holds list[2..3). The extra last entry lets the end of a run be read as
    // first[k + 1] for the last item too.
    first.assign(placed.size() + 1, 0);
    for (const PlacedItem& p : placed) {
      if (of(p) != kNoIndex) ++first[of(p) + 1];
    }
    for (std::size_t k = 1; k < first.size(); ++k) first[k] += first[k - 1];
    list.resize(first.back());
    // A copy of the starts serves as write positions, so that `first` itself stays intact. Items
    // are visited in ascending order, which keeps each run in item order.
    std::vector<std::uint32_t> at(first.begin(), first.end() - 1);
    for (std::uint32_t k = 0; k < placed.size(); ++k) {
      if (of(placed[k]) != kNoIndex) list[at[of(placed[k])]++] = k;
    }
  }

  void relate_run(std::uint32_t holder, const char* name, std::size_t index, const std::vector<std::uint32_t>& first,
                  const std::vector<std::uint32_t>& list) {
    // An empty run writes no relation at all. ids_ is reused from call to call to save an
    // allocation per item.
    if (first[index] == first[index + 1]) return;
    ids_.clear();
    for (std::uint32_t k = first[index]; k < first[index + 1]; ++k) ids_.push_back(items_.local_ids[list[k]]);
    relate(holder, name, ids_);
  }

  // The model's name (or else its file's), description, own dictionaries and units.
  void project(std::size_t index, std::vector<std::uint32_t>& defined_by) {
    const std::uint32_t id = items_.local_ids[index];
    const std::string& name = scene_.model_name.empty() ? scene_.file_name : scene_.model_name;
    if (!name.empty()) items_.attribute(index, text(attribute("Name", name, kLabel)));
    if (!scene_.model_description.empty()) {
      items_.attribute(index, text(attribute("Description", scene_.model_description, kText)));
    }
    for (const auto& [set_name, entries] : scene_.model_attribute_dictionaries) {
      // Goes through the same sharing as placements do, so a model dictionary equal to a
      // placement's ends up as the same set.
      defined_by.push_back(occurrence_set(id, set_name, entries));
    }
    relate(id, "UnitsInContext", {units()});
  }

  // The geometry's units, then the model's display unit where the file states one.
  std::uint32_t units() {
    // The assignment gets its item before the units, but its relation is written last, when their
    // ids are known.
    const std::uint32_t assignment = add("IFCUNITASSIGNMENT", "", false);
    std::vector<std::uint32_t> units;
    // The attributes go to the item added last, so nothing else may be added between creating the
    // unit and writing them.
    auto unit = [&](const char* category, const char* type, const char* name, const char* prefix) {
      units.push_back(add(category, "", false));
      last_item_attribute(text(attribute("UnitType", type, kLabel)));
      if (prefix) last_item_attribute(text(attribute("Prefix", prefix, kLabel)));
      last_item_attribute(text(attribute("Name", name, kLabel)));
    };
    unit("IFCSIUNIT", "LENGTHUNIT", "METRE", nullptr);
    unit("IFCSIUNIT", "AREAUNIT", "SQUARE_METRE", nullptr);
    unit("IFCSIUNIT", "VOLUMEUNIT", "CUBIC_METRE", nullptr);
    if (scene_.units) {
      const DisplayUnit display = display_unit(*scene_.units);
      // "mm" becomes a second IFCSIUNIT, METRE with the prefix MILLI; "inches" becomes an
      // IFCCONVERSIONBASEDUNIT named INCH with the factor 0.0254. An unknown unit takes the second
      // way as well, with its own text as name and no factor.
      if (display.known && !display.factor) {
        unit("IFCSIUNIT", "LENGTHUNIT", "METRE", display.prefix);
      } else {
        unit("IFCCONVERSIONBASEDUNIT", "LENGTHUNIT", display.name.c_str(), nullptr);
        if (display.factor) {
          last_item_attribute(text("[\"ConversionFactor\"," + std::string(display.factor) + ",\"IFCLENGTHMEASURE\"]"));
        }
      }
      // Still refers to the unit just made in either branch, and tells it apart from the length
      // unit of the geometry.
      last_item_attribute(text(attribute("Description", "display unit", kText)));
    }
    relate(assignment, "Units", units);
    return assignment;
  }

  std::uint32_t text(std::string&& value) { return items_.attribute_texts.id(std::move(value)); }

  // Local ids are handed out here in sequence from the first free one. The guid is kept as a view
  // in the table, so callers pass text from keep or an empty one.
  std::uint32_t add(const char* category, std::string_view guid, bool with_guid = true) {
    const std::uint32_t id = next_++;
    items_.add(id, category, guid, with_guid);
    return id;
  }

  // Attributes of the item added last.
  void last_item_attribute(std::uint32_t text) { items_.attribute(items_.local_ids.size() - 1, text); }

  void relate(std::uint32_t holder, const char* name, const std::vector<std::uint32_t>& ids) {
    items_.relate(holder, name, ids);
  }

  // The description, and the class a classifier plug-in gave the definition under the first
  // schema it names.
  void describe(const DefinitionFacts& facts, std::size_t item) {
    // Used for the placed element and for its type item, so both carry the same description and
    // classification.
    if (!facts.description.empty()) {
      items_.attribute(item, text(attribute("Description", facts.description, kText)));
    }
    const auto found = facts.attribute_dictionaries.find("AppliedSchemaTypes");
    if (found == facts.attribute_dictionaries.end()) return;
    // Takes the first entry with a text and stops there. definition_class makes the same choice;
    // if the two differed, an element's category and its Classification could disagree.
    for (const auto& [schema, type] : found->second) {
      if (type.text.empty()) continue;
      items_.attribute(item, text(attribute("Classification", type.text, kLabel)));
      items_.attribute(item, text(attribute("ClassificationSystem", schema, kLabel)));
      return;
    }
  }

  // `definition` indexes the scene's definitions, which are in id order like the types.
  Holder& type_item(std::uint32_t definition) {
    // types_ is a map, whose nodes do not move, so the reference returned stays valid while more
    // types are added. The index must be within the scene's definitions; both callers make sure of
    // that.
    auto [found, added] = types_.try_emplace(definition);
    Holder& type = found->second;
    if (!added) return type;
    const DefinitionFacts& facts = scene_.definitions[definition];
    const auto bytes = guid_bytes_of(facts.guid);
    // Uses the definition's own GUID where it can be read, else one derived from the model, the
    // word "definition" and the definition's id. Either is made here as a temporary, so keep has
    // to store it before the table takes a view of it.
    type.id = add(kTypeCategory, items_.keep(bytes ? ifc_guid(*bytes)
                                                   : ifc_guid(derive_guid(derive_guid(items_.model, "definition"),
                                                                          static_cast<std::uint64_t>(facts.id)))));
    last_item_attribute(text(attribute("Name", facts.name, kLabel)));
    // Name and description must be written before the loop below, which appends further items and
    // changes which one is last.
    describe(facts, items_.local_ids.size() - 1);
    for (const auto& [name, entries] : facts.attribute_dictionaries) {
      type_sets_.push_back({property_set_item(name), properties(entries), {}});
      type.parts.push_back(type_sets_.back().id);
    }
    return type;
  }

  // Placements with equal dictionaries share one set.
  std::uint32_t occurrence_set(std::uint32_t element, const std::string& name,
                               const AttributeDictionary& entries) {
    // Equal entries have equal property ids, so comparing the ids is enough to compare the
    // dictionaries.
    std::vector<std::uint32_t> parts = properties(entries);
    // The key is the set's name, a zero byte and the raw bytes of the property ids. The name is
    // part of it, so two dictionaries with equal entries but different names remain two sets.
    std::string key = name;
    key.push_back('\0');
    key.append(reinterpret_cast<const char*>(parts.data()), parts.size() * sizeof parts[0]);
    // Stores an index and not a pointer, because sets_ is a vector and moves its elements as it
    // grows. The size is read before the push, so it is the position the new set will take.
    auto [found, added] = set_index_.try_emplace(std::move(key), sets_.size());
    if (added) sets_.push_back({property_set_item(name), std::move(parts), {}});
    Holder& set = sets_[found->second];
    set.occurrences.push_back(element);
    return set.id;
  }

  std::uint32_t property_set_item(const std::string& name) {
    const std::uint32_t set = add(kPropertySetCategory, "", false);
    last_item_attribute(text(attribute("Name", name, kLabel)));
    return set;
  }

  // One item per distinct key and value.
  std::vector<std::uint32_t> properties(const AttributeDictionary& entries) {
    std::vector<std::uint32_t> ids;
    ids.reserve(entries.size());
    for (const auto& [key, value] : entries) {
      const std::uint32_t name = text(attribute("Name", key, kIdentifier));
      const std::uint32_t nominal = text(nominal_value(value));
      // Both texts are pooled, so their two 32-bit numbers identify the property: name 5 and value
      // 9 make the key 0x500000009. A new entry starts with 0, which is replaced at once by the id
      // of the item made for it.
      auto [found, added] = property_index_.try_emplace(std::uint64_t{name} << 32 | nominal, 0);
      if (added) {
        found->second = add(kPropertyCategory, "", false);
        last_item_attribute(name);
        last_item_attribute(nominal);
      }
      ids.push_back(found->second);
    }
    return ids;
  }

  // Materials of one name are one item.
  Holder& material_item(const PlacementMaterial& placed) {
    // The first placement seen with a name settles the colour of the shared item. Each element
    // still states the colour of its own material as MaterialColor.
    auto [found, added] = materials_.try_emplace(placed.name);
    Holder& material = found->second;
    if (!added) return material;
    // The GUID depends on the model and the material's name alone, not on the order in which
    // materials are met.
    material.id = add(kMaterialCategory, items_.keep(ifc_guid(derive_guid(derive_guid(items_.model, "material"), placed.name))));
    last_item_attribute(text(attribute("Name", placed.name, kLabel)));
    if (placed.color) last_item_attribute(text(attribute("Color", hex_color(*placed.color), kLabel)));
    return material;
  }

  ItemTable& items_;
  const InstancedScene& scene_;
  std::uint32_t next_;
  // Maps rather than hash tables: finish walks both, and gets the types in definition order and
  // the materials in name order.
  std::map<std::uint32_t, Holder> types_;
  std::map<std::string, Holder> materials_;
  std::vector<Holder> type_sets_;
  std::vector<Holder> sets_;
  std::unordered_map<std::string, std::size_t> set_index_;
  std::unordered_map<std::uint64_t, std::uint32_t> property_index_;
  // For item k, first[k] to first[k + 1] bounds its run in the matching list, which holds
  // positions in the table, not local ids.
  std::vector<std::uint32_t> children_first_, children_, contents_first_, contents_;
  std::vector<std::uint32_t> ids_;
};

}  // namespace

// Prefix and name are joined without a space, so "mm" gives MILLIMETRE and "feet" gives FOOT.
std::string display_unit_name(const std::string& units) {
  const DisplayUnit unit = display_unit(units);
  return unit.prefix ? std::string(unit.prefix) + unit.name : unit.name;
}

// The view points into the definition's facts and is valid only as long as they are.
std::string_view definition_class(const DefinitionFacts& facts) {
  const auto found = facts.attribute_dictionaries.find("AppliedSchemaTypes");
  if (found == facts.attribute_dictionaries.end()) return {};
  for (const auto& [schema, type] : found->second) {
    if (!type.text.empty()) return type.text;
  }
  return {};
}

// "IfcDoor" gives IFCDOOR. A bare "Ifc", a name with a space or underscore, and one starting with
// "ifc" in small letters all give the proxy category.
std::string element_category(std::string_view classification) {
  const bool ifc = classification.size() > 3 &&
                   std::all_of(classification.begin(), classification.end(),
                               [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }) &&
                   (classification.substr(0, 3) == "Ifc" || classification.substr(0, 3) == "IFC");
  if (!ifc) return "IFCBUILDINGELEMENTPROXY";
  std::string category;
  for (const char c : classification) category.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return category;
}

// Compares exact capitals, as element_category returns them; "IfcSite" itself would not match.
bool spatial_category(std::string_view category) {
  return category == "IFCSITE" || category == "IFCBUILDING" || category == "IFCBUILDINGSTOREY" ||
         category == "IFCSPACE";
}

std::string_view layer_name(const InstancedScene& scene, std::uint32_t layer) {
  return layer < scene.layers.size() ? std::string_view(scene.layers[layer]) : std::string_view();
}

JsonValue attribute_json(const AttributeValue& value) {
  switch (value.kind) {
    case AttributeKind::Integer: {
      std::int64_t number = 0;
      const char* end = value.text.data() + value.text.size();
      const auto [at, error] = std::from_chars(value.text.data(), end, number);
      // The whole text must be the number: "12" is returned as 12, while "12 mm", "+5" or a value
      // beyond 64 bits leaves the switch and is returned as text, so nothing is lost.
      if (error == std::errc() && at == end && !value.text.empty()) return number;
      break;
    }
    case AttributeKind::Real: {
      double number = 0.0;
      const char* end = value.text.data() + value.text.size();
      const auto [at, error] = std::from_chars(value.text.data(), end, number);
      // from_chars accepts "inf" and "nan" without an error, so they need the separate check; JSON
      // has no way to write them as numbers.
      if (error == std::errc() && at == end && !value.text.empty() && std::isfinite(number)) {
        return number;
      }
      break;
    }
    case AttributeKind::Boolean:
      // Empty text, "0" and "false" are false, and any other text is true.
      return !(value.text.empty() || value.text == "0" || value.text == "false");
    case AttributeKind::List: {
      JsonValue list = JsonValue::array();
      // Elements are converted each by its own kind, so a list may mix kinds or hold further
      // lists.
      for (const AttributeValue& element : value.elements) list.push(attribute_json(element));
      return list;
    }
    case AttributeKind::Empty:
    case AttributeKind::Text:
      break;
  }
  return value.text;
}

std::uint32_t TextPool::id(std::string&& text) {
  if (const auto found = ids.find(text); found != ids.end()) return found->second;
  const auto id = static_cast<std::uint32_t>(texts.size());
  // The key in ids must be a view of the stored string, not of the argument, which is moved from
  // here. A deque does not move its elements when it grows at the end; in a vector, short strings
  // would move and leave the keys dangling.
  texts.push_back(std::move(text));
  ids.emplace(texts.back(), id);
  return id;
}

std::uint32_t TextPool::id(std::string_view text) {
  // Looks up first, so that a text already known costs no string.
  if (const auto found = ids.find(text); found != ids.end()) return found->second;
  return id(std::string(text));
}

namespace {

// Marks an empty slot. As it is the largest 32-bit value, positions in guids have to stay below
// it.
constexpr std::uint32_t kFreeSlot = ~std::uint32_t{0};

}  // namespace

void ItemTable::reserve(std::size_t count) {
  // Items without geometry (types, property sets, materials) come on top of the placed ones.
  const std::size_t room = count + count / 2;
  local_ids.reserve(room), categories.reserve(room), attributes.reserve(room);
  guids.reserve(room), guid_ids.reserve(room);
  // Every placed item takes about four attribute texts and relations, and names six items in them.
  attribute_list.reserve(4 * room), relations.reserve(4 * room), relation_ids.reserve(6 * room);
  if (2 * room > guid_slots.size()) {
    // For a count of 100 the room is 150, and 4 * 150 = 600 rounds up to 1024 slots. Slot
    // positions depend on the table's size, so the GUIDs present have to be entered again.
    std::vector<std::uint32_t>(std::bit_ceil(std::max<std::size_t>(64, 4 * room)), kFreeSlot).swap(guid_slots);
    for (std::uint32_t k = 0; k < guids.size(); ++k) guid_slot(guids[k]) = k;
  }
}

void ItemTable::add(std::uint32_t local_id, std::string_view category, std::string_view guid,
                    bool with_guid) {
  local_ids.push_back(local_id);
  categories.push_back(category_texts.id(category));
  attributes.emplace_back();
  if (!with_guid) return;
  // Half the slots stay free, so that a search ends soon.
  if (2 * (guids.size() + 1) > guid_slots.size()) {
    std::vector<std::uint32_t>(std::bit_ceil(std::max<std::size_t>(64, 4 * (guids.size() + 1))), kFreeSlot)
        .swap(guid_slots);
    for (std::uint32_t k = 0; k < guids.size(); ++k) guid_slot(guids[k]) = k;
  }
  std::string_view chosen = guid;
  // A GUID that came before keeps its text, and the later item gets one derived from the model,
  // its local id and the taken text. The local id makes the derivation differ between two items
  // that share a GUID.
  if (chosen.empty() || guid_slot(chosen) != kFreeSlot) {
    chosen = keep(ifc_guid(derive_guid(derive_guid(model, static_cast<std::uint64_t>(local_id)), guid)));
  }
  // Searched again because `chosen` may have changed. The slot is filled with the position that
  // the push below gives the GUID.
  std::uint32_t& slot = guid_slot(chosen);
  if (slot == kFreeSlot) slot = static_cast<std::uint32_t>(guids.size());
  guids.push_back(chosen);
  guid_ids.push_back(local_id);
}

std::string_view ItemTable::keep(const std::string& guid) {
  // Views handed out earlier stay valid, as a deque leaves its elements in place when it grows at
  // the end. The array has no terminator; the length is in the view.
  std::array<char, 22>& kept = made_guids.emplace_back();
  const std::size_t size = std::min(guid.size(), kept.size());
  std::copy_n(guid.begin(), size, kept.begin());
  return {kept.data(), size};
}

std::uint32_t& ItemTable::guid_slot(std::string_view guid) {
  // The mask replaces a modulo and needs the number of slots to be a power of two. The search
  // steps to the next slot, wrapping at the end, and stops because free slots always remain. The
  // reference returned is good only until the slots are replaced.
  const std::size_t mask = guid_slots.size() - 1;
  std::size_t k = std::hash<std::string_view>{}(guid) & mask;
  while (guid_slots[k] != kFreeSlot && guids[guid_slots[k]] != guid) k = (k + 1) & mask;
  return guid_slots[k];
}

void ItemTable::attribute(std::size_t item, std::uint32_t text) {
  Run& run = attributes[item];
  // An item's texts stay one run; one added to out of turn moves its run to the end.
  if (run.first + run.count != attribute_list.size()) {
    const auto first = static_cast<std::uint32_t>(attribute_list.size());
    for (std::uint32_t k = 0; k < run.count; ++k) attribute_list.push_back(attribute_list[run.first + k]);
    run.first = first;
  }
  attribute_list.push_back(text);
  ++run.count;
}

void ItemTable::relate(std::uint32_t holder, const char* name, const std::vector<std::uint32_t>& ids) {
  // The run starts at the present end of relation_ids, so it has to be recorded before the ids are
  // inserted. The name is kept as a pointer and must outlive the table, as the string literals
  // passed here do.
  relations.push_back({holder, name, {static_cast<std::uint32_t>(relation_ids.size()),
                                      static_cast<std::uint32_t>(ids.size())}});
  relation_ids.insert(relation_ids.end(), ids.begin(), ids.end());
  relation_names.insert(name);
}

// The ids are bare numbers after the name: HasProperties with 7 and 9 gives ["HasProperties",7,9].
std::string ItemTable::relation_text(const Relation& relation) const {
  std::string text = "[";
  append_json_string(text, relation.name);
  for (std::uint32_t k = 0; k < relation.ids.count; ++k) {
    text += ',' + std::to_string(relation_ids[relation.ids.first + k]);
  }
  text += ']';
  return text;
}

void add_properties(ItemTable& items, const InstancedScene& scene, const std::vector<PlacedItem>& placed,
                    std::uint32_t first_free) {
  // The linker keeps references to the table and the scene and lives only for this call. placed[i]
  // must describe the table's item i, and first_free must lie above the local ids already in use.
  Linker linker(items, scene, first_free);
  linker.tree(placed);
  for (std::size_t i = 0; i < placed.size(); ++i) linker.element(i, placed[i]);
  linker.finish();
}

}  // namespace quorvel
