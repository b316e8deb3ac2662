/*
 * Gathers layers, material names and definitions by recursive walks over the parsed record tree.
 * The collectors also go on into the children of records they have matched, so nested ones are
 * found too. Results go into maps owned by the caller, where a later record with the same key
 * replaces the earlier one. A definition is built up in a local object and stored only once its
 * geometry is finished and entity_id has found an id.
 */
#include "quorvel/modern/collectors.hpp"

#include <new>
#include <stdexcept>

#include "quorvel/modern/attributes.hpp"
#include "quorvel/modern/geometry_records.hpp"

namespace quorvel {
namespace {

std::string payload_text(const TlvNode& node) {
  return std::string(node.data.begin(), node.data.end());
}

// DC05 payloads embed a DE05 record; anything else is the id itself.
std::int64_t embedded_or_whole_id(ByteView payload) {
  if (payload.size() >= 6 && payload[0] == 0xDE && payload[1] == 0x05) {
    std::uint64_t k = payload.u32(2);
    // With an 8-byte payload, an inner length of 2 reads the id from bytes 6 and 7. An inner
    // length of 3 exceeds the 2 bytes left, so the whole payload is read as the id instead.
    if (k <= payload.size() - 6) return static_cast<std::int64_t>(payload.varint(6, k));
  }
  return static_cast<std::int64_t>(payload.varint(0, payload.size()));
}

}  // namespace

std::optional<std::int64_t> entity_id(const TlvNode& node) {
  // All direct children are tried before any is descended into, so an id nested in an early child
  // cannot win over the node's own. A DC05 child without an embedded record is passed over here,
  // unlike in embedded_or_whole_id.
  for (const TlvNode child : node.children) {
    if (child.tag == 0xDE05 && !child.data.empty()) {
      return static_cast<std::int64_t>(child.data.varint(0, child.data.size()));
    }
    if (child.tag == 0xDC05 && child.data.size() >= 6 && child.data[0] == 0xDE &&
        child.data[1] == 0x05) {
      std::uint64_t k = child.data.u32(2);
      if (k <= child.data.size() - 6) {
        return static_cast<std::int64_t>(child.data.varint(6, k));
      }
    }
  }
  for (const TlvNode child : node.children) {
    if (auto id = entity_id(child)) return id;
  }
  return std::nullopt;
}

std::optional<TlvNode> find_node(const TlvList& nodes, std::uint16_t tag) {
  for (const TlvNode node : nodes) {
    if (node.tag == tag) return node;
    // The subtree is searched before the next sibling, so a deep match under an early node wins
    // over a later node at this level.
    if (auto hit = find_node(node.children, tag)) return hit;
  }
  return std::nullopt;
}

void collect_layers(const TlvList& nodes,
                    std::map<std::int64_t, std::string>& layer_names,
                    std::map<std::string, bool>& layer_hidden) {
  for (const TlvNode node : nodes) {
    if (node.tag == 0x993A) {
      for (const TlvNode layer : node.children) {
        if (layer.tag != 0x8C3C) continue;
        const auto id = find_node(layer.children, 0xDC05);
        const auto name = find_node(layer.children, 0x8D3C);
        // Both maps need the name, so an unnamed layer is dropped. One without an id can still
        // record its hidden flag, which is keyed by name.
        if (!name) continue;
        std::string text = payload_text(*name);
        if (id && !id->data.empty()) layer_names[embedded_or_whole_id(id->data)] = text;
        const auto flags = find_node(layer.children, 0x8E3C);
        // Only a first byte of 1 means hidden. Layers with the same name share one entry, and a
        // layer without flags adds none.
        if (flags && !flags->data.empty()) layer_hidden[text] = flags->data[0] == 1;
      }
    }
    collect_layers(node.children, layer_names, layer_hidden);
  }
}

void collect_material_ids(const TlvList& nodes,
                          std::map<std::int64_t, std::string>& material_names) {
  for (const TlvNode node : nodes) {
    if (node.tag == 0xC832) {
      const auto id = find_node(node.children, 0xDC05);
      const auto name = find_node(node.children, 0xCC32);
      if (id && name && !id->data.empty()) {
        material_names[embedded_or_whole_id(id->data)] = payload_text(*name);
      }
    }
    collect_material_ids(node.children, material_names);
  }
}

AttributeDictionaries body_dictionaries(const TlvList& records) {
  AttributeDictionaries out;
  for (const TlvNode body : records) {
    // Each step looks at direct children only, so dictionaries deeper in the entity list are not
    // taken for the body's own.
    if (body.tag != 0x8813) continue;
    for (const TlvNode drawing : body.children) {
      if (drawing.tag != 0xD007) continue;
      for (const TlvNode child : drawing.children) {
        if (child.tag == 0xDC05) extract_attribute_dictionaries(child.data, out);
      }
    }
  }
  return out;
}

void collect_definitions(const TlvList& nodes,
                         std::map<std::int64_t, RawDefinition>& definitions,
                         std::vector<std::string>& warnings, DictionaryPool& dictionaries) {
  for (const TlvNode node : nodes) {
    if (node.tag == 0x7C15) {
      RawDefinition local;
      try {
        // The assignment happens only if the call returns, so a failure leaves the dictionaries
        // empty, not half filled, and the rest of the definition is still read.
        local.attribute_dictionaries = body_dictionaries(node.children);
      } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so this handler must come first or the failure
        // would become a mere warning.
        throw;  // out of memory is the command's to report
      } catch (const std::exception& e) {
        warnings.push_back("definition dictionaries at " + hex_offset(node.offset) +
                           " skipped: " + e.what());
      }
      for (const TlvNode child : node.children) {
        if (child.tag == 0x7D15 && child.data.size() == 16) {
          local.guid = hex_upper(child.data);
        } else if (child.tag == 0x7E15) {
          local.name = payload_text(child);
        } else if (child.tag == 0x7F15) {
          local.description = payload_text(child);
        } else if (child.tag == 0x8315 && !child.data.empty()) {
          local.is_image = child.data.varint(0, child.data.size()) == 2;
        } else if (child.tag == 0x581B) {
          for (const Record& item : Records(child.data)) {
            const ByteView value = item.payload;
            // Empty items are skipped, so a flag keeps its initial value unless an item with
            // content sets it.
            if (value.empty()) continue;
            if (item.tag == 0x5D1B) local.behaviour_flag_0 = value.varint(0, value.size()) == 1;
            if (item.tag == 0x5E1B) local.behaviour_flag_1 = value.varint(0, value.size()) == 1;
          }
        }
      }
      collect_geometry(node.children, local.geometry, dictionaries);
      // The definition has just this one list to add, so the store can be finished here, before it
      // is moved into the map.
      local.geometry.finish();
      if (auto id = entity_id(node)) definitions[*id] = std::move(local);
    }
    // Definitions nested in this one get entries of their own.
    collect_definitions(node.children, definitions, warnings, dictionaries);
  }
}

}  // namespace quorvel
