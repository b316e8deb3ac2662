#pragma once
// Attribute dictionaries and face texture mappings, decoded from nested record payloads.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/modern/tlv.hpp"

namespace quorvel {

using AttributeDictionaries = std::map<std::string, std::map<std::string, std::string>>;
using UvMatrix = std::array<double, 9>;
// One record of a level: tag and the absolute [start, end) of its payload.
using SpanRecord = std::pair<std::string, std::pair<std::uint64_t, std::uint64_t>>;

// Splits the records in [first, end) one level deep; an overrunning record ends the list.
std::vector<SpanRecord> parse_flat_spans(const Bytes& bytes, std::uint64_t first,
                                         std::uint64_t end);
// True for the tags walked into transparently while looking for dictionaries and values.
bool is_prop_container_tag(const std::string& tag);
// Shortest text that reads back to the same double (1, 0.1, 1e+21, 1e-07).
std::string format_double(double value);
// Text of the typed value whose records lie in [start, end).
std::string decode_a438_value(const Bytes& bytes, std::uint64_t start, std::uint64_t end);
// Adds every dictionary found at any depth of a DC05 payload to out (later names replace).
void extract_attribute_dictionaries(const Bytes& bytes, AttributeDictionaries& out);
// Front (1127) and back (1227) texture mappings of a face's 1027 payload.
std::pair<std::optional<UvMatrix>, std::optional<UvMatrix>> uv(const Bytes& bytes);

}  // namespace quorvel
