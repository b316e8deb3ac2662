/*
 * Slides through the bytes one offset at a time, looking for a short named string, an empty string
 * and a known flags word in a row. A match is only a candidate: its body must also read without
 * throwing before the page is kept. The slot table from the walk tells layer references apart from
 * other words.
 */
#include "quorvel/legacy/page_scan.hpp"

#include <stdexcept>

#include "quorvel/legacy/appearance_readers.hpp"

namespace quorvel::legacy {

namespace {

constexpr std::uint32_t kPageFlags = 0xC00;
constexpr std::uint32_t kHiddenLayersBit = 0x20;

bool names_layer(const LegacySlotTable& table, std::uint16_t slot) {
  auto it = table.slots->find(slot);
  return it != table.slots->end() && !it->second.is_class && it->second.class_name == "CLayer";
}

// Reads the page body after its flags into the page: its camera's view where it holds one, and
// its hidden layers; throws to drop the candidate.
void read_page_body(ByteView bytes, std::uint64_t at, std::uint32_t flags, LegacySlotTable& table,
                    RawPage& page) {
  ArchiveCursor cursor(bytes, at);
  std::optional<RawCamera> camera;
  skip_typed_ref(table, cursor, "CCamera",
                 [&camera](ArchiveCursor& c) { camera = read_camera_fields(c, std::nullopt); });
  // With no camera read, the page keeps its initial view values.
  if (camera) {
    page.eye = camera->eye, page.target = camera->target, page.up = camera->up;
    page.fov = camera->fov, page.orthographic = camera->orthographic, page.ortho_height = camera->ortho_height;
  }
  skip_typed_ref(table, cursor, "CDib", read_dib_body);
  if (flags & kHiddenLayersBit) {
    // The list has no count: it ends at the first word that is not a layer's slot, which is left
    // unread for the marker check.
    for (;;) {
      std::uint16_t slot = cursor.peek_u16();
      if (!names_layer(table, slot)) break;
      page.layer_ids.push_back(slot);
      cursor.pos += 2;
    }
    if (cursor.peek_u32() != 1) throw std::runtime_error("unexpected hidden-layers marker");
  }
}

}  // namespace

std::vector<RawPage> scan_pages_for_layers(ByteView bytes, std::size_t start,
                                           LegacySlotTable table) {
  std::vector<RawPage> pages;
  ArchiveCursor name_reader(bytes, 0);
  for (std::uint64_t m = start; m + 4 <= bytes.size(); ++m) {
    if (!name_reader.marker_at(m)) continue;
    if (m + 3 >= bytes.size()) break;
    std::uint64_t b = bytes[m + 3];
    if (b < 1 || b > 40) continue;
    // Each name unit takes two bytes: with m = 100 and b = 5, the empty string is at 114, the
    // flags at 118 and the body at 122.
    std::uint64_t empty = m + 4 + 2 * b;
    if (empty + 4 > bytes.size() || !name_reader.marker_at(empty) || bytes[empty + 3] != 0) continue;
    if (empty + 8 > bytes.size()) continue;
    std::uint32_t flags = bytes.u32(empty + 4);
    // Accepts exactly 0xC00 and 0xC20.
    if ((flags & ~kHiddenLayersBit) != kPageFlags) continue;
    RawPage page;
    name_reader.pos = m;
    page.name = name_reader.utf16();
    try {
      read_page_body(bytes, empty + 8, flags, table, page);
    } catch (const std::bad_alloc&) {
      throw;  // out of memory is the command's to report
    } catch (const std::exception&) {
      continue;
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

}  // namespace quorvel::legacy
