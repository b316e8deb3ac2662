/*
 * Checks that text cleaning, prefix cutting and code point encoding leave only well-formed UTF-8.
 * Bytes or code points without a valid meaning turn into U+FFFD, which the tests share as kBad.
 * Cutting replaces nothing: it drops a character that does not fit whole.
 */
#include "quorvel/base/text.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace quorvel;

namespace {

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

TEST(ValidUtf8, KeepsGoodTextAndReplacesEachBadRun) {
  // Literals such as "\xBF" "b" are split because a hex escape would otherwise swallow the
  // following hex digit.
  const struct {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"ascii and controls", "Layer0\t\"x\"", "Layer0\t\"x\""},
      {"two to four bytes", "\xC3\xA9 \xE0\xB8\x9A \xF0\x9F\x99\x82", "\xC3\xA9 \xE0\xB8\x9A \xF0\x9F\x99\x82"},
      {"cut after a lead byte", "ab\xE0\xB8", "ab" + kBad},
      {"stray continuation bytes", "a\x80\xBF" "b", "a" + kBad + kBad + "b"},
      {"overlong slash", "\xC0\xAF", kBad + kBad},
      {"overlong three bytes", "\xE0\x80\xAF", kBad + kBad + kBad},
      {"encoded surrogate", "\xED\xA0\x80", kBad + kBad + kBad},
      {"past U+10FFFF", "\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},
      {"lead then ascii", "\xE2\x82" "A", kBad + "A"},
      {"bytes never in UTF-8", "\xFE\xFF", kBad + kBad},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.in), c.out) << c.what;
}

TEST(Utf8Prefix, CutsAtACharacterBoundary) {
  const std::string ascii79(79, 'a');
  // The three-byte character would end at byte 82, so a limit of 80 drops it whole and 82 keeps
  // it.
  EXPECT_EQ(utf8_prefix(ascii79 + "\xE0\xB8\x9A", 80), ascii79);
  EXPECT_EQ(utf8_prefix(ascii79 + "\xE0\xB8\x9A", 82), ascii79 + "\xE0\xB8\x9A");
  EXPECT_EQ(utf8_prefix("\xF0\x9F\x99\x82" "b", 3), "");
  EXPECT_EQ(utf8_prefix("ab", 80), "ab");
  EXPECT_EQ(utf8_prefix(ascii79 + "bc", 80), ascii79 + "b");
}

TEST(AppendUtf8, CodePointsWithoutAnEncodingBecomeReplacements) {
  // Both ends of the surrogate range, then the first value past U+10FFFF.
  for (std::uint64_t point : {0xD800ull, 0xDFFFull, 0x110000ull, 0xFFFFFFFFull}) {
    std::string out;
    append_utf8(out, point);
    EXPECT_EQ(out, kBad) << point;
  }
  std::string out;
  append_utf8(out, 0x1F642);
  EXPECT_EQ(out, "\xF0\x9F\x99\x82");
}
