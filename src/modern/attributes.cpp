/*
 * Turns nested tag-length-value payloads into text dictionaries and nine-number texture matrices.
 * For dictionaries, dictionary_walk looks for a name record and hands the record after it to
 * property_walk, which pairs keys with the values that decode_value renders as text. These walks
 * pass absolute offsets into one unchanged buffer, so going down a level copies no payload. The
 * depth count is handed on from one walk to the next, so the limit covers the whole chain.
 */
#include "quorvel/modern/attributes.hpp"

#include <charconv>
#include <stdexcept>

namespace quorvel {
namespace {

// Nesting is bounded like the record tree so that a hostile payload cannot exhaust the stack.
void check_depth(std::size_t depth) {
  // The limit itself still passes. In a definition's payload, one level more ends up as a warning
  // from collect_definitions.
  if (depth > kMaxTlvDepth) throw std::runtime_error("attribute records nested too deeply");
}

std::string span_text(const Bytes& bytes, std::uint64_t start, std::uint64_t end) {
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                     bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

// Only the first record of the range is decoded. An unknown tag, a wrong length and an empty range
// all give empty text.
std::string decode_value(const Bytes& bytes, std::uint64_t start, std::uint64_t end,
                         std::size_t depth) {
  check_depth(depth);
  auto records = parse_flat_spans(bytes, start, end);
  if (records.empty()) return {};
  const auto& [tag, span] = records.front();
  const auto [s, e] = span;
  const std::uint64_t length = e - s;
  if (tag == "AD38") return span_text(bytes, s, e);
  // The length is tested before the read, so a payload of the wrong size falls through to empty
  // text.
  if ((tag == "AF38" || tag == "A938") && length == 8) return format_double(read_f64(bytes, s));
  if (tag == "A738" && length == 4) return std::to_string(read_i32(bytes, s));
  if ((tag == "B438" || tag == "B538") && length == 24) {
    return format_double(read_f64(bytes, s)) + "," + format_double(read_f64(bytes, s + 8)) + "," +
           format_double(read_f64(bytes, s + 16));
  }
  if (tag == "AE38") {
    std::string joined;
    bool first = true;
    for (const auto& [element_tag, element] : parse_flat_spans(bytes, s, e)) {
      if (element_tag != "A438") continue;
      // A flag is used because joined may still be empty after an element: an empty value followed
      // by 2 must give ",2".
      if (!first) joined += ",";
      first = false;
      joined += decode_value(bytes, element.first, element.second, depth + 1);
    }
    return joined;
  }
  return {};
}

void property_walk(const Bytes& bytes, std::uint64_t first, std::uint64_t end,
                   std::map<std::string, std::string>& dictionary, std::size_t depth) {
  check_depth(depth);
  // Local to this level, so a key is never paired with a value inside a nested container.
  std::string pending_key;
  for (const auto& [tag, span] : parse_flat_spans(bytes, first, end)) {
    if (tag == "B636") {
      pending_key = span_text(bytes, span.first, span.second);
    } else if (tag == "A438" && !pending_key.empty()) {
      // A438 is also a container tag, so this branch must come before the container test: after a
      // key it is a value, without one it is walked into.
      dictionary[pending_key] = decode_value(bytes, span.first, span.second, depth + 1);
      pending_key.clear();
    } else if (is_prop_container_tag(tag)) {
      property_walk(bytes, span.first, span.second, dictionary, depth + 1);
    }
  }
}

void dictionary_walk(const Bytes& bytes, std::uint64_t first, std::uint64_t end,
                     AttributeDictionaries& out, std::size_t depth) {
  check_depth(depth);
  auto records = parse_flat_spans(bytes, first, end);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& [tag, span] = records[i];
    if (tag == "B436") {
      std::map<std::string, std::string> dictionary;
      // The record after the name is taken whatever its tag. A name at the end of the level still
      // gets an empty dictionary.
      if (i + 1 < records.size()) {
        const auto& next = records[i + 1].second;
        property_walk(bytes, next.first, next.second, dictionary, depth + 1);
      }
      // The next record is not skipped, so the loop visits it again and finds dictionaries nested
      // inside it.
      out[span_text(bytes, span.first, span.second)] = std::move(dictionary);
    } else if (is_prop_container_tag(tag)) {
      dictionary_walk(bytes, span.first, span.second, out, depth + 1);
    }
  }
}

const Bytes* first_item(const std::vector<std::pair<std::string, Bytes>>& items, const char* tag) {
  for (const auto& [item_tag, value] : items) {
    if (item_tag == tag) return &value;
  }
  return nullptr;
}

std::optional<UvMatrix> side_mapping(const std::vector<std::pair<std::string, Bytes>>& items,
                                     const char* side_tag) {
  const Bytes* side = first_item(items, side_tag);
  if (!side) return std::nullopt;
  auto side_items = parse_flat(*side);
  const Bytes* holder = first_item(side_items, "1327");
  if (!holder) return std::nullopt;
  auto holder_items = parse_flat(*holder);
  const Bytes* matrix = first_item(holder_items, "1527");
  // Nine doubles of 8 bytes make 72.
  if (!matrix || matrix->size() != 72) return std::nullopt;
  UvMatrix m;
  for (std::size_t k = 0; k < 9; ++k) m[k] = read_f64(*matrix, 8 * k);
  return m;
}

}  // namespace

std::vector<SpanRecord> parse_flat_spans(const Bytes& bytes, std::uint64_t first,
                                         std::uint64_t end) {
  std::vector<SpanRecord> records;
  while (first + 6 <= end) {
    std::uint64_t length = read_u32(bytes, first + 2);
    // For a range of 20 bytes, a first record of length 4 ends at 10. A second one claiming 5 has
    // only 20 - 10 - 6 = 4 left, so just the first is returned.
    if (length > end - first - 6) break;
    records.emplace_back(tag_at(bytes, first), std::make_pair(first + 6, first + 6 + length));
    first += 6 + length;
  }
  return records;
}

bool is_prop_container_tag(const std::string& tag) {
  return tag == "DD05" || tag == "B036" || tag == "B136" || tag == "B236" || tag == "B336" ||
         tag == "B536" || tag == "A438" || tag == "AE38";
}

std::string format_double(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no terminating null, so result.ptr marks the end of the text.
  return std::string(buffer, result.ptr);
}

std::string decode_a438_value(const Bytes& bytes, std::uint64_t start, std::uint64_t end) {
  return decode_value(bytes, start, end, 0);
}

void extract_attribute_dictionaries(const Bytes& bytes, AttributeDictionaries& out) {
  dictionary_walk(bytes, 0, bytes.size(), out, 0);
}

std::pair<std::optional<UvMatrix>, std::optional<UvMatrix>> uv(const Bytes& bytes) {
  auto items = parse_flat(bytes);
  return {side_mapping(items, "1127"), side_mapping(items, "1227")};
}

}  // namespace quorvel
