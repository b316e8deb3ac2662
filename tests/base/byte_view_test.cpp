/*
 * Pins down how ByteView reads little-endian values, how nested views keep absolute offsets, and
 * how failed reads are reported; a last test covers the hex and UTF-8 helpers. The ByteView tests
 * share one 14-byte buffer, so their expected offsets are positions in it. Views only refer to
 * that buffer, and an error inside a nested view still names the position counted from the
 * buffer's start.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvel/base/byte_view.hpp"
#include "quorvel/base/text.hpp"

using namespace quorvel;

namespace {

// Bytes 2 to 5 read as the integer 4, and bytes 6 to 13 as the double 1.0.
const std::vector<std::uint8_t> kBytes = {0xF9, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F};

TEST(ByteView, ReadsLittleEndianValues) {
  const ByteView view(kBytes);
  EXPECT_EQ(view.u8(0), 0xF9);
  EXPECT_EQ(view.u16(0), 0x01F9);
  EXPECT_EQ(view.u32(2), 4u);
  EXPECT_EQ(view.i32(2), 4);
  EXPECT_EQ(view.f64(6), 1.0);
  // The second argument is a byte count: F9 01 04 joins to 0x0401F9, lowest byte first.
  EXPECT_EQ(view.varint(0, 3), 0x0401F9u);
  EXPECT_EQ(view.varint(0, 0), 0u);
  EXPECT_EQ(view.tag(0), "F901");
}

TEST(ByteView, SubViewsKeepAbsoluteOffsets) {
  const ByteView view(kBytes);
  const ByteView payload = view.sub(6, 8);
  EXPECT_EQ(payload.base(), 6u);
  EXPECT_EQ(payload.f64(0), 1.0);
  const ByteView tail = payload.from(6);
  EXPECT_EQ(tail.base(), 12u);
  EXPECT_EQ(tail.size(), 2u);
  // Starting exactly at the end is allowed and gives an empty view.
  EXPECT_TRUE(payload.from(8).empty());
  EXPECT_EQ(payload.sub(2, 2).copy(), (std::vector<std::uint8_t>{0, 0}));
}

// Reads past the end fail with the absolute offset of the read, whatever the view's depth.
TEST(ByteView, ReadsPastTheEndNameTheirAbsoluteOffset) {
  const ByteView view(kBytes);
  const ByteView payload = view.sub(6, 8);
  struct Case {
    const char* name;
    std::function<void()> read;
    std::string message;
  };
  // The huge length matters because 1 + ~0 wraps to 0, so a plain sum of offset and length would
  // pass the bounds check.
  const std::vector<Case> cases = {
      {"u32 at the end", [&] { view.u32(12); }, "binary read exceeds buffer at offset 0xc"},
      {"position past the end", [&] { view.u8(99); }, "binary read exceeds buffer at offset 0x63"},
      {"inside a sub-view", [&] { payload.f64(1); }, "binary read exceeds buffer at offset 0x7"},
      {"sub-view too long", [&] { payload.sub(4, 5); }, "binary read exceeds buffer at offset 0xa"},
      {"huge length", [&] { view.sub(1, ~0ull); }, "binary read exceeds buffer at offset 0x1"},
      {"tag on the last byte", [&] { view.tag(13); }, "binary read exceeds buffer at offset 0xd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.read();
      ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Nine bytes fit in the buffer but not in 64 bits, hence a different exception.
  EXPECT_THROW(view.varint(0, 9), std::overflow_error);
}

TEST(Text, HexAndUtf8) {
  EXPECT_EQ(hex_upper(std::vector<std::uint8_t>{0x00, 0x0F, 0xA5, 0xFF}), "000FA5FF");
  EXPECT_EQ(hex_upper(std::vector<std::uint8_t>{}), "");
  struct Case {
    std::uint64_t code_point;
    std::string utf8;
  };
  for (const auto& c : std::vector<Case>{{0x41, "A"},
                                         {0xE9, "\xC3\xA9"},
                                         {0x0E1A, "\xE0\xB8\x9A"},
                                         {0xFFFF, "\xEF\xBF\xBF"},
                                         {0x1F600, "\xF0\x9F\x98\x80"}}) {
    std::string out;
    append_utf8(out, c.code_point);
    EXPECT_EQ(out, c.utf8) << c.code_point;
  }
}

}  // namespace
