/*
 * Finds linear dimensions by searching the raw model.dat bytes for their record header, without
 * regard to the record tree, and resolves both ends of each to points. An end stores its point
 * directly or names a vertex and perhaps an instance, looked up in maps that scan_vertex_positions
 * and scan_instance_transforms must have filled beforehand. Scans and lookups key by the hex text
 * of identifier bytes. A malformed level splits to nothing, so a damaged end drops its dimension.
 */
#include "quorvel/modern/dimensions.hpp"

#include <cstring>

#include "quorvel/geometry/transforms.hpp"
#include "quorvel/modern/collectors.hpp"
#include "quorvel/modern/pages.hpp"

namespace quorvel {
namespace {

// Takes off an embedded DE05 header, so that keys made from vertices and instances match the bare
// identifiers in a dimension's references. With a length of 4 the identifier is bytes 6 to 9; a
// length that overruns leaves the payload whole.
ByteView identifier_bytes(ByteView payload) {
  if (payload.size() >= 6 && payload[0] == 0xDE && payload[1] == 0x05) {
    std::uint64_t k = payload.u32(2);
    if (k <= payload.size() - 6) return payload.sub(6, k);
  }
  return payload;
}

Point3 point_at(ByteView payload) { return {payload.f64(0), payload.f64(8), payload.f64(16)}; }

// Real dimension levels hold a handful of items; the cap keeps the byte-by-byte search linear
// when hostile bytes make every hit walk a long chain of records.
constexpr std::size_t kMaxDimensionItems = 64;

// tlv_items_int with nothing past the item cap.
std::vector<IntItem> split(ByteView bytes) {
  std::vector<IntItem> items;
  Records records(bytes);
  for (const Record& record : records) {
    // A 65th record or a numeric tag of 0 rejects the whole level rather than returning the items
    // so far.
    if (items.size() == kMaxDimensionItems || record.numeric_tag() == 0) return {};
    items.emplace_back(record.numeric_tag(), record.payload);
  }
  if (records.ending() != SequenceEnd::clean) return {};
  return items;
}

// The pointer goes into items, so the vector must outlive it: callers keep each split result in a
// named local.
const ByteView* first_payload(const std::vector<IntItem>& items, std::uint16_t tag) {
  for (const auto& [item_tag, payload] : items) {
    if (item_tag == tag) return &payload;
  }
  return nullptr;
}

std::optional<Point3> point_of(const ByteView* span) {
  if (!span || span->size() != 24) return std::nullopt;
  return point_at(*span);
}

void scan_transforms(const TlvNode& node, InstanceTransforms& transforms,
                     const std::vector<double>& parent) {
  if (node.tag != 0x6419) {
    for (const TlvNode child : node.children) scan_transforms(child, transforms, parent);
    return;
  }
  std::optional<std::string> key;
  if (const auto drawing = find_node(node.children, 0xD007)) {
    if (const auto id = find_node(drawing->children, 0xDC05))
      key = hex_upper(identifier_bytes(id->data));
  }
  const auto placement = find_node(node.children, 0x6619);
  std::vector<double> world = parent;
  // Thirteen doubles of 8 bytes make 104. Any other size counts as no placement, and the instance
  // takes on its container's transform.
  if (placement && placement->data.size() == 104) {
    std::vector<double> local(13);
    for (std::size_t k = 0; k < 13; ++k) local[k] = placement->data.f64(8 * k);
    world = multiply_matrices(parent, local);
  }
  // With no placement on the way down this is still the empty vector the scan began with, and
  // resolve_end then leaves the vertex position as stored.
  if (key) transforms[*key] = world;
  for (const TlvNode child : node.children) scan_transforms(child, transforms, world);
}

std::optional<Point3> resolve_end(ByteView description, const VertexPositions& positions,
                                  const InstanceTransforms& transforms) {
  auto l0 = split(description);
  const ByteView* end_point = first_payload(l0, 21000);
  if (!end_point) return std::nullopt;
  auto l1 = split(*end_point);
  const ByteView* direct = first_payload(l1, 21001);
  // A flag of 1 settles on the stored point: if that point is missing or not 24 bytes, the vertex
  // reference is not tried.
  if (direct && direct->size() == 4 && direct->u32(0) == 1) {
    return point_of(first_payload(l1, 21002));
  }
  const ByteView* reference = first_payload(l1, 21003);
  if (!reference) return std::nullopt;
  auto l2 = split(*reference);
  const ByteView* vertex_ref = first_payload(l2, 21500);
  if (!vertex_ref) return std::nullopt;
  auto l3 = split(*vertex_ref);
  const ByteView* vertex = first_payload(l3, 21501);
  if (!vertex) return std::nullopt;
  auto found = positions.find(hex_upper(*vertex));
  if (found == positions.end()) return std::nullopt;
  const ByteView* instance = first_payload(l3, 21502);
  if (instance && !instance->empty()) {
    // The first byte gives the identifier's length: in a 5-byte payload, 4 takes bytes 1 to 4 and
    // 5 is refused. Without a usable instance the vertex position is returned untransformed.
    std::uint64_t h = (*instance)[0];
    if (h > 0 && h < instance->size()) {
      auto placed = transforms.find(hex_upper(instance->sub(1, h)));
      if (placed != transforms.end() && !placed->second.empty()) {
        return transform_point(placed->second, found->second);
      }
    }
  }
  return found->second;
}

}  // namespace

void scan_vertex_positions(const TlvNode& node, VertexPositions& positions) {
  if (node.tag == 0xC409) {
    const auto id = find_node(node.children, 0xDC05);
    const auto position = find_node(node.children, 0xC509);
    if (id && position && position->data.size() == 24) {
      positions[hex_upper(identifier_bytes(id->data))] = point_at(position->data);
    }
  }
  for (const TlvNode child : node.children) scan_vertex_positions(child, positions);
}

void scan_instance_transforms(const TlvNode& node, InstanceTransforms& transforms) {
  scan_transforms(node, transforms, {});
}

std::vector<std::uint64_t> find_dimension_records(ByteView bytes) {
  std::vector<std::uint64_t> records;
  // Also keeps the subtraction below from wrapping.
  if (bytes.size() < 6) return records;
  // Every byte of model.dat is looked at: memchr finds the tag's first byte many times faster.
  const std::uint8_t* const first = bytes.data();
  const std::uint8_t* const last = first + (bytes.size() - 6);  // the last place a header fits
  // After each hit, good or bad, the search resumes one byte on, so a header inside another
  // record's payload is found too.
  for (const std::uint8_t* at = first; at <= last; ++at) {
    const auto left = static_cast<std::size_t>(last - at) + 1;
    at = static_cast<const std::uint8_t*>(std::memchr(at, 0xCC, left));
    if (!at) break;
    if (at[1] != 0x5B) continue;
    const auto x = static_cast<std::uint64_t>(at - first);
    std::uint64_t length = bytes.u32(x + 2);
    // Since x is at most size - 6, this cannot wrap. In 100 bytes, a header at 10 leaves room for
    // a length of at most 84.
    if (length < 40 || length > bytes.size() - x - 6) continue;
    auto items = split(bytes.sub(x + 6, length));
    if (first_payload(items, 23501) && first_payload(items, 23502)) records.push_back(x);
  }
  return records;
}

std::vector<RawDimension> parse_dimensions(ByteView bytes, const VertexPositions& positions,
                                           const InstanceTransforms& transforms) {
  return parse_dimensions(bytes, find_dimension_records(bytes), positions, transforms);
}

std::vector<RawDimension> parse_dimensions(ByteView bytes,
                                           const std::vector<std::uint64_t>& records,
                                           const VertexPositions& positions,
                                           const InstanceTransforms& transforms) {
  std::vector<RawDimension> dimensions;
  for (std::uint64_t x : records) {
    // The offsets must come from find_dimension_records on the same bytes: then the length is in
    // bounds and both ends are present, which is why they are dereferenced unchecked.
    auto items = split(bytes.sub(x + 6, bytes.u32(x + 2)));
    const ByteView* first = first_payload(items, 23501);
    const ByteView* second = first_payload(items, 23502);
    auto start = resolve_end(*first, positions, transforms);
    auto end = resolve_end(*second, positions, transforms);
    if (!start || !end) continue;
    RawDimension dimension;
    dimension.start = *start;
    dimension.end = *end;
    dimension.point_a = point_of(first_payload(items, 23503));
    dimension.point_b = point_of(first_payload(items, 23504));
    const ByteView* value = first_payload(items, 23506);
    if (value && value->size() == 8) dimension.value = value->f64(0);
    dimensions.push_back(std::move(dimension));
  }
  return dimensions;
}

}  // namespace quorvel
