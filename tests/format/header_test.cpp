/*
 * Tests recognition of the file header, the version string in it, the legacy decision drawn from
 * that version, and the units stored in nested meta records. Headers are built by hand so the
 * version marker can be put at chosen offsets, including close to the edge of the searched range.
 * The final test runs the same functions on the corpus files and takes the expected legacy state
 * from their names.
 */
#include <gtest/gtest.h>

#include "quorvel/format/header.hpp"
#include "support/corpus.hpp"
#include "support/skp_fixture.hpp"

using namespace quorvel;
using namespace testing_support;

namespace {

// Magic, padding up to the marker offset, then the version string.
Bytes header_with_marker_at(std::size_t offset, std::string_view version) {
  Bytes b{0xFF, 0xFE, 0xFF, 0x0E};
  b.resize(offset, 0x20);
  // The count byte holds UTF-16 units, which equals version.size() because the versions used are
  // ASCII. The filler after the text would show up in the result if a reader went past the count.
  return cat({b, Bytes{0xFF, 0xFE, 0xFF}, u8(static_cast<std::uint8_t>(version.size())),
              utf16(version), Bytes(16, 0x41)});
}

}  // namespace

TEST(Header, MagicAndVersion) {
  struct Case {
    Bytes bytes;
    bool valid;
    std::string version;
    bool legacy;
  };
  // The marker takes three bytes and the count one, so '{' has its low byte at 36 and its high
  // byte at 37, which is 32 + 4 + 1.
  Bytes high_byte = header_with_marker_at(32, "{20.0.363}");
  high_byte[32 + 4 + 1] = 0x01;  // high byte of '{' is ignored
  // The major number is compared as a number: 8 and 20 are legacy and 21 is not, although \"8\"
  // sorts after \"21\" as text. A major part that is not a number, or a version that cannot be
  // read, counts as not legacy.
  const Case cases[] = {
      {Bytes{0xFF, 0xFE, 0xFF}, false, "unknown", false},
      {header_with_marker_at(32, "{20.0.363}"), true, "{20.0.363}", true},
      {header_with_marker_at(32, "{21.0.391}"), true, "{21.0.391}", false},
      {header_with_marker_at(32, "{8.0.4811}"), true, "{8.0.4811}", true},
      {header_with_marker_at(32, "{x.1}"), true, "{x.1}", false},
      {header_with_marker_at(32, "{2021}"), true, "{2021}", false},
      {header_with_marker_at(32, "{20.0"), true, "unknown", false},
      {header_with_marker_at(507, "{20.0.1}"), true, "unknown", false},  // cut at offset 511
      {header_with_marker_at(508, "{20.0.1}"), true, "unknown", false},
      {Bytes(600, 0x20), false, "unknown", false},
      {high_byte, true, "{20.0.363}", true},
      {skp_header("{21.0.339}"), true, "{21.0.339}", false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(valid_header(c.bytes), c.valid) << i;
    EXPECT_EQ(extract_version(c.bytes), c.valid || c.bytes.size() >= 7 ? c.version : "unknown")
        << i;
    EXPECT_EQ(is_legacy(c.bytes), c.legacy) << i;
  }
  // The magic starts with the same three bytes as the version marker, so it must not be taken for
  // one when no other marker follows.
  Bytes no_marker{0xFF, 0xFE, 0xFF, 0x0E};
  no_marker.resize(514, 0x20);
  EXPECT_EQ(extract_version(no_marker), "unknown");
  EXPECT_FALSE(is_legacy(no_marker));
}

TEST(Header, MetaUnits) {
  EXPECT_EQ(read_meta_units(tlv("6D00", Bytes{0x6D, 0x6D})), "mm");
  // A 6400 block decides the result wherever it stands. Here its \"in\" wins over the later
  // \"mm\"; in the next check it holds no 6D00, and the \"mm\" before it is not used as a
  // fallback.
  EXPECT_EQ(read_meta_units(cat({tlv("6400", {tlv("6D00", Bytes{0x69, 0x6E})}),
                                 tlv("6D00", Bytes{0x6D, 0x6D})})),
            "in");
  EXPECT_EQ(read_meta_units(cat({tlv("6D00", Bytes{0x6D, 0x6D}), tlv("6400", {tlv("0100")})})),
            std::nullopt);
  // An empty units record gives an empty string, which differs from the nullopt for input too
  // short to hold a record.
  EXPECT_EQ(read_meta_units(tlv("6D00")), "");
  EXPECT_EQ(read_meta_units(Bytes{1, 2, 3}), std::nullopt);
}

TEST(Header, DeeplyNestedMetaBlocksDoNotOverflow) {
  // 200 000 nested blocks, headers written front to back to keep the build linear.
  const std::size_t depth = 200000;
  Bytes deep;
  deep.reserve(depth * 6 + 8);
  std::uint32_t inner = 8;  // the 6D00 item below
  std::vector<std::uint32_t> lengths(depth);
  // Filled from the inside out: the innermost block holds the 8-byte leaf, and each step outwards
  // adds one 6-byte header. The outermost length is 8 + 6 * 199999 = 1200002.
  for (std::size_t i = 0; i < depth; ++i) lengths[depth - 1 - i] = inner + 6 * static_cast<std::uint32_t>(i);
  for (std::size_t i = 0; i < depth; ++i) {
    deep.push_back(0x64);
    deep.push_back(0x00);
    auto l = u32(lengths[i]);
    deep.insert(deep.end(), l.begin(), l.end());
  }
  auto leaf = tlv("6D00", Bytes{0x6D, 0x6D});
  deep.insert(deep.end(), leaf.begin(), leaf.end());
  EXPECT_EQ(read_meta_units(deep), "mm");
}

TEST(Header, RealFilesHaveTheirManifestVersion) {
  SKIP_WITHOUT_CORPUS();
  for (const auto& path : corpus_files()) {
    auto bytes = read_file(path);
    auto name = path.filename().string();
    ASSERT_TRUE(valid_header(bytes)) << name;
    auto version = extract_version(bytes);
    EXPECT_EQ(version.front(), '{') << name;
    // Checks both directions: a file with the prefix must be legacy, and one without it must not
    // be.
    EXPECT_EQ(is_legacy(bytes), name.rfind("legacy-", 0) == 0) << name << " " << version;
  }
}
