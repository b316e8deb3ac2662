#pragma once
// Attribute dictionaries and face texture mappings, decoded from nested record payloads.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "quorvel/base/byte_view.hpp"
#include "quorvel/raw/attributes.hpp"

namespace quorvel {

using UvMatrix = std::array<double, 9>;

// True for the tags walked into transparently while looking for dictionaries and values.
bool is_prop_container_tag(std::uint16_t tag);
// Shortest text that reads back to the same double (1, 0.1, 1e+21, 1e-07).
std::string format_double(double value);
// The typed value whose records are the bytes.
AttributeValue decode_a438_value(ByteView records);
// Adds every dictionary found at any depth of a DC05 payload to out (later names replace).
void extract_attribute_dictionaries(ByteView payload, AttributeDictionaries& out);
// Front (1127) and back (1227) texture mappings of a face's 1027 payload.
std::pair<std::optional<UvMatrix>, std::optional<UvMatrix>> uv(ByteView payload);

}  // namespace quorvel
