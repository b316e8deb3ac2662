/*
 * Checks the ZIP reader against well-formed archives, byte-level forgeries and files from a
 * corpus. payload_of takes an entry's bytes, method and CRC out of an archive, forged_zip wraps
 * them in headers that may declare something else, and error_of or contents turns the reader's
 * answer into a value to compare. Opening an archive and getting an entry can fail separately, so
 * directory faults are told apart from faults of one entry. The replaced operator new records the
 * largest request while g_probing is set; that state is global and has to be reset before a
 * measurement.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <span>

#include "quorvel/base/parse_options.hpp"
#include "quorvel/format/zip.hpp"
#include "support/corpus.hpp"
#include "support/skp_fixture.hpp"

using namespace quorvel;
using namespace testing_support;

// Largest single allocation made through operator new while probing: shows whether a buffer
// followed the declared size of an entry or the bytes it really holds. Every form of new and
// delete is replaced so that each pair agrees on malloc and free.
std::atomic<bool> g_probing{false};
std::atomic<std::size_t> g_largest{0};

namespace {
// Returns null on failure, so the nothrow forms can use it directly while probed_new turns null
// into an exception. It must not allocate through operator new itself, or it would recurse.
void* probed_malloc(std::size_t size) noexcept {
  if (g_probing) {
    std::size_t seen = g_largest;
    // A failed exchange reloads seen with the current maximum, so the loop ends either when size
    // is stored or when another thread has recorded something at least as large.
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
  }
  // malloc(0) may return null, which probed_new would take for exhausted memory, so a request for
  // zero bytes asks for one.
  return std::malloc(size ? size : 1);
}
void* probed_new(std::size_t size) {
  if (void* p = probed_malloc(size)) return p;
  throw std::bad_alloc();
}
}  // namespace

// Replacement allocation functions have to be in the global namespace, so these stand between the
// two unnamed ones.
void* operator new(std::size_t size) { return probed_new(size); }
void* operator new[](std::size_t size) { return probed_new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return probed_malloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return probed_malloc(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The size is not needed, since free finds the block from the pointer alone; a null pointer is a
// no-op here as in the other forms.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// What an entry holds in the archive: its bytes as written, the method and the CRC.
struct Payload {
  Bytes data;
  std::uint16_t method;
  std::uint32_t crc;
};

// The payload libzip writes for content, stored or deflated.
Payload payload_of(const Bytes& content, bool compress) {
  Bytes archive = make_zip({{"x", content, compress}});
  // Reads a little-endian field of the local header, which starts at offset 0 because the archive
  // has one entry: bytes 08 00 at offset 8 give 8 | 0 << 8 = 8, the method number of deflate.
  auto field = [&](std::size_t at, std::size_t size) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < size; ++k) v |= std::uint32_t{archive[at + k]} << (8 * k);
    return v;
  };
  // The data follows the fixed 30 bytes, the name (length at 26) and the extra field (length at
  // 28). With the name x and no extra field that is 30 + 1 + 0 = 31.
  const std::size_t begin = 30 + field(26, 2) + field(28, 2);
  // The compressed size at 18 bounds the copy, so the directory after the data is left out. This
  // needs a local header that carries the size itself rather than leaving it to a trailing data
  // descriptor.
  return {Bytes(archive.begin() + static_cast<std::ptrdiff_t>(begin),
                archive.begin() + static_cast<std::ptrdiff_t>(begin + field(18, 4))),
          static_cast<std::uint16_t>(field(8, 2)), field(14, 4)};
}

// A one-entry archive whose central directory declares the given sizes; the 32-bit fields
// overflow into a zip64 extra field as real writers do, or always with zip64.
Bytes forged_zip(const std::string& name, std::uint64_t declared_u, std::uint64_t declared_c,
                 const Payload& payload = {text("payload"), 0, 0}, bool zip64 = false) {
  // The default payload carries a CRC of 0, so it suits cases that are expected to fail on
  // something else; tests that read the content back pass a matching CRC.
  const Bytes& data = payload.data;
  // 0xFFFFFFFF in a 32-bit size field means that the value is in the zip64 extra field, so that
  // very size needs the wide form too: 4 GiB - 2 still fits, 4 GiB - 1 does not.
  const bool wide = zip64 || declared_u >= 0xFFFFFFFF || declared_c >= 0xFFFFFFFF;
  // Both size fields here give the length of data, whatever the directory declares, so the two
  // headers can disagree about the same entry.
  Bytes local = cat({u32(0x04034b50), u16(20), u16(0), u16(payload.method), u16(0), u16(0),
                     u32(payload.crc), u32(static_cast<std::uint32_t>(data.size())),
                     u32(static_cast<std::uint32_t>(data.size())),
                     u16(static_cast<std::uint16_t>(name.size())), u16(0), text(name), data});
  // Header id 1, then 16 bytes with the uncompressed size before the compressed one, the order
  // zip64 fixes. Both are written even if just one overflows, to match the two 0xFFFFFFFF markers
  // below.
  Bytes extra = wide ? cat({u16(1), u16(16), u64(declared_u), u64(declared_c)}) : Bytes{};
  Bytes central = cat({u32(0x02014b50), u16(45), u16(45), u16(0), u16(payload.method), u16(0),
                       u16(0), u32(payload.crc),
                       u32(wide ? 0xFFFFFFFF : static_cast<std::uint32_t>(declared_c)),
                       u32(wide ? 0xFFFFFFFF : static_cast<std::uint32_t>(declared_u)),
                       u16(static_cast<std::uint16_t>(name.size())),
                       u16(static_cast<std::uint16_t>(extra.size())), u16(0), u16(0), u16(0),
                       u32(0), u32(0), text(name), extra});
  // One entry on disk 0. The directory starts where the local part ends, so its offset is
  // local.size(): for model.dat holding "payload" that is 30 + 9 + 7 = 46.
  Bytes end = cat({u32(0x06054b50), u16(0), u16(0), u16(1), u16(1),
                   u32(static_cast<std::uint32_t>(central.size())),
                   u32(static_cast<std::uint32_t>(local.size())), u16(0)});
  return cat({local, central, end});
}

// Gives the message of the SkpParseError that get throws. An empty string means that nothing was
// thrown, which is also the answer for a missing entry.
std::string error_of(const Zip& zip, const std::string& name) {
  try {
    zip.get(name);
  } catch (const SkpParseError& e) {
    EXPECT_EQ(e.stage, ParseStage::zip_extract);
    return e.what();
  }
  return "";
}

// An entry's content, or nullopt when the archive has no such entry.
std::optional<Bytes> contents(const Zip& zip, const std::string& name) {
  auto bytes = zip.get(name);
  // Null stands for no such entry, while an empty entry comes back as a non-null pointer to no
  // bytes, so the two stay distinct.
  if (!bytes) return std::nullopt;
  return *bytes;
}

ParseOptions budget(std::uint64_t bytes) {
  ParseOptions options;
  options.max_inflated_bytes = bytes;
  return options;
}

// 3000 bytes that deflate to a few hundred.
Bytes sample() {
  Bytes out;
  // The letters repeat every 7 bytes and move up by one every 500: i = 3 gives 'd' and i = 500
  // gives 'd' + 1 = 'e'. The repetition is what lets deflate shrink the data.
  for (int i = 0; i < 3000; ++i) out.push_back(static_cast<std::uint8_t>("abcdefg"[i % 7] + i / 500));
  return out;
}

}  // namespace

// The signature has to start within the first 4096 bytes: at 4095 it is found, at 4096 it is not.
// Offsets in the archive count from the signature, so filler in front does not disturb them.
TEST(ZipContainer, SignatureWindow) {
  auto archive = make_zip({{"model.dat", text("abc")}});
  for (std::size_t offset : {std::size_t{0}, std::size_t{69}, std::size_t{4095}}) {
    Bytes file(offset, 0x20);
    file.insert(file.end(), archive.begin(), archive.end());
    Zip zip(file);
    EXPECT_EQ(contents(zip, "model.dat"), text("abc")) << offset;
  }
  Bytes late(4096, 0x20);
  late.insert(late.end(), archive.begin(), archive.end());
  try {
    Zip zip(late);
    FAIL();
  } catch (const SkpParseError& e) {
    EXPECT_STREQ(e.what(), "No ZIP container found after the header | stage=zip_extract");
  }
  // A stray signature earlier wins, and no later one is tried: the directory's offsets then
  // point elsewhere.
  Bytes stray = cat({Bytes(100, 0x20), Bytes{0x50, 0x4B, 0x03, 0x04}, Bytes(50, 0), archive});
  try {
    Zip zip(stray);
    FAIL();
  } catch (const SkpParseError& e) {
    // The directory offset as the archive records it: the end record (22), the fixed part of the
    // directory entry (46) and its name (9) come off the end. Counted from the stray signature, it
    // falls 4 + 50 = 54 bytes short of the real directory.
    const std::string directory = std::to_string(archive.size() - 22 - 46 - 9);
    EXPECT_EQ(e.what(), "Invalid ZIP container: Zip archive inconsistent: its directory (1 entries, 55 bytes at offset " +
                            directory + ") does not read within the container's " + std::to_string(stray.size() - 100) +
                            " bytes | stage=zip_extract");
  }
}

TEST(ZipContainer, NamesLookupAndEmptyEntries) {
  auto archive = make_zip({{"materials/", {}},
                           {"model.dat", text("m")},
                           {"materials/Red/material.xml", text("<x/>")},
                           {"empty.bin", {}}});
  Zip zip(archive);
  // The folder entry materials/ is not listed; the others keep the archive's order and their
  // stored case.
  EXPECT_EQ(zip.names(),
            (std::vector<std::string>{"model.dat", "materials/Red/material.xml", "empty.bin"}));
  EXPECT_EQ(contents(zip, "MODEL.DAT"), text("m"));
  EXPECT_EQ(contents(zip, "Materials/red/MATERIAL.xml"), text("<x/>"));
  EXPECT_EQ(contents(zip, "empty.bin"), Bytes{});
  EXPECT_EQ(zip.get("missing"), nullptr);
}

TEST(ZipContainer, DamagedEntriesFailNamingTheEntry) {
  const Bytes content = sample();
  const Payload stored = payload_of(content, false);
  const Payload deflated = payload_of(content, true);
  // Had the sample been stored instead, the deflate cases below would test nothing.
  ASSERT_EQ(deflated.method, 8);
  const std::uint64_t n = content.size();
  const Bytes garbage(deflated.data.size(), 0xFF);  // block type 3 does not exist
  const Bytes cut(deflated.data.begin(), deflated.data.begin() + 20);
  const struct {
    const char* what;
    // Refers to the locals above, which must outlive the table; the bytes are copied when the
    // Payload is built.
    const Bytes& data;
    std::uint16_t method;
    std::uint32_t crc;
    std::string error;
  } cases[] = {
      {"wrong crc, stored", stored.data, 0, stored.crc ^ 1, "model.dat: CRC mismatch"},
      {"wrong crc, deflated", deflated.data, 8, deflated.crc ^ 1, "model.dat: CRC mismatch"},
      {"bad deflate data", garbage, 8, deflated.crc, "model.dat: damaged compressed data"},
      {"deflate stream cut short", cut, 8, deflated.crc,
       "model.dat: inflates to 0 bytes, fewer than its declared 3000"},
      {"imploded", stored.data, 6, stored.crc, "model.dat: compression method not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The compressed size is declared truthfully, so no case here fails for reaching outside the
    // container.
    auto archive = forged_zip("model.dat", n, c.data.size(), {c.data, c.method, c.crc});
    Zip zip(archive);
    EXPECT_EQ(error_of(zip, "model.dat"), c.error + " | stage=zip_extract");
  }
  // Within the container, but running past its end from where the data starts.
  auto past_end = forged_zip("model.dat", 3100, 3100, stored);
  ASSERT_GT(past_end.size(), 3100u);
  Zip zip_past_end(past_end);
  EXPECT_EQ(error_of(zip_past_end, "model.dat"),
            "model.dat: data runs past the end of the container | stage=zip_extract");

  // A damaged entry found by its name in another case, in an archive written by libzip.
  auto archive = make_zip({{"materials/M/material.xml", content, false}});
  damage_stored(archive, content);
  Zip zip(archive);
  EXPECT_EQ(error_of(zip, "MATERIALS/m/material.xml"),
            "materials/M/material.xml: CRC mismatch | stage=zip_extract");
}

TEST(ZipContainer, Ceilings) {
  struct Case {
    std::uint64_t u, c;
    std::string error;
  };
  // 16 GiB, inclusive: one byte more is refused by its size alone.
  const std::uint64_t ceiling = 17179869184ULL;
  // The ratio is judged from 1048576 declared bytes upwards and may not pass 1000: 2000000 / 1998
  // is about 1001 and fails. The last case stays one byte under that threshold and reads a single
  // payload byte; the shortfall is what gets reported, although the CRC of 0 does not match
  // either.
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
      // Past both ceilings, the sizes meet the bytes the archive really holds.
      {2000000, 2000,  // exactly 1000:1 passes
       "Big.dat: declared compressed size 2000 exceeds the 119 bytes of the container | "
       "stage=zip_extract"},
      {1048575, 1,  // below the ratio threshold
       "Big.dat: inflates to 1 bytes, fewer than its declared 1048575 | stage=zip_extract"},
  };
  for (const auto& c : cases) {
    auto archive = forged_zip("Big.dat", c.u, c.c);
    // The archive opens whatever its entry declares. The ceilings are applied by get, before the
    // compressed size is compared with the container: the first case breaks both rules and reports
    // the ceiling.
    Zip zip(archive);
    // The error names the stored entry even when asked in another case.
    EXPECT_EQ(error_of(zip, "big.DAT"), c.error) << c.u << "/" << c.c;
  }
}

TEST(ZipContainer, SizesThatLieFailAndMemoryFollowsTheData) {
  const Bytes content = sample();
  const std::uint64_t n = content.size();
  const Payload stored = payload_of(content, false);
  const Payload deflated = payload_of(content, true);
  const std::uint64_t gib = 1ULL << 30;
  // The sizes pass the ceilings so that the real data decides: 900000 is under the ratio
  // threshold, 4 GiB from 5 MiB is about 819:1, and 17179870 * 1000 is just above 16 GiB.
  const struct {
    const char* what;
    std::uint64_t u, c;
    const Payload& payload;
    std::string error;  // {size} stands for the archive's size
  } cases[] = {
      {"declares more, stored", 900000, n, stored,
       "model.dat: inflates to 3000 bytes, fewer than its declared 900000"},
      {"declares more, deflated", 900000, deflated.data.size(), deflated,
       "model.dat: inflates to 3000 bytes, fewer than its declared 900000"},
      {"declares less, stored", n - 1, n, stored,
       "model.dat: inflates to more than its declared 2999 bytes"},
      {"declares less, deflated", 100, deflated.data.size(), deflated,
       "model.dat: inflates to more than its declared 100 bytes"},
      {"declares none, deflated", 0, deflated.data.size(), deflated,
       "model.dat: inflates to more than its declared 0 bytes"},
      {"compressed size past the end", 4 * gib - 2, 5 << 20, stored,
       "model.dat: declared compressed size 5242880 exceeds the {size} bytes of the container"},
      {"4 GiB from 5 MiB", 4 * gib, 5 << 20, deflated,
       "model.dat: declared compressed size 5242880 exceeds the {size} bytes of the container"},
      {"16 GiB from 17 MB", 16 * gib, 17179870, deflated,
       "model.dat: declared compressed size 17179870 exceeds the {size} bytes of the container"},
  };
  // Each lie is told through the 32-bit fields and again through the zip64 extra field; sizes too
  // big for 32 bits use the extra field in both rounds.
  for (bool zip64 : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (zip64 ? ", zip64" : ""));
      auto archive = forged_zip("model.dat", c.u, c.c, c.payload, zip64);
      std::string expected = c.error;
      // The archive's size depends on the round, as the zip64 extra field adds 20 bytes: with the
      // stored payload 3116 becomes 3136.
      if (auto at = expected.find("{size}"); at != std::string::npos) {
        expected.replace(at, 6, std::to_string(archive.size()));
      }
      // A budget well under the declared sizes is never reached: the reader only counts, and
      // only allocates for, what it really inflates.
      Zip zip(archive, budget(2 * n));
      // Reset after the archive is opened, so that get and its error message are what is measured.
      // Probing stops before the assertions, whose own allocations would count otherwise.
      g_largest = 0;
      g_probing = true;
      std::string error = error_of(zip, "model.dat");
      g_probing = false;
      EXPECT_EQ(error, expected + " | stage=zip_extract");
      // 4 * n is 12000 bytes: room for a buffer that grows to hold the 3000 real ones, but far
      // below the 900000 and more that several cases declare.
      EXPECT_LT(g_largest, 4 * n);
    }
  }
}

TEST(ZipContainer, EachEntryInflatesOnceWithinTheBudget) {
  const Bytes a(1000, 'a'), b(600, 'b');
  auto archive = make_zip({{"a.bin", a}, {"b.bin", b}, {"empty", {}}});
  // The two entries need 1000 + 600 bytes, so 1600 is just enough, 1599 fails on the second and
  // 999 on the first. The largest 64-bit value would expose a budget sum that wraps.
  const struct {
    std::uint64_t budget;
    std::string error;  // for reading b.bin after a.bin
  } cases[] = {
      {1600, ""},
      {std::numeric_limits<std::uint64_t>::max(), ""},
      {1599,
       "b.bin: inflating it passes the budget of 1599 bytes for one parse | stage=zip_extract"},
      {999, "a.bin: inflating it passes the budget of 999 bytes for one parse | stage=zip_extract"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    Zip zip(archive, budget(c.budget));
    try {
      // Asked for again, in any case, an entry is shared and does not count twice.
      auto first = zip.get("a.bin");
      // Compares pointers, so inflating again into a new buffer would fail here even with equal
      // bytes.
      EXPECT_EQ(zip.get("A.BIN"), first);
      EXPECT_EQ(zip.get("empty")->size(), 0u);
      EXPECT_EQ(*zip.get("b.bin"), b);
      EXPECT_EQ(*first, a);
      // Reached when nothing was thrown, so a case that expects an error fails here.
      EXPECT_EQ(c.error, "");
    } catch (const InflateBudgetExceeded& e) {
      EXPECT_EQ(e.what(), c.error);
      EXPECT_EQ(e.stage, ParseStage::zip_extract);
    }
    // Holds after a refusal as well: the entry that failed must not push the count past the
    // budget.
    EXPECT_LE(zip.inflated(), c.budget);
  }
}

TEST(ZipContainer, DirectoryAndHeaderFaults) {
  const Bytes good = forged_zip("model.dat", 7, 7, {text("payload"), 0, 0x422C6A15});
  const std::size_t central = std::search(good.begin(), good.end(), std::begin("PK\1\2"), std::end("PK\1\2") - 1) - good.begin();
  // The end record has no comment, so it is the last 22 bytes. The archive is 46 + 55 + 22 = 123
  // bytes, which puts the directory at 46 and the end record at 101.
  const std::size_t end = good.size() - 22;
  // Overwrites in place without changing the length, so the other offsets stay valid and the
  // expected messages can quote good.size().
  auto patched = [&](std::size_t at, Bytes value) {
    Bytes out = good;
    std::copy(value.begin(), value.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    return out;
  };
  auto inconsistent = [&](int entries, std::uint64_t offset) {
    return "Invalid ZIP container: Zip archive inconsistent: its directory (" + std::to_string(entries) + " entries, 55 bytes at offset " +
           std::to_string(offset) + ") does not read within the container's " + std::to_string(good.size()) + " bytes";
  };
  // In the end record, offset 4 is the disk number, 8 and 10 are the entry counts and 16 is the
  // directory offset. In the directory entry, 8 is the flags, whose bit 0 means encrypted, and 42
  // is the local header offset. Faults in the end record or its locator stop the archive from
  // opening; those in the entry show when it is read.
  const struct {
    const char* what;
    Bytes archive;
    std::string open_error;  // empty when the archive opens
    std::string get_error;   // empty when model.dat reads as "payload"
  } cases[] = {
      {"as written", good, "", ""},
      {"more entries declared than written", patched(end + 8, cat({u16(2), u16(2)})), inconsistent(2, central), ""},
      {"directory past the end", patched(end + 16, u32(0x7FFFFFFF)), inconsistent(1, 0x7FFFFFFF), ""},
      {"on two disks", patched(end + 4, u16(1)), "Invalid ZIP container: Multi-disk zip archives not supported", ""},
      {"zip64 locator pointing nowhere",
       cat({Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(end)),
            cat({u32(0x07064b50), u32(0), u64(1u << 20), u32(1)}), Bytes(good.begin() + static_cast<std::ptrdiff_t>(end), good.end())}),
       "Invalid ZIP container: Zip archive inconsistent: no zip64 end record where its locator points", ""},
      {"encrypted", patched(central + 8, u16(1)), "", "model.dat: encrypted"},
      {"no local header where the directory says", patched(central + 42, u32(4)), "",
       "model.dat: inconsistent with its directory entry"},
      {"local header offset past the end", patched(central + 42, u32(0x10000)), "",
       "model.dat: inconsistent with its directory entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Zip zip(c.archive);
      EXPECT_EQ(c.open_error, "");
      if (c.get_error.empty()) EXPECT_EQ(contents(zip, "model.dat"), text("payload"));
      else EXPECT_EQ(error_of(zip, "model.dat"), c.get_error + " | stage=zip_extract");
    } catch (const SkpParseError& e) {
      // An exception from contents in a case that should read also lands here, and fails because
      // open_error is then empty.
      EXPECT_EQ(e.what(), c.open_error + " | stage=zip_extract");
    }
  }
}

// Names flagged UTF-8, or reading as UTF-8, stay as they are; others are code page 437.
TEST(ZipContainer, NamesAreUtf8) {
  // Code page 437 has e acute at 82, sharp s at E1 and dark shade at B2. E1 would open a
  // three-byte UTF-8 sequence, but a full stop follows B2, so that name is converted. With flag
  // bit 11 set, even the invalid lone 82 is kept.
  const struct {
    std::string stored;
    std::uint16_t flags;
    std::string name;
  } cases[] = {
      {"caf\xC3\xA9.png", 0, "caf\xC3\xA9.png"},
      {"caf\x82.png", 0, "caf\xC3\xA9.png"},
      {"\xE1\xB2.png", 0, "\xC3\x9F\xE2\x96\x93.png"},
      {"caf\x82.png", 1 << 11, "caf\x82.png"},
  };
  for (const auto& c : cases) {
    Bytes archive = forged_zip(c.stored, 7, 7, {text("payload"), 0, 0x422C6A15});
    const std::size_t central =
        std::search(archive.begin(), archive.end(), std::begin("PK\1\2"), std::end("PK\1\2") - 1) - archive.begin();
    // The flags are little-endian: 1 << 11 is 0x0800, written as 00 then 08. The local header
    // keeps flags of 0, so the directory entry alone decides.
    archive[central + 8] = static_cast<std::uint8_t>(c.flags);
    archive[central + 9] = static_cast<std::uint8_t>(c.flags >> 8);
    Zip zip(archive);
    EXPECT_EQ(zip.names(), std::vector<std::string>{c.name}) << c.stored;
    EXPECT_EQ(contents(zip, c.name), text("payload")) << c.stored;
  }
}

// What a conversion reads of a file before deciding how to run: its last bytes alone.
TEST(ZipContainer, DeclaredSizeFromTheLastBytes) {
  const Bytes model(5000, 'm');
  const Bytes archive = cat({skp_header("{21.0.339}"), make_zip({{"Model.DAT", model}, {"meta/meta.dat", text("x")}})});
  // The directory entries (46 + 9 and 46 + 13) and the end record (22) make 136 bytes. That tail
  // is enough, while 135 bytes find nothing.
  const std::size_t directory = archive.size() - 22 - 2 * 46 - std::string("Model.DAT").size() - std::string("meta/meta.dat").size();
  auto last = [&](std::size_t n) { return std::span<const std::uint8_t>(archive).last(n); };
  const struct {
    const char* what;
    std::span<const std::uint8_t> tail;
    std::string name;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"whole file", archive, "model.dat", 5000},
      {"the directory and its end", last(archive.size() - directory), "model.dat", 5000},
      {"another entry", last(archive.size() - directory), "META/meta.dat", 1},
      {"no such entry", archive, "missing", std::nullopt},
      {"part of the directory", last(archive.size() - directory - 1), "model.dat", std::nullopt},
      {"the end record alone", last(22), "model.dat", std::nullopt},
      {"no archive", std::span<const std::uint8_t>(archive).first(60), "model.dat", std::nullopt},
  };
  // nullopt covers both an entry that is absent and a tail too short to tell.
  for (const auto& c : cases) EXPECT_EQ(Zip::declared_size(c.tail, c.name), c.size) << c.what;
}

TEST(ZipContainer, RealModernFilesHoldModelDat) {
  SKIP_WITHOUT_CORPUS();
  for (const auto& path : corpus_files("modern-")) {
    auto bytes = read_file(path);
    Zip zip(bytes);
    auto model = zip.get("model.dat");
    // Stops the test on a null pointer, since the next check dereferences it.
    ASSERT_TRUE(model) << path;
    EXPECT_GT(model->size(), 6u) << path;
  }
}
