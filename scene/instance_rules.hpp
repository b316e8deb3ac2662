#pragma once
// Naming and layer rules shared by the scene builders and the model.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/parse_options.hpp"
#include "core/raw_instance.hpp"

namespace quorvel {

// Leading signed decimal integer of a layer reference (leading whitespace and trailing text
// ignored); none when there are no digits or the value is out of range.
std::optional<std::int64_t> parse_layer_id(const std::string& text);

// Logs the warning for a layer reference that is not a number.
void warn_unresolved_layer(const ParseOptions& options, const std::string& text);

// Layer in force under an instance: the named layer of its reference, the inherited layer when
// the id names none, or the reference text itself (with a warning) when it is not a number.
std::string resolve_instance_layer(const std::map<std::int64_t, std::string>& layer_names,
                                   const std::string& reference, const std::string& inherited,
                                   const ParseOptions& options);

// False for empty names and generated ones such as "Group#3" or "Component12#7".
bool is_meaningful_definition_name(const std::string& name);

// First non-empty "name", "label" or "code" over the dictionaries in name order.
std::optional<std::string> attribute_name(const RawInstance& instance);

}  // namespace quorvel
