#pragma once
// A small JSON document and its writer (compact or indented).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {

class JsonValue {
 public:
  struct Null {};
  using Array = std::vector<JsonValue>;
  using Object = std::vector<std::pair<std::string, JsonValue>>;
  using Kind = std::variant<Null, bool, std::int64_t, double, std::string, Array, Object>;

  JsonValue() = default;
  JsonValue(Null) {}
  JsonValue(bool value) : kind(value) {}
  JsonValue(int value) : kind(std::int64_t{value}) {}
  JsonValue(std::int64_t value) : kind(value) {}
  JsonValue(std::uint64_t value) : kind(static_cast<std::int64_t>(value)) {}
  JsonValue(double value) : kind(value) {}
  JsonValue(std::string value) : kind(std::move(value)) {}
  JsonValue(const char* value) : kind(std::string(value)) {}
  JsonValue(Array value) : kind(std::move(value)) {}
  JsonValue(Object value) : kind(std::move(value)) {}

  static JsonValue array() { return JsonValue(Array{}); }
  static JsonValue object() { return JsonValue(Object{}); }

  // Appends a member; throws bad_variant_access when this is not an object.
  void set(std::string key, JsonValue value);
  // Appends an element; throws bad_variant_access when this is not an array.
  void push(JsonValue value);
  // First member with this key, or null when absent or not an object.
  const JsonValue* find(const std::string& key) const;

  Kind kind;
};

// Appends text as a JSON string literal, quotes included; bytes that are not UTF-8 are replaced.
void append_json_string(std::string& out, std::string_view text);

// Compact text when indent <= 0, otherwise indent spaces per level.
std::string to_json_string(const JsonValue& value, int indent = 0);

}  // namespace quorvel
