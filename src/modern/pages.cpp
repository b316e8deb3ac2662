/*
 * Reads pages, each with a name, a camera and layer ids, from the nested numeric-tag lists in one
 * node's payload. parse_pages goes down through the lists to the page entries, and read_page fills
 * in one page from each entry. Every level is split by tlv_items_int, which copies the payloads,
 * while the lookup helpers return pointers into those copies. The vector of a level must therefore
 * outlive the work on the levels below it.
 */
#include "quorvel/modern/pages.hpp"

#include "quorvel/modern/collectors.hpp"

namespace quorvel {
namespace {

const Bytes* first_int_item(const std::vector<IntItem>& items, std::uint16_t tag) {
  for (const auto& [item_tag, payload] : items) {
    if (item_tag == tag) return &payload;
  }
  return nullptr;
}

std::vector<const Bytes*> int_items(const std::vector<IntItem>& items, std::uint16_t tag) {
  std::vector<const Bytes*> out;
  for (const auto& [item_tag, payload] : items) {
    if (item_tag == tag) out.push_back(&payload);
  }
  return out;
}

std::optional<Point3> point_of(const Bytes* payload) {
  if (!payload || payload->size() != 24) return std::nullopt;
  return Point3{read_f64(*payload, 0), read_f64(*payload, 8), read_f64(*payload, 16)};
}

void read_camera(const std::vector<IntItem>& page, RawPage& out) {
  const Bytes* block = first_int_item(page, 29002);
  // Returning early leaves the eye unset, which makes read_page reject the entry.
  if (!block) return;
  auto cameras = tlv_items_int(*block);
  const Bytes* camera = first_int_item(cameras, 13500);
  if (!camera) return;
  auto items = tlv_items_int(*camera);
  out.eye = point_of(first_int_item(items, 13501));
  out.target = point_of(first_int_item(items, 13502));
  out.up = point_of(first_int_item(items, 13503));
  const Bytes* fov = first_int_item(items, 13508);
  if (fov && fov->size() == 8) out.fov = read_f64(*fov, 0);
  const Bytes* projection = first_int_item(items, 13506);
  // Only a first byte of 0 means orthographic; without the item the field keeps its initial value.
  if (projection && !projection->empty()) out.orthographic = (*projection)[0] == 0;
  const Bytes* height = first_int_item(items, 13507);
  if (height && height->size() == 8) out.ortho_height = read_f64(*height, 0);
}

void read_layer_ids(const std::vector<IntItem>& page, RawPage& out) {
  const Bytes* list = first_int_item(page, 29008);
  if (!list) return;
  std::size_t position = 0;
  // Each id is a count byte followed by that many varint bytes. In a 5-byte list with counts 1 and
  // 2, the ids start at 1 and 3, and the loop ends at position 5.
  while (position + 1 <= list->size()) {
    std::size_t n = (*list)[position];
    // A zero count or one that overruns the list ends the reading; ids already added are kept.
    if (n == 0 || position + 1 + n > list->size()) break;
    out.layer_ids.push_back(static_cast<std::int64_t>(parse_varint(*list, position + 1, n)));
    position += 1 + n;
  }
}

std::optional<RawPage> read_page(const std::vector<IntItem>& page) {
  RawPage out;
  if (const Bytes* block = first_int_item(page, 28500)) {
    auto names = tlv_items_int(*block);
    if (const Bytes* name = first_int_item(names, 28501)) {
      out.name.assign(name->begin(), name->end());
    }
  }
  read_camera(page, out);
  read_layer_ids(page, out);
  // Eye and target are required; the name, the layer ids and the other camera values may be
  // missing.
  if (!out.eye || !out.target) return std::nullopt;
  return out;
}

}  // namespace

std::vector<IntItem> tlv_items_int(const Bytes& bytes) {
  std::vector<IntItem> items;
  // An empty payload is a valid empty list, but callers cannot tell it from a malformed one.
  if (bytes.empty()) return items;
  std::uint64_t position = 0;
  for (;;) {
    if (position + 6 > bytes.size()) return {};
    std::uint16_t tag = read_u16(bytes, position);
    std::uint64_t length = read_u32(bytes, position + 2);
    // One bad record discards the whole list, unlike parse_flat_spans, which keeps the records
    // before it.
    if (tag == 0 || position + 6 + length > bytes.size()) return {};
    auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(position + 6);
    items.emplace_back(tag, Bytes(begin, begin + static_cast<std::ptrdiff_t>(length)));
    position += 6 + length;
    if (position >= bytes.size()) return items;
  }
}

const TlvNode* find_page_node(const TlvNode& node) {
  // The node itself is tested first because the search below starts at its children.
  if (node.tag == "0702") return &node;
  return find_node(node.children, "0702");
}

std::vector<RawPage> parse_pages(const TlvNode* page_node) {
  std::vector<RawPage> pages;
  if (!page_node) return pages;
  auto level1 = tlv_items_int(page_node->data);
  for (const Bytes* container : int_items(level1, 28000)) {
    auto level2 = tlv_items_int(*container);
    for (const Bytes* list : int_items(level2, 28001)) {
      auto level3 = tlv_items_int(*list);
      for (const Bytes* entry : int_items(level3, 29000)) {
        auto page = tlv_items_int(*entry);
        // Covers both empty and malformed entries; the pages after them are still read, in stored
        // order.
        if (page.empty()) continue;
        if (auto read = read_page(page)) pages.push_back(std::move(*read));
      }
    }
  }
  return pages;
}

}  // namespace quorvel
