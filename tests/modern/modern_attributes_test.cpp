/*
 * Composes nested tagged records in memory and runs them through the decoders for single attribute
 * values, for attribute dictionaries and for texture mapping matrices. The helpers wrap each
 * decoder so that a test can pass bytes and get the result back. The cases concentrate on input
 * that is incomplete, wrongly sized, repeated or nested very deeply, where a decoder has to give
 * an empty result, keep what it already read, or throw.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "quorvel/modern/attribute_records.hpp"
#include "support/skp_fixture.hpp"

using namespace quorvel;
using namespace testing_support;

namespace {

// Takes the records found inside an A438 record, without that wrapper. Callers may pass a
// temporary buffer, so a result used later has to own its text.
AttributeValue decode(const Bytes& records) { return decode_a438_value(ByteView(records)); }

AttributeDictionaries dictionaries_of(const Bytes& payload) {
  AttributeDictionaries out;
  extract_attribute_dictionaries(ByteView(payload), out);
  return out;
}

// The first result comes from record 1127 and the second from 1227; either can be absent without
// affecting the other.
std::pair<std::optional<UvMatrix>, std::optional<UvMatrix>> mappings(const Bytes& payload) {
  return uv(ByteView(payload));
}

// Array elements and dictionary values carry the A438 wrapper, so these two helpers add it.
Bytes value_int(std::int32_t v) { return tlv("A438", {tlv("A738", i32(v))}); }
Bytes value_text(std::string_view s) { return tlv("A438", {tlv("AD38", text(s))}); }

}  // namespace

// The tag selects the kind, but the payload size has to fit as well: A738 with 4 bytes is an
// integer, with 8 it is Empty, and a vector needs three doubles. In the array case the slot of
// unknown type leaves a gap and the record 1234 is no slot at all, which gives 1,,3. Doubles are
// printed with the fewest digits that read back to the same value.
TEST(A438Value, KindAndText) {
  using K = AttributeKind;
  const struct {
    const char* what;
    Bytes records;
    K kind;
    std::string expected;
  } cases[] = {
      {"text as is", tlv("AD38", text("a,b")), K::Text, "a,b"},
      {"double shortest", tlv("AF38", f64(0.1 + 0.2)), K::Real, "0.30000000000000004"},
      {"integral double", tlv("A938", f64(100.0)), K::Real, "100"},
      {"small exponent", tlv("AF38", f64(1e-7)), K::Real, "1e-07"},
      {"large exponent", tlv("AF38", f64(1e21)), K::Real, "1e+21"},
      {"short double", tlv("AF38", i32(1)), K::Empty, ""},
      {"integer", tlv("A738", i32(-5)), K::Integer, "-5"},
      {"true", tlv("AA38", u8(1)), K::Boolean, "1"},
      {"false", tlv("AA38", u8(0)), K::Boolean, "0"},
      {"wide boolean", tlv("AA38", i32(1)), K::Empty, ""},
      {"wide integer", tlv("A738", i64(5)), K::Empty, ""},
      {"vector", tlv("B438", f64s({1, 2.5, 0})), K::List, "1,2.5,0"},
      {"short vector", tlv("B538", f64s({1, 2})), K::Empty, ""},
      {"array keeps empty slots",
       tlv("AE38",
           {value_int(1), tlv("A438", {tlv("FFFF", i32(2))}), tlv("1234", i32(9)), value_int(3)}),
       K::List, "1,,3"},
      {"unknown type", tlv("0101", i32(1)), K::Empty, ""},
      {"only the first record", cat({tlv("AD38", text("a")), tlv("AD38", text("b"))}), K::Text, "a"},
      {"nothing", Bytes{}, K::Empty, ""},
  };
  for (const auto& c : cases) {
    const AttributeValue v = decode(c.records);
    EXPECT_EQ(v.text, c.expected) << c.what;
    EXPECT_EQ(v.kind, c.kind) << c.what;
  }
  // List elements keep their own kinds.
  const AttributeValue list = decode(tlv("AE38", {value_int(1), value_text("x")}));
  ASSERT_EQ(list.elements.size(), 2u);
  EXPECT_EQ(list.elements[0].kind, K::Integer);
  EXPECT_EQ(list.elements[1], AttributeValue("x"));
}

TEST(AttributeDictionaries, WalksNestedContainers) {
  const Bytes id = tlv("DE05", u32(77));
  // The dictionary is reached through DD05 and B136. There B436 gives the name and B536 holds the
  // entries, each a B636 key followed by its value; the DE05 record beside them is passed over.
  auto nested = dictionaries_of(cat(
      {id, tlv("DD05", {tlv("B136", {tlv("B436", text("dyn")),
                                     tlv("B536", {tlv("B636", text("size")), value_int(7)})})})}));
  ASSERT_EQ(nested.size(), 1u);
  EXPECT_EQ(nested["dyn"], (AttributeDictionary{{"size", {AttributeKind::Integer, "7"}}}));

  auto last = dictionaries_of(tlv("B136", {tlv("B436", text("empty"))}));
  // A name without any entries still makes a dictionary. The count comes before the indexing
  // below, because indexing would insert the missing entry itself.
  ASSERT_EQ(last.count("empty"), 1u);
  EXPECT_TRUE(last["empty"].empty());

  auto later_wins = dictionaries_of(
      cat({tlv("B436", text("d")), tlv("B536", {tlv("B636", text("k")), value_text("outer")}),
           tlv("B136", {tlv("B436", text("d")),
                        tlv("B536", {tlv("B636", text("j")), value_text("inner")})})}));
  // The second dictionary called d replaces the first one whole; the entries are not merged, so k
  // is gone.
  EXPECT_EQ(later_wins["d"], (AttributeDictionary{{"j", "inner"}}));
}

// A key waits for the next value, and these cases cover what happens when the two do not pair up.
TEST(AttributeDictionaries, PendingKeys) {
  auto props = [](std::initializer_list<Bytes> records) {
    return dictionaries_of(cat({tlv("B436", text("d")), tlv("B536", records)}))["d"];
  };
  using Dict = AttributeDictionary;
  // The value comes before any key and the key has no value after it, so neither makes an entry.
  EXPECT_EQ(props({value_text("x"), tlv("B636", text("k"))}), Dict{});
  // The second key takes the place of the waiting one, and a is lost.
  EXPECT_EQ(props({tlv("B636", text("a")), tlv("B636", text("b")), value_text("x")}),
            (Dict{{"b", "x"}}));
  // The value record is there but its double has only 4 bytes, so the key is kept with an Empty
  // value.
  EXPECT_EQ(props({tlv("B636", text("k")), tlv("A438", {tlv("AF38", i32(0))})}), (Dict{{"k", {AttributeKind::Empty, ""}}}));
  // The first value uses up the key, which leaves the second with nothing to attach to.
  EXPECT_EQ(props({tlv("B636", text("k")), value_text("1"), value_text("2")}), (Dict{{"k", "1"}}));
  // A record running past its range ends the level; what came before stays.
  Bytes truncated =
      cat({tlv("B636", text("k")), value_text("v"), Bytes{0xB6, 0x36, 0xFF, 0, 0, 0}});
  // The last record announces payload bytes, but none follow its header.
  EXPECT_EQ(dictionaries_of(cat({tlv("B436", text("d")), tlv("B536", truncated)}))["d"],
            (Dict{{"k", "v"}}));
}

// Containers and array values are each nested 5000 levels deep, since both walks have to stop with
// an exception before the stack runs out.
TEST(AttributeDictionaries, DeepNestingFailsCleanly) {
  Bytes payload = tlv("B436", text("d"));
  for (int depth = 0; depth < 5000; ++depth) payload = tlv("DD05", payload);
  AttributeDictionaries out;
  EXPECT_THROW(extract_attribute_dictionaries(ByteView(payload), out), std::runtime_error);

  Bytes value = tlv("AD38", text("v"));
  for (int depth = 0; depth < 5000; ++depth) value = tlv("AE38", {tlv("A438", value)});
  EXPECT_THROW(decode(value), std::runtime_error);
}

TEST(TextureMapping, ReadsBothSides) {
  Bytes front = f64s({1, 2, 3, 4, 5, 6, 7, 8, 9});
  Bytes back = f64s({9, 8, 7, 6, 5, 4, 3, 2, 1});
  auto [f, b] = mappings(cat({tlv("1127", {tlv("1327", {tlv("1527", front)})}),
                        tlv("1227", {tlv("1327", {tlv("1527", back)})})}));
  ASSERT_TRUE(f && b);
  EXPECT_EQ((*f)[0], 1);
  EXPECT_EQ((*f)[8], 9);
  EXPECT_EQ((*b)[0], 9);

  // Eight doubles are one short of a matrix. The first 1527 record decides, so the complete one
  // after it is not used and the side stays empty.
  Bytes short_matrix = f64s({1, 2, 3, 4, 5, 6, 7, 8});
  auto [only_first, none] =
      mappings(tlv("1127", {tlv("1327", {tlv("1527", short_matrix), tlv("1527", front)})}));
  EXPECT_FALSE(only_first);
  EXPECT_FALSE(none);
  // A matrix placed directly in 1127, without the 1327 level between, is not found.
  EXPECT_FALSE(mappings(tlv("1127", {tlv("1527", front)})).first);
}
