/*
 * Walks an entity list and adds its vertices, edges, faces and instances to a GeometryStore.
 * collect picks a reader by tag and descends only into records that are none of these four, so
 * what lies inside an entity is left to its reader. Order matters within a face: add_face comes
 * first, then each loop's coedges followed by close_loop, then set_mappings, because the later
 * calls name no face. Vertices, edges and faces need an id, while instances are added without one.
 */
#include "quorvel/modern/geometry_records.hpp"

#include <algorithm>
#include <tuple>

#include "quorvel/modern/attribute_records.hpp"
#include "quorvel/modern/collectors.hpp"

namespace quorvel {
namespace {

std::int64_t varint_of(ByteView payload) {
  return static_cast<std::int64_t>(payload.varint(0, payload.size()));
}

// An absent record and an empty one both mean no value.
std::optional<std::int64_t> nonempty_varint(const std::optional<TlvNode>& node) {
  if (!node || node->data.empty()) return std::nullopt;
  return varint_of(node->data);
}

Point3 point_at(ByteView payload) { return {payload.f64(0), payload.f64(8), payload.f64(16)}; }

void read_vertex(const TlvNode& node, GeometryStore& builder) {
  auto id = entity_id(node);
  if (!id) return;
  const auto position = find_node(node.children, 0xC509);
  // A longer payload is accepted and only its first three doubles are used; a shorter one drops
  // the vertex.
  if (position && position->data.size() >= 24) builder.add_vertex(*id, point_at(position->data));
}

void read_edge(const TlvNode& node, GeometryStore& builder) {
  auto id = entity_id(node);
  if (!id) return;
  // Stays unset without a flag byte, which keeps a missing byte apart from 0. With several, the
  // last one wins.
  std::optional<std::uint8_t> flags;
  for (const TlvNode drawing : node.children) {
    if (drawing.tag != 0xD007) continue;
    for (const TlvNode flag : drawing.children) {
      if (flag.tag == 0xD307 && !flag.data.empty()) flags = flag.data[0];
    }
  }
  // The edge is added even if either id is missing.
  builder.add_edge(*id, nonempty_varint(find_node(node.children, 0xB90B)),
                   nonempty_varint(find_node(node.children, 0xBA0B)), flags);
}

void read_loop(const TlvNode& loop, GeometryStore& builder) {
  for_each_node(loop.children, 0xA00F, [&](const TlvNode& use) {
    std::optional<std::int64_t> edge;
    std::optional<bool> reversed;
    for (const Record& item : Records(use.data)) {
      const ByteView value = item.payload;
      if (item.tag == 0xA10F) edge = varint_of(value);
      if (item.tag == 0xA20F) reversed = value.varint(0, value.size()) != 0;
    }
    // An edge use lacking either item is left out; the loop still closes with the others.
    if (edge && reversed) builder.add_coedge(*edge, *reversed);
  });
  // add_coedge names no loop, so closing here separates these uses from the next loop's.
  builder.close_loop(false);
}

// The DC05 chain DD05 > B136 > B236 > 1027 holding both sides' mappings; absent when a level
// is missing.
std::optional<ByteView> mapping_payload(ByteView payload) {
  ByteView level = payload;
  for (std::uint16_t tag : {0xDD05, 0xB136, 0xB236, 0x1027}) {
    bool found = false;
    for (const Record& item : Records(level)) {
      if (item.tag != tag) continue;
      // Narrows the search to the first match; the break must follow at once, as the loop above
      // runs over the outer level.
      level = item.payload;
      found = true;
      break;
    }
    if (!found) return std::nullopt;
  }
  return level;
}

void read_face(const TlvNode& node, GeometryStore& builder) {
  auto id = entity_id(node);
  if (!id) return;
  // No other face is added while this reference is in use; read_loop adds only coedges.
  StoredFace& face = builder.add_face(*id);
  const auto normal = find_node(node.children, 0xAD0D);
  if (normal && normal->data.size() >= 24) face.normal = point_at(normal->data);
  if (const auto loops = find_node(node.children, 0xAE0D)) {
    for_each_node(loops->children, 0x9411, [&](const TlvNode& loop) { read_loop(loop, builder); });
  }
  std::optional<UvMapping> front_uv, back_uv;
  for (const TlvNode drawing : node.children) {
    if (drawing.tag != 0xD007) continue;
    for (const TlvNode child : drawing.children) {
      if (child.tag == 0xD107 && !child.data.empty()) {
        face.set_front_material(varint_of(child.data));
      } else if (child.tag == 0xDC05) {
        // The last DC05 decides: one without the mapping chain clears what an earlier one gave.
        front_uv.reset();
        back_uv.reset();
        if (auto mapping = mapping_payload(child.data)) {
          std::tie(front_uv, back_uv) = uv(*mapping);
        }
      } else if (child.tag == 0xD307 && !child.data.empty()) {
        // Only the lowest bit counts: 5 sets the flag and 4 clears it. Without a flag byte the
        // face keeps its initial setting.
        face.set(StoredFace::kDraw, (child.data[0] & 1) != 0);
      }
    }
  }
  for (const TlvNode child : node.children) {
    if (child.tag == 0xAF0D && !child.data.empty()) face.set_back_material(varint_of(child.data));
  }
  builder.set_mappings(front_uv, back_uv);
}

void read_instance(const TlvList& records, GeometryStore& builder, DictionaryPool& pool) {
  RawInstance instance;
  const auto guid = find_node(records, 0x6819);
  if (guid && guid->data.size() == 16) {
    GuidBytes bytes;
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = guid->data[k];
    instance.guid = bytes;
  }
  instance.definition_id = nonempty_varint(find_node(records, 0x6719));
  if (const auto name = find_node(records, 0x6519)) {
    instance.name.assign(name->data.begin(), name->data.end());
  }
  const auto placement = find_node(records, 0x6619);
  // Values 0 to 12 take 8 bytes each, the last at offsets 96 to 103. A shorter payload leaves the
  // transform at its default.
  if (placement && placement->data.size() > 103) {
    std::array<double, 13> values;
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = placement->data.f64(8 * k);
    instance.transform = FileTransform(values);
  }
  for (const TlvNode drawing : records) {
    if (drawing.tag != 0xD007) continue;
    for (const TlvNode child : drawing.children) {
      if (child.tag == 0xD107 && !child.data.empty()) {
        instance.material_id = varint_of(child.data);
      } else if (child.tag == 0xD207 && !child.data.empty()) {
        instance.layer_id = static_cast<std::int64_t>(child.data.varint(0, child.data.size()));
      } else if (child.tag == 0xDC05) {
        // Each DC05 gets a fresh set, as its contents are handed over by move.
        AttributeDictionaries dictionaries;
        extract_attribute_dictionaries(child.data, dictionaries);
        take_instance_dictionaries(instance, std::move(dictionaries), pool);
      } else if (child.tag == 0xD307 && !child.data.empty()) {
        instance.draw_flag = (child.data[0] & 1) != 0;
      }
    }
  }
  builder.instances.push_back(std::move(instance));
}

// Room for the placements among records: long lists of them otherwise move every placement
// several times. Growth stays geometric so that many short lists cost no more than appends.
void reserve_instances(const TlvList& records, std::vector<RawInstance>& instances) {
  std::size_t n = 0;
  // Counts this level only; collect calls again for each nested list.
  for (const TlvNode node : records) n += node.tag == 0x6419;
  // With 10 held, room for 16 and 10 more to come, this reserves max(20, 32) = 32; with 40 more it
  // reserves 50. When they fit, nothing is done.
  if (n > instances.capacity() - instances.size()) {
    instances.reserve(std::max(instances.size() + n, 2 * instances.capacity()));
  }
}

void collect(const TlvList& records, GeometryStore& builder, DictionaryPool& pool) {
  reserve_instances(records, builder.instances);
  for (const TlvNode node : records) {
    if (node.tag == 0xC409) {
      read_vertex(node, builder);
    } else if (node.tag == 0xB80B) {
      read_edge(node, builder);
    } else if (node.tag == 0xAC0D) {
      read_face(node, builder);
    } else if (node.tag == 0x6419) {
      read_instance(node.children, builder, pool);
    } else if (!node.children.empty()) {
      collect(node.children, builder, pool);
    }
  }
}

}  // namespace

void collect_geometry(const TlvList& records, GeometryStore& builder, DictionaryPool& dictionaries) {
  collect(records, builder, dictionaries);
}

}  // namespace quorvel
