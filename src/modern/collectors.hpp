#pragma once
// Tree queries shared by the modern collectors, and the layer, material id and definition
// collectors run on every top-level record of model.dat.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/raw/dictionary_pool.hpp"
#include "quorvel/raw/raw_parsed.hpp"
#include "quorvel/modern/tlv.hpp"
#include "quorvel/base/text.hpp"

namespace quorvel {

// Entity id from a direct DE05 or embedded-DE05 DC05 child, else the first found below.
std::optional<std::int64_t> entity_id(const TlvNode& node);
// First node with the tag, depth-first pre-order over nodes and their descendants.
std::optional<TlvNode> find_node(const TlvList& nodes, std::uint16_t tag);
// Calls visit with every node with the tag, depth-first pre-order; nothing is gathered, as a
// hostile list holds millions of them.
template <typename Visit>
void for_each_node(const TlvList& nodes, std::uint16_t tag, Visit&& visit) {
  for (const TlvNode node : nodes) {
    if (node.tag == tag) visit(node);
    for_each_node(node.children, tag, visit);
  }
}

// Layer names by id and hidden flags by name from 993A lists at any depth.
void collect_layers(const TlvList& nodes,
                    std::map<std::int64_t, std::string>& layer_names,
                    std::map<std::string, bool>& layer_hidden);
// Material names by id from C832 records at any depth.
void collect_material_ids(const TlvList& nodes,
                          std::map<std::int64_t, std::string>& material_names);
// One definition per 7C15 record with an id, at any depth, with its geometry, description and
// dictionaries. Dictionaries that cannot be read are left out, with a line in warnings.
void collect_definitions(const TlvList& nodes,
                         std::map<std::int64_t, RawDefinition>& definitions,
                         std::vector<std::string>& warnings, DictionaryPool& dictionaries);
// The dictionaries of the definition or model whose records these are: the drawing record
// (D007) of its entity list (8813) holds them, as an instance's drawing record holds its own.
AttributeDictionaries body_dictionaries(const TlvList& records);

}  // namespace quorvel
