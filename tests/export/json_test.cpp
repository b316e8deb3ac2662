/*
 * Pins the exact text that to_json_string writes for JsonValue trees, and how lookups and mutators
 * react to the wrong kind of value. A small tree from sample() feeds the layout and lookup tests,
 * while a table of single values covers the spelling of numbers and strings. Results are compared
 * as whole strings, so member order, spacing and digits all count.
 */
#include <gtest/gtest.h>

#include <variant>

#include "quorvel/export/json.hpp"

using namespace quorvel;

namespace {

JsonValue sample() {
  auto array = JsonValue::array();
  array.push(1);
  array.push("x");
  auto object = JsonValue::object();
  object.set("a", true);
  object.set("b", array);
  return object;
}

}  // namespace

TEST(Json, CompactAndIndented) {
  EXPECT_EQ(to_json_string(sample()), R"({"a":true,"b":[1,"x"]})");
  EXPECT_EQ(to_json_string(sample(), -1), R"({"a":true,"b":[1,"x"]})");
  EXPECT_EQ(to_json_string(sample(), 2), "{\n  \"a\": true,\n  \"b\": [\n    1,\n    \"x\"\n  ]\n}");
  auto nested = JsonValue::object();
  nested.set("e", JsonValue::array());
  nested.set("o", JsonValue::object());
  nested.set("n", JsonValue());
  nested.set("n", std::int64_t{-7});  // duplicate keys both stay
  EXPECT_EQ(to_json_string(nested, 2), "{\n  \"e\": [],\n  \"o\": {},\n  \"n\": null,\n  \"n\": -7\n}");
}

TEST(Json, NumbersAndStrings) {
  struct Case {
    JsonValue value;
    const char* text;
  };
  // The lowest 64-bit value is written as a subtraction because its magnitude does not fit a
  // signed literal. In the last case the cut-off pair e0 b8 becomes one replacement character, not
  // two.
  const Case cases[] = {
      {2.5, "2.5"},
      {0.1, "0.10000000000000001"},
      {1.0, "1"},
      {1e300, "1.0000000000000001e+300"},
      {std::int64_t{-9223372036854775807 - 1}, "-9223372036854775808"},
      {std::int64_t{9223372036854775807}, "9223372036854775807"},
      {std::string("\t\x01\x0c\x08/\"\\\r\n\x7f\xc3\xa9"),
       "\"\\t\\u0001\\u000c\\u0008/\\\"\\\\\\r\\n\x7f\xc3\xa9\""},
      // Names read from files may hold broken sequences; the document stays valid UTF-8.
      {std::string("a\xff" "b\xe0\xb8"), "\"a\xef\xbf\xbd" "b\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json_string(c.value), c.text);
}

TEST(Json, FindAndMisuse) {
  auto object = sample();
  ASSERT_NE(object.find("b"), nullptr);
  EXPECT_EQ(object.find("c"), nullptr);
  auto array = JsonValue::array();
  // A lookup on an array reports no match, while the mutators below throw.
  EXPECT_EQ(array.find("a"), nullptr);
  EXPECT_THROW(array.set("a", 1), std::bad_variant_access);
  EXPECT_THROW(object.push(1), std::bad_variant_access);
}
