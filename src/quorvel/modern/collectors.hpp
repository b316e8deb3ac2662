#pragma once
// Tree queries shared by the modern collectors, and the layer, material id and definition
// collectors run on every top-level record of model.dat.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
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

// What one top-level record adds to the model, gathered in one walk over its tree. Entries keep
// the walk's order (depth-first pre-order): applied in that order, a later one replaces an earlier.
struct RecordFindings {
  std::vector<std::pair<std::int64_t, std::string>> layer_names;  // 993A lists
  std::vector<std::pair<std::string, bool>> layer_hidden;         // by layer name
  std::vector<std::pair<std::int64_t, std::string>> material_names;  // C832 records
  // One per 7C15 record with an id, with its geometry, description and dictionaries.
  std::vector<std::pair<std::int64_t, RawDefinition>> definitions;
  // Dictionaries that could not be read and were left out.
  std::vector<std::string> warnings;
  // The first 0702 (scene pages), when asked for.
  std::optional<TlvNode> page_node;
};

// Fills found from nodes and everything below them.
void collect_record(const TlvList& nodes, bool want_page, RecordFindings& found,
                    DictionaryPool& dictionaries);
// Adds what a record holds to the model, and its warnings to warnings.
void apply_findings(RecordFindings&& found, RawParsed& out, std::vector<std::string>& warnings);
// The dictionaries of the definition or model whose records these are: the drawing record
// (D007) of its entity list (8813) holds them, as an instance's drawing record holds its own.
AttributeDictionaries body_dictionaries(const TlvList& records);

}  // namespace quorvel
