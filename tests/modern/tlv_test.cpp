/*
 * Checks ByteView's bounded field readers and the recursive parser that turns a byte range into a
 * tree of tagged records. Most inputs come from record, which puts a six-byte header before a
 * payload, and concat, which sets records side by side; a record used as another's payload nests
 * it. Nodes view the parsed bytes, so the buffer must outlive them.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>
#include <vector>

#include "quorvel/modern/tlv.hpp"
#include "modern/tlv_tree.hpp"

using namespace quorvel;
using testing_support::nodes_of;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The header is two tag bytes, then the payload size in four bytes, lowest first: 300 bytes of
// payload give 2C 01 00 00.
Bytes record(std::uint8_t t0, std::uint8_t t1, const Bytes& payload) {
  Bytes out{t0, t1};
  auto n = static_cast<std::uint32_t>(payload.size());
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(n >> (8 * k)));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(BinaryReaders, BoundsAndValues) {
  const Bytes bytes{0x01, 0x02, 0x03, 0x04, 0x05};
  const ByteView b(bytes);
  EXPECT_EQ(b.u16(0), 0x0201);
  EXPECT_EQ(b.u32(1), 0x05040302u);
  EXPECT_EQ(b.varint(0, 0), 0u);
  EXPECT_EQ(b.varint(0, 3), 0x030201u);
  EXPECT_THROW(b.u32(2), std::out_of_range);
  EXPECT_THROW(b.f64(0), std::out_of_range);
  EXPECT_THROW(b.u16(99), std::out_of_range);
  EXPECT_THROW(b.tag(4), std::out_of_range);
  // All nine bytes exist here, so it is the width that is refused and not the range.
  const Bytes nine(9, 0);
  EXPECT_THROW(ByteView(nine).varint(0, 9), std::overflow_error);
  EXPECT_THROW(b.varint(0, 9), std::out_of_range);  // range is tested first
  const Bytes tag{0xF9, 0x01};
  EXPECT_EQ(ByteView(tag).tag(0), "F901");
}

TEST(TlvTree, ShortRangesAndEmptyRecords) {
  Bytes five(5, 0);
  EXPECT_THROW(parse_tlv_recursive(five, 0, 5), RecordDamage);  // too few for a record
  // An empty range holds no records and gives an empty list, even when it does not start at zero.
  EXPECT_TRUE(parse_tlv_recursive(five, 2, 2).empty());
  for (auto [first, end, message] :
       {std::tuple{3, 2, "invalid TLV range from 0x3 to 0x2"},
        std::tuple{0, 6, "invalid TLV range from 0x0 to 0x6"}}) {
    try {
      parse_tlv_recursive(five, first, end);
      ADD_FAILURE() << message;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }

  const Bytes empty_record{0x88, 0x13, 0, 0, 0, 0};
  auto nodes = nodes_of(parse_tlv_recursive(empty_record, 0, 6));
  ASSERT_EQ(nodes.size(), 1u);
  // A tag reads its first byte as the high one, while u16 would make 0x1388 of 88 13.
  EXPECT_EQ(nodes[0].tag, 0x8813);
  EXPECT_TRUE(nodes[0].children.empty());
  EXPECT_TRUE(nodes[0].data.empty());
}

TEST(TlvTree, NestedOffsetsAreAbsolute) {
  auto leaf = record(0x01, 0x02, {9});
  auto inner = concat(leaf, record(0x03, 0x04, {7, 8}));
  // The first record fills bytes 0 to 6, the F901 header 7 to 12, the leaf 13 to 19 and the 0304
  // record 20 to 27, with its payload from 26.
  auto buf = concat(record(0xAA, 0xBB, {5}), record(0xF9, 0x01, inner));
  auto nodes = nodes_of(parse_tlv_recursive(buf, 0, buf.size()));
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].data.copy(), Bytes{5});
  EXPECT_EQ(nodes[0].data.data(), buf.data() + 6);  // viewed in place, not copied
  auto children = nodes_of(nodes[1].children);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].offset, nodes[1].offset + 6);
  EXPECT_EQ(children[1].offset, 20u);
  EXPECT_EQ(children[1].data.copy(), (Bytes{7, 8}));
  EXPECT_EQ(children[1].data.base(), 26u);
  EXPECT_TRUE(nodes[1].data.empty());

  // A sub-range keeps offsets counted from the buffer's first byte.
  auto inner_nodes = nodes_of(parse_tlv_recursive(buf, 13, 13 + inner.size()));
  ASSERT_EQ(inner_nodes.size(), 2u);
  EXPECT_EQ(inner_nodes[1].offset, 20u);
}

// Lists that do not end where their bytes end, at any depth, name the record where they stopped.
TEST(TlvTree, DamagedListsAreErrors) {
  auto overrun_by = [](Bytes r, std::uint8_t extra) {
    // Only the lowest length byte grows, with no payload added, so the record claims more than it
    // has. The sum must stay under 256, as 4 + 200 does, because nothing carries into the next
    // byte.
    r[2] = static_cast<std::uint8_t>(r[2] + extra);
    return r;
  };
  const Bytes leaf = record(0x01, 0x02, {9});
  // In the two-level case the outer header takes 6 bytes, a leaf 7, the F601 header 6 and another
  // leaf 7, so the damaged record starts at 26, or 0x1a.
  const struct {
    const char* what;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"top level overrun", concat(leaf, overrun_by(record(0x11, 0x22, {1, 2, 3, 4}), 200)),
       "Record runs past the end of its parent (tag 1122 at offset 0x7)"},
      {"short tail in a container", record(0xF4, 0x01, {1, 2, 3}),
       "Stray bytes after the last record of its parent (tag 0102 at offset 0x6)"},
      {"first child overruns", record(0xF9, 0x01, overrun_by(leaf, 1)),
       "Record runs past the end of its parent (tag 0102 at offset 0x6)"},
      {"overrun two levels down",
       record(0xF4, 0x01, concat(leaf, record(0xF6, 0x01, concat(leaf, overrun_by(leaf, 4))))),
       "Record runs past the end of its parent (tag 0102 at offset 0x1a)"},
      {"length 0xFFFFFFFF", concat(Bytes{0x88, 0x13, 0xFF, 0xFF, 0xFF, 0xFF}, leaf),
       "Record runs past the end of its parent (tag 8813 at offset 0x0)"},
  };
  for (const auto& c : cases) {
    try {
      parse_tlv_recursive(c.bytes, 0, c.bytes.size());
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const RecordDamage& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
}

// Real files keep layer names in 8D3C as text although the tag is a container's.
TEST(TlvTree, LayerNameTextStaysData) {
  // None of these reads as whole records. Wall is too short for a header; Layer0 is exactly six
  // bytes, so La would be the tag and yer0 a length of 0x30726579, far past the end.
  for (const char* name : {"Layer0", "Wall", "COZINHA", "SALA DE JANTAR | SALA DE ESTAR"}) {
    const std::string text(name);
    const auto buf = record(0x8D, 0x3C, Bytes(text.begin(), text.end()));
    const auto nodes = nodes_of(parse_tlv_recursive(buf, 0, buf.size()));
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_TRUE(nodes[0].children.empty()) << name;
    EXPECT_EQ(nodes[0].data.copy(), Bytes(text.begin(), text.end()));
  }
  // A payload that reads whole as records still becomes children.
  const auto buf = record(0x8D, 0x3C, record(0x01, 0x02, {9}));
  const auto nodes = nodes_of(parse_tlv_recursive(buf, 0, buf.size()));
  ASSERT_EQ(nodes_of(nodes[0].children).size(), 1u);
  EXPECT_TRUE(nodes[0].data.empty());
}

TEST(TlvTree, DeepNestingIsRefusedWithoutOverflow) {
  Bytes buf = record(0x01, 0x02, {1});
  for (int i = 0; i < 5000; ++i) buf = record(0xF4, 0x01, buf);
  try {
    parse_tlv_recursive(buf, 0, buf.size());
    FAIL() << "expected the depth limit";
  } catch (const std::runtime_error& e) {
    // The first record past the limit: 1025 wrappers of 6 bytes in.
    EXPECT_STREQ(e.what(), "TLV records nested too deeply at offset 0x1806");
  }
  // A thousand wrappers stay within the limit and must still parse; the single top node is the
  // outermost wrapper.
  Bytes ok = record(0x01, 0x02, {1});
  for (int i = 0; i < 1000; ++i) ok = record(0xF4, 0x01, ok);
  EXPECT_EQ(nodes_of(parse_tlv_recursive(ok, 0, ok.size())).size(), 1u);
}
