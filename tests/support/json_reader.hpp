#pragma once
// A minimal strict JSON reader for checking written documents in tests.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

struct Json {
  enum class Type { null, boolean, integer, number, string, array, object };
  Type type = Type::null;
  bool boolean = false;
  std::int64_t integer = 0;  // numbers written without fraction or exponent
  double number = 0.0;
  std::string string;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;  // in text order

  // Member by key; throws std::out_of_range when absent or not an object.
  const Json& operator[](std::string_view key) const;
  bool has(std::string_view key) const;
  // Keys of an object in text order.
  std::vector<std::string> keys() const;
};

// Parses one JSON text (RFC 8259, no extensions); throws std::runtime_error with the offset.
Json parse_json(std::string_view text);

}  // namespace testing_support
