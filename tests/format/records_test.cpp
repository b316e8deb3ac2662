/*
 * Tests the reader that splits a byte view into tagged, length-prefixed records. Iteration yields
 * whole records and then reports how the sequence ended and at which offset; require_clean turns
 * an unclean ending into a RecordDamage exception. The local walk helper gathers all of this into
 * plain values that the tables can compare. Offsets count from the first byte of the outermost
 * buffer, even for records read from a payload, and several tests rely on that.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvel/format/records.hpp"
#include "support/skp_fixture.hpp"

using namespace quorvel;
using namespace testing_support;

namespace {

// Holds a copy of the payload bytes, so comparing two of these compares contents and not views.
struct Seen {
  std::string tag;
  std::uint64_t offset;
  Bytes payload;
  bool operator==(const Seen&) const = default;
};

// Lets failure messages show a record in short form: tag F901 at offset 0 with one payload byte
// prints as F901@0+1.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << s.tag << "@" << s.offset << "+" << s.payload.size();
}

struct Walk {
  std::vector<Seen> records;
  SequenceEnd ending;
  std::uint64_t stop;
};

// Reads the ending and stop offset after the loop, when the whole sequence has been consumed and
// they describe where it stopped.
Walk walk(ByteView view) {
  Walk out;
  Records records(view);
  for (const Record& r : records) out.records.push_back({r.tag_text(), r.offset(), r.payload.copy()});
  out.ending = records.ending();
  out.stop = records.stop_offset();
  return out;
}

TEST(Records, SequencesAndTheirEndings) {
  // A header is a two-byte tag and a four-byte length, so five bytes cannot hold one. With
  // zero-length records, the first takes bytes 0 to 5, the second 6 to 13 and the third 14 to 19,
  // giving stop 20. For a damaged sequence, stop is the start of the part that could not be read:
  // in the overrun by one, the bad header begins at 7 and ends at 13, and 7 is expected.
  const struct {
    const char* what;
    Bytes bytes;
    std::vector<Seen> records;
    SequenceEnd ending;
    std::uint64_t stop;
  } cases[] = {
      {"nothing", {}, {}, SequenceEnd::clean, 0},
      {"one record", tlv("F901", u8(7)), {{"F901", 0, {7}}}, SequenceEnd::clean, 7},
      {"zero-length records",
       cat({tlv("0001"), tlv("AD38", Bytes{1, 2}), tlv("FFFF")}),
       {{"0001", 0, {}}, {"AD38", 6, {1, 2}}, {"FFFF", 14, {}}},
       SequenceEnd::clean,
       20},
      {"five bytes", Bytes(5, 0), {}, SequenceEnd::short_tail, 0},
      {"short tail", cat({tlv("0102"), Bytes{1, 2, 3}}), {{"0102", 0, {}}}, SequenceEnd::short_tail,
       6},
      {"overrun by one", cat({tlv("0102", u8(1)), u16(0x0403), u32(1)}), {{"0102", 0, {1}}},
       SequenceEnd::overrun, 7},
      {"overrun keeps the records after it unread",
       cat({tlv("0102"), Bytes{0x11, 0x22, 0xFF, 0xFF, 0xFF, 0xFF}, tlv("0304")}),
       {{"0102", 0, {}}},
       SequenceEnd::overrun,
       6},
      {"length fills the rest", cat({u16(0x0201), u32(3), Bytes{4, 5, 6}}), {{"0102", 0, {4, 5, 6}}},
       SequenceEnd::clean, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Walk seen = walk(ByteView(c.bytes));
    EXPECT_EQ(seen.records, c.records);
    EXPECT_EQ(seen.ending, c.ending);
    EXPECT_EQ(seen.stop, c.stop);
  }
}

TEST(Records, NestedViewsKeepAbsoluteOffsets) {
  // The first record takes 7 bytes, so the second starts at 7 and its payload at 13. The first
  // inner record is 7 bytes long and puts the next at 20, whose own payload starts at 26. The last
  // record ends at 32, the size of the buffer.
  const Bytes bytes =
      cat({tlv("AAAA", u8(1)), tlv("F901", {tlv("0102", u8(9)), tlv("0304", {tlv("0506")})})});
  const ByteView view(bytes);
  const auto top = read_records(view);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[1].offset(), 7u);
  const auto inner = read_records(top[1].payload);
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner[0].offset(), 13u);
  EXPECT_EQ(inner[1].offset(), 20u);
  const auto innermost = walk(inner[1].payload);
  EXPECT_EQ(innermost.records, (std::vector<Seen>{{"0506", 26, {}}}));
  EXPECT_EQ(innermost.stop, 32u);
  EXPECT_EQ(innermost.stop, bytes.size());

  // A damaged inner sequence stops where its tail starts, counted from the file's first byte.
  const Bytes damaged = cat({tlv("0102"), tlv("F901", cat({tlv("0304"), Bytes{1, 2}}))});
  const auto outer = read_records(ByteView(damaged));
  ASSERT_EQ(outer.size(), 2u);
  const Walk tail = walk(outer[1].payload);
  // The outer list is clean, since its lengths add up; the damage is visible only when the payload
  // is walked. That payload starts at 12, its one record takes 6 bytes, and the tail begins at 18.
  EXPECT_EQ(tail.ending, SequenceEnd::short_tail);
  EXPECT_EQ(tail.stop, 18u);
}

TEST(Records, RequireCleanNamesWhereTheSequenceStopped) {
  // Two stray bytes are enough to name a tag, while one is not, so the tag is then empty and the
  // message gives the offset alone.
  const struct {
    const char* what;
    Bytes bytes;
    const char* parent;
    const char* message;  // empty: no damage
    std::optional<std::string> tag;
    std::uint64_t offset;
  } cases[] = {
      {"clean", cat({tlv("0102"), tlv("0304", u8(1))}), "model.dat", "", {}, 0},
      {"nothing", {}, "model.dat", "", {}, 0},
      {"overrun", cat({tlv("0102", u8(1)), u16(0x0403), u32(1)}), "model.dat",
       "Record runs past the end of model.dat (tag 0304 at offset 0x7)", "0304", 7},
      {"length 0xFFFFFFFF", cat({Bytes{0xF4, 0x01}, u32(0xFFFFFFFF), Bytes(20, 0)}), "its parent",
       "Record runs past the end of its parent (tag F401 at offset 0x0)", "F401", 0},
      {"two stray bytes", cat({tlv("0102"), Bytes{0xAB, 0xCD}}), "its parent",
       "Stray bytes after the last record of its parent (tag ABCD at offset 0x6)", "ABCD", 6},
      {"one stray byte", cat({tlv("0102"), Bytes{0xAB}}), "model.dat",
       "Stray bytes after the last record of model.dat (at offset 0x6)", std::nullopt, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Records records(ByteView(c.bytes));
    // Unread records are skipped: a reader may stop at the record it wanted.
    try {
      records.require_clean(c.parent);
      // Reached when nothing was thrown, so a case that expects a message fails here. A clean case
      // that throws fails in the handler, where the text is compared with an empty string.
      EXPECT_STREQ(c.message, "");
    } catch (const RecordDamage& damage) {
      EXPECT_STREQ(damage.what(), c.message);
      EXPECT_EQ(damage.tag, c.tag);
      EXPECT_EQ(damage.offset, c.offset);
    }
  }

  // Offsets count from the file's first byte however deep the list lies.
  const Bytes nested = cat({tlv("0102"), tlv("F901", cat({tlv("0304"), Bytes{1, 2, 3}}))});
  Records inner(read_records(ByteView(nested))[1].payload);
  try {
    // With no argument the message speaks of \"its parent\", as the problem text below shows.
    inner.require_clean();
    ADD_FAILURE() << "accepted stray bytes";
  } catch (const RecordDamage& damage) {
    // problem holds the wording without the tag and offset that what() adds in brackets.
    EXPECT_EQ(damage.problem, "Stray bytes after the last record of its parent");
    EXPECT_EQ(damage.ending, SequenceEnd::short_tail);
    EXPECT_EQ(damage.offset, 18u);
    // Taken from the first two stray bytes, 1 and 2. It matches the tag of the first outer record
    // by coincidence.
    EXPECT_EQ(damage.tag, "0102");
  }
}

TEST(Records, TagsInFileOrderAndAsNumbers) {
  const Bytes bytes = tlv_int(28501, u8(1));
  const auto records = read_records(ByteView(bytes));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].tag, 0x556F);  // 28501 is 0x6F55, stored low byte first
  EXPECT_EQ(records[0].tag_text(), "556F");
  // Swaps the bytes back: tag keeps them in file order as 55 6F, and numeric_tag reads them low
  // byte first as 0x6F55.
  EXPECT_EQ(records[0].numeric_tag(), 28501);
}

}  // namespace
