#pragma once
// Attribute dictionaries: the named, typed values a user or a plug-in stored on an entity.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorvel {

enum class AttributeKind : std::uint8_t { Empty, Text, Integer, Real, Boolean, List };

struct AttributeValue {
  AttributeKind kind = AttributeKind::Text;
  // The value as text whatever its kind: decimal numbers, list elements joined by commas.
  std::string text;
  std::vector<AttributeValue> elements;  // of a list; points and vectors are lists of three

  AttributeValue() = default;
  AttributeValue(std::string value) : text(std::move(value)) {}  // NOLINT: text is the common case
  AttributeValue(const char* value) : text(value) {}              // NOLINT
  AttributeValue(AttributeKind k, std::string value) : kind(k), text(std::move(value)) {}

  friend bool operator==(const AttributeValue&, const AttributeValue&) = default;
  // Against text alone, whatever the kind.
  friend bool operator==(const AttributeValue& a, const std::string& text) { return a.text == text; }
  friend bool operator==(const AttributeValue& a, const char* text) { return a.text == text; }
};

// Sets a list's text: its elements' texts joined by commas.
inline void join_elements(AttributeValue& list) {
  list.text.clear();
  for (std::size_t k = 0; k < list.elements.size(); ++k) {
    if (k != 0) list.text += ',';
    list.text += list.elements[k].text;
  }
}

using AttributeDictionary = std::map<std::string, AttributeValue>;
using AttributeDictionaries = std::map<std::string, AttributeDictionary>;

// The text of the value under key, or empty.
inline std::string text_at(const AttributeDictionary& dictionary, const std::string& key) {
  const auto found = dictionary.find(key);
  return found == dictionary.end() ? std::string() : found->second.text;
}

}  // namespace quorvel
