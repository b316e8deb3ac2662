/*
 * Finds dimension records by searching raw bytes and works out the two end points of each. An end
 * is either stored as a point or refers to a vertex, optionally placed by an instance. Such
 * references are looked up by the hex text of identifier bytes, so scan_vertex_positions and
 * scan_instance_transforms must have filled their maps before parse_dimensions runs. The search
 * for records is separate from their parsing, and the parser relies on the checks the search has
 * made.
 */
#include "quorvel/modern/dimensions.hpp"

#include "quorvel/geometry/transforms.hpp"
#include "quorvel/modern/collectors.hpp"
#include "quorvel/modern/pages.hpp"

namespace quorvel {
namespace {

// Strips the DE05 header where there is one, so that map keys hold the bare identifier that
// dimension records refer to. A 22-byte payload with an inner length of 16 yields bytes 6 to 21;
// if the inner length does not fit, the payload is used whole.
Bytes identifier_bytes(const Bytes& payload) {
  if (payload.size() >= 6 && payload[0] == 0xDE && payload[1] == 0x05) {
    std::uint64_t k = read_u32(payload, 2);
    if (k <= payload.size() - 6)
      return Bytes(payload.begin() + 6, payload.begin() + 6 + static_cast<std::ptrdiff_t>(k));
  }
  return payload;
}

// The payload must hold at least 24 bytes; the caller checks this.
Point3 point_at(const Bytes& payload) {
  return {read_f64(payload, 0), read_f64(payload, 8), read_f64(payload, 16)};
}

// A numeric-tag item located in the model.dat bytes, without copying its payload.
struct Span {
  std::uint16_t tag = 0;
  // Absolute offsets of the payload, without its six-byte header; end is one past the last byte.
  std::uint64_t first = 0;
  std::uint64_t end = 0;
};

// Real dimension levels hold a handful of items; the cap keeps the byte-by-byte search linear
// when hostile bytes make every hit walk a long chain of records.
constexpr std::size_t kMaxDimensionItems = 64;

// tlv_items_int over [first, end) of bytes: all or nothing, and nothing past the item cap.
std::vector<Span> split(const Bytes& bytes, std::uint64_t first, std::uint64_t end) {
  std::vector<Span> items;
  if (first == end) return items;
  for (std::uint64_t position = first;;) {
    // A list of exactly 64 items is accepted if it ends at end; any bytes after the 64th make the
    // whole result empty.
    if (position + 6 > end || items.size() == kMaxDimensionItems) return {};
    std::uint16_t tag = read_u16(bytes, position);
    std::uint64_t length = read_u32(bytes, position + 2);
    // The test above keeps the subtraction from wrapping. In a 10-byte range, a length of 4 lands
    // exactly on the end and is accepted, while 3 leaves one stray byte and the next round returns
    // nothing.
    if (tag == 0 || length > end - position - 6) return {};
    items.push_back(Span{tag, position + 6, position + 6 + length});
    position += 6 + length;
    if (position >= end) return items;
  }
}

const Span* first_span(const std::vector<Span>& items, std::uint16_t tag) {
  for (const auto& item : items) {
    if (item.tag == tag) return &item;
  }
  return nullptr;
}

// The span must not be null, so callers test the pointer first.
std::uint64_t size_of(const Span* span) { return span->end - span->first; }

Bytes bytes_of(const Bytes& bytes, std::uint64_t first, std::uint64_t end) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(first),
               bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

std::optional<Point3> point_of(const Bytes& bytes, const Span* span) {
  if (!span || size_of(span) != 24) return std::nullopt;
  return Point3{read_f64(bytes, span->first), read_f64(bytes, span->first + 8),
                read_f64(bytes, span->first + 16)};
}

void scan_transforms(const TlvNode& node, InstanceTransforms& transforms,
                     const std::vector<double>& parent) {
  // Nodes with other tags have no placement of their own and hand the parent's transform down
  // unchanged.
  if (node.tag != "6419") {
    for (const auto& child : node.children) scan_transforms(child, transforms, parent);
    return;
  }
  std::optional<std::string> key;
  if (const TlvNode* drawing = find_node(node.children, "D007")) {
    if (const TlvNode* id = find_node(drawing->children, "DC05"))
      key = hex_upper(identifier_bytes(id->data));
  }
  const TlvNode* placement = find_node(node.children, "6619");
  std::vector<double> world = parent;
  // Thirteen doubles of 8 bytes make 104. With no placement, or one of another size, the node
  // keeps its parent's transform.
  if (placement && placement->data.size() == 104) {
    std::vector<double> local(13);
    for (std::size_t k = 0; k < 13; ++k) local[k] = read_f64(placement->data, 8 * k);
    world = multiply_matrices(parent, local);
  }
  // A node without an identifier gets no entry, but its transform still applies to everything
  // below it.
  if (key) transforms[*key] = world;
  for (const auto& child : node.children) scan_transforms(child, transforms, world);
}

std::optional<Point3> resolve_end(const Bytes& bytes, const Span& description,
                                  const VertexPositions& positions,
                                  const InstanceTransforms& transforms) {
  auto l0 = split(bytes, description.first, description.end);
  const Span* end_point = first_span(l0, 21000);
  if (!end_point) return std::nullopt;
  auto l1 = split(bytes, end_point->first, end_point->end);
  const Span* direct = first_span(l1, 21001);
  // A flag of 1 settles the matter: if the point is then missing or not 24 bytes long, the end is
  // unresolved and the vertex reference is not tried.
  if (direct && size_of(direct) == 4 && read_u32(bytes, direct->first) == 1) {
    return point_of(bytes, first_span(l1, 21002));
  }
  const Span* reference = first_span(l1, 21003);
  if (!reference) return std::nullopt;
  auto l2 = split(bytes, reference->first, reference->end);
  const Span* vertex_ref = first_span(l2, 21500);
  if (!vertex_ref) return std::nullopt;
  auto l3 = split(bytes, vertex_ref->first, vertex_ref->end);
  const Span* vertex = first_span(l3, 21501);
  if (!vertex) return std::nullopt;
  auto found = positions.find(hex_upper(bytes_of(bytes, vertex->first, vertex->end)));
  // An unknown vertex leaves the end unresolved, which drops the whole dimension.
  if (found == positions.end()) return std::nullopt;
  const Span* instance = first_span(l3, 21502);
  if (instance && size_of(instance) > 0) {
    std::uint64_t h = bytes[instance->first];
    // The first byte counts the identifier bytes that follow it. In a 17-byte payload a count of
    // 16 fits, while 17 would run past the end.
    if (h > 0 && h < size_of(instance)) {
      auto placed =
          transforms.find(hex_upper(bytes_of(bytes, instance->first + 1, instance->first + 1 + h)));
      // An empty transform means that no placement was found on the path to the instance, so the
      // vertex position is used as it is. An unknown instance has the same result.
      if (placed != transforms.end() && !placed->second.empty()) {
        return transform_point(placed->second, found->second);
      }
    }
  }
  return found->second;
}

}  // namespace

void scan_vertex_positions(const TlvNode& node, VertexPositions& positions) {
  if (node.tag == "C409") {
    const TlvNode* id = find_node(node.children, "DC05");
    const TlvNode* position = find_node(node.children, "C509");
    // The position is stored as found, with no transform applied; resolve_end places it later.
    if (id && position && position->data.size() == 24) {
      positions[hex_upper(identifier_bytes(id->data))] = point_at(position->data);
    }
  }
  for (const auto& child : node.children) scan_vertex_positions(child, positions);
}

void scan_instance_transforms(const TlvNode& node, InstanceTransforms& transforms) {
  // The empty parent stands for no transform yet.
  scan_transforms(node, transforms, {});
}

std::vector<std::uint64_t> find_dimension_records(const Bytes& bytes) {
  std::vector<std::uint64_t> records;
  // The search moves on by one byte even after a hit, because a record may start at any offset,
  // including inside another one.
  for (std::uint64_t x = 0; x + 6 <= bytes.size(); ++x) {
    if (bytes[x] != 0xCC || bytes[x + 1] != 0x5B) continue;
    std::uint64_t length = read_u32(bytes, x + 2);
    // The upper bound keeps the split inside the buffer, and the loop condition keeps the
    // subtraction from wrapping.
    if (length < 40 || length > bytes.size() - x - 6) continue;
    auto items = split(bytes, x + 6, x + 6 + length);
    // parse_dimensions dereferences both spans without a test, so a record lacking either must not
    // get into the list.
    if (first_span(items, 23501) && first_span(items, 23502)) records.push_back(x);
  }
  return records;
}

std::vector<RawDimension> parse_dimensions(const Bytes& bytes, const VertexPositions& positions,
                                           const InstanceTransforms& transforms) {
  return parse_dimensions(bytes, find_dimension_records(bytes), positions, transforms);
}

std::vector<RawDimension> parse_dimensions(const Bytes& bytes,
                                           const std::vector<std::uint64_t>& records,
                                           const VertexPositions& positions,
                                           const InstanceTransforms& transforms) {
  std::vector<RawDimension> dimensions;
  for (std::uint64_t x : records) {
    std::uint64_t length = read_u32(bytes, x + 2);
    // The offsets must come from find_dimension_records on these same bytes, since neither the
    // length nor the two end items are checked again.
    auto items = split(bytes, x + 6, x + 6 + length);
    const Span* first = first_span(items, 23501);
    const Span* second = first_span(items, 23502);
    auto start = resolve_end(bytes, *first, positions, transforms);
    auto end = resolve_end(bytes, *second, positions, transforms);
    // Unresolved records are left out, so the result can be shorter than records and its indices
    // need not match.
    if (!start || !end) continue;
    RawDimension dimension;
    dimension.start = *start;
    dimension.end = *end;
    // The remaining items are optional; a missing or wrongly sized one leaves its field unset and
    // keeps the dimension.
    dimension.point_23503 = point_of(bytes, first_span(items, 23503));
    dimension.point_23504 = point_of(bytes, first_span(items, 23504));
    const Span* value = first_span(items, 23506);
    if (value && size_of(value) == 8) dimension.value_23506 = read_f64(bytes, value->first);
    dimensions.push_back(std::move(dimension));
  }
  return dimensions;
}

}  // namespace quorvel
