/*
 * Decodes nested tagged records into attribute dictionaries, single attribute values and UV
 * matrices. dictionary_walk finds the dictionaries, property_walk fills each with key and value
 * pairs, and decode_value turns a value payload into a kind and text or a list. The three pass on
 * one running depth, so the nesting limit applies to the whole descent and not to each function
 * separately.
 */
#include "quorvel/modern/attribute_records.hpp"

#include <charconv>
#include <stdexcept>

#include "quorvel/format/records.hpp"
#include "quorvel/modern/tlv.hpp"

namespace quorvel {
namespace {

// Nesting is bounded like the record tree so that a hostile payload cannot exhaust the stack.
void check_depth(std::size_t depth) {
  if (depth > kMaxTlvDepth) throw std::runtime_error("attribute records nested too deeply");
}

std::string text_of(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

// Only the first record counts. Fixed-size kinds are matched by tag and length together, so the
// numeric reads stay within the payload; a known tag with another length ends up as Empty, like an
// unknown tag.
AttributeValue decode_value(ByteView bytes, std::size_t depth) {
  check_depth(depth);
  Records records(bytes);
  auto first = records.begin();
  if (first == records.end()) return {AttributeKind::Empty, {}};
  const std::uint16_t tag = first->tag;
  const ByteView value = first->payload;
  const std::uint64_t length = value.size();
  if (tag == 0xAD38) return text_of(value);
  if ((tag == 0xAF38 || tag == 0xA938) && length == 8) {
    return {AttributeKind::Real, format_double(value.f64(0))};
  }
  if (tag == 0xA738 && length == 4) return {AttributeKind::Integer, std::to_string(value.i32(0))};
  // One byte, 0 or 1 in every real file, under keys such as IsClassified and LoopSlideshow.
  if (tag == 0xAA38 && length == 1) return {AttributeKind::Boolean, std::to_string(value[0])};
  AttributeValue list{AttributeKind::List, {}};
  if ((tag == 0xB438 || tag == 0xB538) && length == 24) {
    // Three doubles at byte offsets 0, 8 and 16 fill the 24 bytes.
    for (std::size_t k = 0; k < 3; ++k) {
      list.elements.push_back({AttributeKind::Real, format_double(value.f64(8 * k))});
    }
  } else if (tag == 0xAE38) {
    for (const Record& element : Records(value)) {
      if (element.tag == 0xA438) list.elements.push_back(decode_value(element.payload, depth + 1));
    }
  } else {
    return {AttributeKind::Empty, {}};
  }
  // Runs once the elements are complete, including nested lists, which have already been joined by
  // their own call.
  join_elements(list);
  return list;
}

// Pairs a key record with the next value record at the same level. Of two keys in a row the later
// one counts, and a repeated key keeps its last value.
void property_walk(ByteView bytes, AttributeDictionary& dictionary,
                   std::size_t depth) {
  check_depth(depth);
  std::string pending_key;
  for (const Record& record : Records(bytes)) {
    if (record.tag == 0xB636) {
      pending_key = text_of(record.payload);
    } else if (record.tag == 0xA438 && !pending_key.empty()) {
      // A value record without a pending key does not reach this branch; its tag is also a
      // container tag, so it is searched for properties instead.
      dictionary[pending_key] = decode_value(record.payload, depth + 1);
      pending_key.clear();
    } else if (is_prop_container_tag(record.tag)) {
      property_walk(record.payload, dictionary, depth + 1);
    }
  }
}

void dictionary_walk(ByteView bytes, AttributeDictionaries& out, std::size_t depth) {
  check_depth(depth);
  // Read into a vector because a dictionary's name and its properties are neighbouring records,
  // which needs a look ahead.
  const auto records = read_records(bytes);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& record = records[i];
    if (record.tag == 0xB436) {
      AttributeDictionary dictionary;
      // The following record is not skipped: the loop visits it next, so dictionaries nested
      // inside it are found too. A name in last place gives an empty dictionary, and a repeated
      // name replaces the earlier one.
      if (i + 1 < records.size()) property_walk(records[i + 1].payload, dictionary, depth + 1);
      out[text_of(record.payload)] = std::move(dictionary);
    } else if (is_prop_container_tag(record.tag)) {
      dictionary_walk(record.payload, out, depth + 1);
    }
  }
}

std::optional<ByteView> first_item(ByteView bytes, std::uint16_t tag) {
  for (const Record& item : Records(bytes)) {
    if (item.tag == tag) return item.payload;
  }
  return std::nullopt;
}

// Descends from the side record through 0x1327 to 0x1527, taking the first match at each level. A
// missing level, or a matrix that is not nine doubles (72 bytes), gives no mapping.
std::optional<UvMatrix> side_mapping(ByteView payload, std::uint16_t side_tag) {
  auto side = first_item(payload, side_tag);
  if (!side) return std::nullopt;
  auto holder = first_item(*side, 0x1327);
  if (!holder) return std::nullopt;
  auto matrix = first_item(*holder, 0x1527);
  if (!matrix || matrix->size() != 72) return std::nullopt;
  UvMatrix m;
  for (std::size_t k = 0; k < 9; ++k) m[k] = matrix->f64(8 * k);
  return m;
}

}  // namespace

bool is_prop_container_tag(std::uint16_t tag) {
  return tag == 0xDD05 || tag == 0xB036 || tag == 0xB136 || tag == 0xB236 || tag == 0xB336 ||
         tag == 0xB536 || tag == 0xA438 || tag == 0xAE38;
}

std::string format_double(double value) {
  char buffer[64];
  // Gives the shortest text that reads back as the same double, whatever the locale: 0.1 gives
  // "0.1" and 2.0 gives "2". That form always fits in 64 characters, so the error code needs no
  // check.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

AttributeValue decode_a438_value(ByteView records) { return decode_value(records, 0); }

void extract_attribute_dictionaries(ByteView payload, AttributeDictionaries& out) {
  dictionary_walk(payload, out, 0);
}

std::pair<std::optional<UvMatrix>, std::optional<UvMatrix>> uv(ByteView payload) {
  // The two sides are looked up independently, so either can be absent without the other.
  return {side_mapping(payload, 0x1127), side_mapping(payload, 0x1227)};
}

}  // namespace quorvel
