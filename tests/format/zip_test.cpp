#include <gtest/gtest.h>

#include "quorvel/base/parse_options.hpp"
#include "quorvel/format/zip.hpp"
#include "support/corpus.hpp"
#include "support/skp_fixture.hpp"

using namespace quorvel;
using namespace testing_support;

namespace {

// A one-entry stored archive whose central directory declares the given sizes; the 32-bit
// fields overflow into a zip64 extra field as real writers do.
Bytes forged_zip(const std::string& name, std::uint64_t declared_u, std::uint64_t declared_c) {
  Bytes data = text("payload");
  const bool wide = declared_u >= 0xFFFFFFFF || declared_c >= 0xFFFFFFFF;
  Bytes local = cat({u32(0x04034b50), u16(20), u16(0), u16(0), u16(0), u16(0), u32(0),
                     u32(static_cast<std::uint32_t>(data.size())),
                     u32(static_cast<std::uint32_t>(data.size())),
                     u16(static_cast<std::uint16_t>(name.size())), u16(0), text(name), data});
  Bytes extra = wide ? cat({u16(1), u16(16), u64(declared_u), u64(declared_c)}) : Bytes{};
  Bytes central = cat({u32(0x02014b50), u16(45), u16(45), u16(0), u16(0), u16(0), u16(0), u32(0),
                       u32(wide ? 0xFFFFFFFF : static_cast<std::uint32_t>(declared_c)),
                       u32(wide ? 0xFFFFFFFF : static_cast<std::uint32_t>(declared_u)),
                       u16(static_cast<std::uint16_t>(name.size())),
                       u16(static_cast<std::uint16_t>(extra.size())), u16(0), u16(0), u16(0),
                       u32(0), u32(0), text(name), extra});
  Bytes end = cat({u32(0x06054b50), u16(0), u16(0), u16(1), u16(1),
                   u32(static_cast<std::uint32_t>(central.size())),
                   u32(static_cast<std::uint32_t>(local.size())), u16(0)});
  return cat({local, central, end});
}

std::string error_of(const Zip& zip, const std::string& name) {
  try {
    zip.get(name);
  } catch (const SkpParseError& e) {
    EXPECT_EQ(e.stage, ParseStage::zip_extract);
    return e.what();
  }
  return "";
}

}  // namespace

TEST(ZipContainer, SignatureWindow) {
  auto archive = make_zip({{"model.dat", text("abc")}});
  for (std::size_t offset : {std::size_t{0}, std::size_t{69}, std::size_t{4095}}) {
    Bytes file(offset, 0x20);
    file.insert(file.end(), archive.begin(), archive.end());
    Zip zip(file);
    EXPECT_EQ(zip.get("model.dat"), text("abc")) << offset;
  }
  Bytes late(4096, 0x20);
  late.insert(late.end(), archive.begin(), archive.end());
  try {
    Zip zip(late);
    FAIL();
  } catch (const SkpParseError& e) {
    EXPECT_STREQ(e.what(), "No ZIP container found | stage=zip_extract");
  }
  // A stray signature earlier wins, and no later one is tried.
  Bytes stray = cat({Bytes(100, 0x20), Bytes{0x50, 0x4B, 0x03, 0x04}, Bytes(50, 0), archive});
  try {
    Zip zip(stray);
    FAIL();
  } catch (const SkpParseError& e) {
    EXPECT_STREQ(e.what(), "Invalid ZIP container | stage=zip_extract");
  }
}

TEST(ZipContainer, NamesLookupAndEmptyEntries) {
  auto archive = make_zip({{"materials/", {}},
                           {"model.dat", text("m")},
                           {"materials/Red/material.xml", text("<x/>")},
                           {"empty.bin", {}}});
  Zip zip(archive);
  EXPECT_EQ(zip.names(),
            (std::vector<std::string>{"model.dat", "materials/Red/material.xml", "empty.bin"}));
  EXPECT_EQ(zip.get("MODEL.DAT"), text("m"));
  EXPECT_EQ(zip.get("Materials/red/MATERIAL.xml"), text("<x/>"));
  EXPECT_EQ(zip.get("empty.bin"), Bytes{});
  EXPECT_EQ(zip.get("missing"), std::nullopt);
}

TEST(ZipContainer, CorruptDataIsAnEmptyResult) {
  auto archive = make_zip({{"model.dat", text("hello world, hello world"), false}});
  auto at = std::search(archive.begin(), archive.end(), std::begin("hello"), std::end("hello") - 1);
  ASSERT_NE(at, archive.end());
  *at = 'j';
  Zip zip(archive);
  EXPECT_EQ(zip.get("model.dat"), std::nullopt);
}

TEST(ZipContainer, Ceilings) {
  struct Case {
    std::uint64_t u, c;
    std::string error;
  };
  const std::uint64_t ceiling = 17179869184ULL;
  const Case cases[] = {
      {ceiling + 1, ceiling,
       "ZIP entry 'Big.dat' declares 17179869185 bytes uncompressed, exceeding the 17179869184-byte "
       "safety ceiling | stage=zip_extract"},
      // At the ceiling the size passes and the ratio decides.
      {ceiling, 1,
       "ZIP entry 'Big.dat' declares an implausible compression ratio (17179869184 bytes from 1 "
       "bytes compressed) - likely a decompression bomb | stage=zip_extract"},
      {1048576, 0,
       "ZIP entry 'Big.dat' declares an implausible compression ratio (1048576 bytes from 0 bytes "
       "compressed) - likely a decompression bomb | stage=zip_extract"},
      {2000000, 1998,
       "ZIP entry 'Big.dat' declares an implausible compression ratio (2000000 bytes from 1998 "
       "bytes compressed) - likely a decompression bomb | stage=zip_extract"},
      {2000000, 2000, ""},  // exactly 1000:1 passes
      {1048575, 1, ""},     // below the ratio threshold
  };
  for (const auto& c : cases) {
    auto archive = forged_zip("Big.dat", c.u, c.c);
    Zip zip(archive);
    // The error names the stored entry even when asked in another case.
    EXPECT_EQ(error_of(zip, "big.DAT"), c.error) << c.u << "/" << c.c;
  }
}

TEST(ZipContainer, RealModernFilesHoldModelDat) {
  SKIP_WITHOUT_CORPUS();
  for (const auto& path : corpus_files("modern-")) {
    auto bytes = read_file(path);
    Zip zip(bytes);
    auto model = zip.get("model.dat");
    ASSERT_TRUE(model) << path;
    EXPECT_GT(model->size(), 6u) << path;
  }
}
