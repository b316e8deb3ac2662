/*
 * Settles the layer and the name of an instance: a layer reference is parsed to an id and looked
 * up in the name map, while names are screened against a pattern or taken from attribute
 * dictionaries.
 */
#include "scene/instance_rules.hpp"

#include <cerrno>
#include <cstdlib>
#include <regex>

namespace quorvel {

std::optional<std::int64_t> parse_layer_id(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(begin, &end, 10);
  // strtoll leaves end at begin when it finds no digits and reports overflow only through errno,
  // hence the reset before the call; "12abc" gives 12.
  if (end == begin || errno == ERANGE) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

void warn_unresolved_layer(const ParseOptions& options, const std::string& text) {
  emit_log(options, LogLevel::warning, "Failed to resolve layer id '" + text + "' to a name");
}

std::string resolve_instance_layer(const std::map<std::int64_t, std::string>& layer_names,
                                   const std::string& reference, const std::string& inherited,
                                   const ParseOptions& options) {
  if (reference.empty()) return inherited;
  auto id = parse_layer_id(reference);
  if (!id) {
    warn_unresolved_layer(options, reference);
    return reference;
  }
  auto found = layer_names.find(*id);
  return found != layer_names.end() ? found->second : inherited;
}

bool is_meaningful_definition_name(const std::string& name) {
  // Static, so the pattern is compiled once. Digits are optional before '#' and required after it:
  // "Group#3" matches, "Group#" does not.
  static const std::regex generated(R"(^(?:Group|Component)\d*#\d+$)", std::regex::ECMAScript);
  return !name.empty() && !std::regex_match(name, generated);
}

std::optional<std::string> attribute_name(const RawInstance& instance) {
  for (const auto& [dictionary, entries] : instance.attribute_dictionaries) {
    for (const char* key : {"name", "label", "code"}) {
      auto found = entries.find(key);
      if (found != entries.end() && !found->second.empty()) return found->second;
    }
  }
  return std::nullopt;
}

}  // namespace quorvel
