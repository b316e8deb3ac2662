/*
 * Reads scene pages and the model's own camera from nested records looked up by numeric tag. Each
 * level goes through tlv_items_int, which gives an empty list for a damaged one, so damage reads
 * as a missing item. parse_pages hands each entry to read_page, and both pages and
 * parse_model_camera decode cameras through camera_of.
 */
#include "quorvel/modern/pages.hpp"

#include "quorvel/modern/collectors.hpp"

namespace quorvel {
namespace {

// Returning the view by value lets callers pass a temporary list; the bytes belong to the source,
// not to the list.
std::optional<ByteView> first_int_item(const std::vector<IntItem>& items, std::uint16_t tag) {
  for (const auto& [item_tag, payload] : items) {
    if (item_tag == tag) return payload;
  }
  return std::nullopt;
}

std::vector<ByteView> int_items(const std::vector<IntItem>& items, std::uint16_t tag) {
  std::vector<ByteView> out;
  for (const auto& [item_tag, payload] : items) {
    if (item_tag == tag) out.push_back(payload);
  }
  return out;
}

std::optional<Point3> point_of(const std::optional<ByteView>& payload) {
  if (!payload || payload->size() != 24) return std::nullopt;
  return Point3{payload->f64(0), payload->f64(8), payload->f64(16)};
}

// A camera record's items (13500); none without both eye and target.
std::optional<RawCamera> camera_of(ByteView camera) {
  const auto items = tlv_items_int(camera);
  const auto eye = point_of(first_int_item(items, 13501));
  const auto target = point_of(first_int_item(items, 13502));
  if (!eye || !target) return std::nullopt;
  RawCamera out{*eye, *target, point_of(first_int_item(items, 13503))};
  auto fov = first_int_item(items, 13508);
  if (fov && fov->size() == 8) out.fov = fov->f64(0);
  auto projection = first_int_item(items, 13506);
  // A first byte of 0 means orthographic; an absent or empty item leaves the field at its default.
  if (projection && !projection->empty()) out.orthographic = (*projection)[0] == 0;
  auto height = first_int_item(items, 13507);
  if (height && height->size() == 8) out.ortho_height = height->f64(0);
  return out;
}

void read_camera(const std::vector<IntItem>& page, RawPage& out) {
  auto block = first_int_item(page, 29002);
  if (!block) return;
  auto camera = first_int_item(tlv_items_int(*block), 13500);
  if (!camera) return;
  const auto read = camera_of(*camera);
  // Nothing is copied unless both eye and target were read, so read_page can later tell that the
  // page has no camera.
  if (!read) return;
  out.eye = read->eye;
  out.target = read->target;
  out.up = read->up;
  out.fov = read->fov;
  out.orthographic = read->orthographic;
  out.ortho_height = read->ortho_height;
}

void read_layer_ids(const std::vector<IntItem>& page, RawPage& out) {
  auto list = first_int_item(page, 29008);
  if (!list) return;
  std::size_t position = 0;
  while (position + 1 <= list->size()) {
    // Each id is a length byte followed by that many bytes. A length of 1 at offset 0 takes byte 1
    // and puts the next length at 2; if that is 2, bytes 3 and 4 follow. A zero or overrunning
    // length ends the list, keeping the ids already read.
    std::size_t n = (*list)[position];
    if (n == 0 || position + 1 + n > list->size()) break;
    out.layer_ids.push_back(static_cast<std::int64_t>(list->varint(position + 1, n)));
    position += 1 + n;
  }
}

std::optional<RawPage> read_page(const std::vector<IntItem>& page) {
  RawPage out;
  if (auto block = first_int_item(page, 28500)) {
    if (auto name = first_int_item(tlv_items_int(*block), 28501)) {
      out.name.assign(name->begin(), name->end());
    }
  }
  read_camera(page, out);
  read_layer_ids(page, out);
  if (!out.eye || !out.target) return std::nullopt;
  return out;
}

}  // namespace

std::vector<IntItem> tlv_items_int(ByteView bytes) {
  std::vector<IntItem> items;
  Records records(bytes);
  for (const Record& record : records) {
    if (record.numeric_tag() == 0) return {};
    items.emplace_back(record.numeric_tag(), record.payload);
  }
  // Checked once the loop has run through, so a list damaged at its end loses even the records
  // read before it.
  if (records.ending() != SequenceEnd::clean) return {};
  return items;
}

std::optional<RawCamera> parse_model_camera(ByteView record) {
  const auto camera = first_int_item(tlv_items_int(record), 13500);
  return camera ? camera_of(*camera) : std::nullopt;
}

std::vector<RawPage> parse_pages(const std::optional<TlvNode>& page_node) {
  std::vector<RawPage> pages;
  if (!page_node) return pages;
  auto level1 = tlv_items_int(page_node->data);
  // Every container and list is read, not just the first, and a damaged one leaves the pages of
  // the others in place.
  for (ByteView container : int_items(level1, 28000)) {
    auto level2 = tlv_items_int(container);
    for (ByteView list : int_items(level2, 28001)) {
      auto level3 = tlv_items_int(list);
      for (ByteView entry : int_items(level3, 29000)) {
        auto page = tlv_items_int(entry);
        if (page.empty()) continue;
        if (auto read = read_page(page)) pages.push_back(std::move(*read));
      }
    }
  }
  return pages;
}

}  // namespace quorvel
