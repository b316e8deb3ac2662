/*
 * Gathers layers, material names and definitions from the tree of one top-level record into a
 * RecordFindings, and later moves those findings into the model. collect_record may run on several
 * helper threads, each job with findings of its own, whereas apply_findings changes the shared
 * model and is called by the walk thread in record order. Within a tree, walk picks a reader by
 * tag and then goes on into the children.
 */
#include "quorvel/modern/collectors.hpp"

#include <new>
#include <stdexcept>

#include "quorvel/modern/attribute_records.hpp"
#include "quorvel/modern/geometry_records.hpp"

namespace quorvel {
namespace {

std::string payload_text(const TlvNode& node) {
  return std::string(node.data.begin(), node.data.end());
}

// DC05 payloads embed a DE05 record; anything else is the id itself.
std::int64_t embedded_or_whole_id(ByteView payload) {
  // The six bytes are the embedded header: two for the tag and a four-byte length k at offset 2.
  // In a 9-byte payload, k = 3 reads bytes 6 to 8, while k = 4 would overrun and the whole payload
  // is read instead.
  if (payload.size() >= 6 && payload[0] == 0xDE && payload[1] == 0x05) {
    std::uint64_t k = payload.u32(2);
    if (k <= payload.size() - 6) return static_cast<std::int64_t>(payload.varint(6, k));
  }
  return static_cast<std::int64_t>(payload.varint(0, payload.size()));
}

}  // namespace

std::optional<std::int64_t> entity_id(const TlvNode& node) {
  // The node's own children are all tried before descending, so an id nested in one child cannot
  // win over one stored directly in a later child.
  for (const TlvNode child : node.children) {
    if (child.tag == 0xDE05 && !child.data.empty()) {
      return static_cast<std::int64_t>(child.data.varint(0, child.data.size()));
    }
    if (child.tag == 0xDC05 && child.data.size() >= 6 && child.data[0] == 0xDE &&
        child.data[1] == 0x05) {
      std::uint64_t k = child.data.u32(2);
      // Unlike in embedded_or_whole_id, a length that does not fit yields no id here, and the
      // search goes on with the next child.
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
    if (auto hit = find_node(node.children, tag)) return hit;
  }
  return std::nullopt;
}

AttributeDictionaries body_dictionaries(const TlvList& records) {
  AttributeDictionaries out;
  for (const TlvNode body : records) {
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

namespace {

void read_layers(const TlvNode& list, RecordFindings& found) {
  for (const TlvNode layer : list.children) {
    if (layer.tag != 0x8C3C) continue;
    const auto id = find_node(layer.children, 0xDC05);
    const auto name = find_node(layer.children, 0x8D3C);
    // A layer without a name is dropped whole; one without an id can still record its visibility,
    // which is kept by name.
    if (!name) continue;
    std::string text = payload_text(*name);
    if (id && !id->data.empty()) {
      found.layer_names.emplace_back(embedded_or_whole_id(id->data), text);
    }
    const auto flags = find_node(layer.children, 0x8E3C);
    if (flags && !flags->data.empty()) {
      // Only the value 1 hides; without a flag byte no entry is made. The text can be moved now
      // because the id entry took a copy.
      found.layer_hidden.emplace_back(std::move(text), flags->data[0] == 1);
    }
  }
}

void read_material_id(const TlvNode& node, RecordFindings& found) {
  const auto id = find_node(node.children, 0xDC05);
  const auto name = find_node(node.children, 0xCC32);
  if (id && name && !id->data.empty()) {
    found.material_names.emplace_back(embedded_or_whole_id(id->data), payload_text(*name));
  }
}

void read_definition(const TlvNode& node, RecordFindings& found, DictionaryPool& dictionaries) {
  RawDefinition local;
  try {
    // The result is assigned only if the call returns, so a failure leaves the definition without
    // dictionaries while its other fields and geometry are still read.
    local.attribute_dictionaries = body_dictionaries(node.children);
  } catch (const std::bad_alloc&) {
    throw;  // out of memory is the command's to report
  } catch (const std::exception& e) {
    found.warnings.push_back("definition dictionaries at " + hex_offset(node.offset) +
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
        if (value.empty()) continue;
        if (item.tag == 0x5D1B) local.behaviour_flag_0 = value.varint(0, value.size()) == 1;
        if (item.tag == 0x5E1B) local.behaviour_flag_1 = value.varint(0, value.size()) == 1;
      }
    }
  }
  collect_geometry(node.children, local.geometry, dictionaries);
  local.geometry.finish();
  // A definition without an id is discarded here, after all the reading, though a warning it
  // caused stays.
  if (auto id = entity_id(node)) found.definitions.emplace_back(*id, std::move(local));
}

// One pass for every collector: a record's tree is walked once, however many look at it.
void walk(const TlvList& nodes, bool& want_page, RecordFindings& found,
          DictionaryPool& dictionaries) {
  for (const TlvNode node : nodes) {
    switch (node.tag) {
      case 0x993A: read_layers(node, found); break;
      case 0xC832: read_material_id(node, found); break;
      case 0x7C15: read_definition(node, found, dictionaries); break;
      case 0x0702:
        if (want_page) found.page_node = node;
        want_page = false;
        break;
      default: break;
    }
    // Children are visited even below a record just read, so a definition nested in another gets
    // an entry of its own, after the outer one.
    if (!node.children.empty()) walk(node.children, want_page, found, dictionaries);
  }
}

}  // namespace

void collect_record(const TlvList& nodes, bool want_page, RecordFindings& found,
                    DictionaryPool& dictionaries) {
  walk(nodes, want_page, found, dictionaries);
}

void apply_findings(RecordFindings&& found, RawParsed& out, std::vector<std::string>& warnings) {
  // Plain assignment lets later records replace earlier ones with the same key. Layer visibility
  // is keyed by name, so layers sharing a name share one entry.
  for (auto& [id, name] : found.layer_names) out.layer_names[id] = std::move(name);
  for (auto& [name, hidden] : found.layer_hidden) out.layer_hidden[std::move(name)] = hidden;
  for (auto& [id, name] : found.material_names) out.material_names[id] = std::move(name);
  for (auto& [id, definition] : found.definitions) out.definitions[id] = std::move(definition);
  for (auto& warning : found.warnings) warnings.push_back(std::move(warning));
}

}  // namespace quorvel
