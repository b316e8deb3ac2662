/*
 * Builds SketchUp containers in memory, runs full_parse on them and pins down the outcome: parsed
 * fields, error text with stage, tag and offset, log lines and progress calls. SkpFixture packs a
 * model.dat and other entries into a container, tlv nests the records, and Recorder gathers what
 * the callbacks deliver. A record is a two-byte tag, a four-byte length and its payload, so the
 * expected offsets follow from the sizes of the records built, and changing one payload shifts the
 * offsets behind it. One test reads corpus files and is skipped without them.
 */
#include "quorvel/api/full_parse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "support/corpus.hpp"
#include "support/skp_fixture.hpp"

using namespace quorvel;
using namespace testing_support;

namespace {

// The callbacks from options() hold a pointer to this object, so it must stay alive and in place
// until the parse that uses them returns. A Recorder used for several parses appends to the same
// lists.
struct Recorder {
  std::vector<std::pair<LogLevel, std::string>> logs;
  std::vector<ParseProgress> progress;
  ParseOptions options() {
    ParseOptions o;
    o.on_log = [this](LogLevel level, std::string_view m) {
      // The message arrives as a view, so it is copied to be readable after the callback returns.
      logs.emplace_back(level, std::string(m));
    };
    o.on_progress = [this](const ParseProgress& p) { progress.push_back(p); };
    return o;
  }
  // Keeps the order of arrival. Tests compare the whole list, so an additional warning fails them
  // as much as a missing one.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& [level, message] : logs) {
      if (level == LogLevel::warning) out.push_back(message);
    }
    return out;
  }
};

Bytes id_record(std::uint32_t id) { return tlv("DE05", u32(id)); }
// Takes 6 + payload bytes in the model: filler(0) is a bare header, filler(170) takes 176 bytes.
// Tests use it to put later records at known offsets.
Bytes filler(std::size_t payload) { return tlv("0000", Bytes(payload, 0)); }

// Bytes that do not compress, for entries that must stay under the container's ratio check.
Bytes noise(std::size_t size) {
  Bytes out(size);
  std::uint32_t state = 1;
  for (auto& byte : out) {
    // A linear congruential step. The unsigned arithmetic wraps modulo 2^32, and the fixed start
    // value gives the same bytes on each run.
    state = state * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat with short periods, a
    // pattern that a compressor could exploit.
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return out;
}

RawParsed parse(const Bytes& model, Recorder* recorder = nullptr) {
  SkpFixture f;
  f.model = model;
  // Declared outside the call expression, so that the callbacks have a living Recorder for as long
  // as full_parse runs.
  Recorder local;
  return full_parse(f.build(), (recorder ? recorder : &local)->options());
}

// Message of the SkpParseError that parsing bytes raises.
std::string failure_of(const Bytes& bytes) {
  // Catches SkpParseError alone. Another exception type escapes and fails the test, and a parse
  // that succeeds gives "no error", which matches none of the expected messages.
  try {
    full_parse(bytes, {});
  } catch (const SkpParseError& e) {
    return e.what();
  }
  return "no error";
}

// Overwrites the sizes that the central directory declares for one entry.
void declare_sizes(Bytes& bytes, const std::string& entry, std::uint32_t compressed,
                   std::uint32_t uncompressed) {
  // The fixed part of a central directory header is 46 bytes, starts with PK 01 02 and is followed
  // by the entry's name. The bound keeps the fixed fields read below inside the buffer.
  for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
    if (bytes[at] != 0x50 || bytes[at + 1] != 0x4B || bytes[at + 2] != 1 || bytes[at + 3] != 2)
      continue;
    std::size_t name_length = bytes[at + 28] | (bytes[at + 29] << 8);
    if (std::string(bytes.begin() + at + 46, bytes.begin() + at + 46 + name_length) != entry)
      continue;
    // Offsets 20 and 24 hold the compressed and uncompressed size as little-endian 32-bit numbers,
    // so copying host integers relies on a little-endian machine. The local header and the data
    // stay as built; the directory alone makes the false claim.
    std::memcpy(&bytes[at + 20], &compressed, 4);
    std::memcpy(&bytes[at + 24], &uncompressed, 4);
    return;
  }
  // A misspelt entry name stops the test here instead of leaving the archive unchanged.
  throw std::logic_error("entry not found: " + entry);
}

// Highest resident size of this process since the last reset_peak_rss, in bytes; 0 when the
// kernel does not say.
std::size_t peak_rss() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // rfind with position 0 is a prefix test. For a line such as "VmHWM: 5120 kB", stoull skips
    // the blanks and stops at the unit, and 5120 * 1024 gives 5242880 bytes.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

bool reset_peak_rss() {
  std::ofstream clear_refs("/proc/self/clear_refs");
  // Writing 5 to clear_refs sets the peak resident size back to the current one. The flush forces
  // the write before good() is asked, so a refusal by the kernel shows in the stream state.
  clear_refs << "5";
  clear_refs.flush();
  return clear_refs.good() && peak_rss() > 0;
}

}  // namespace

TEST(FullParse, HeaderContainerAndModelFailures) {
  Recorder recorder;
  Bytes not_skp{0xFF, 0xFE, 0xFF, 0x0D, 0, 0, 0, 0};
  try {
    full_parse(not_skp, recorder.options());
    FAIL() << "accepted a bad header";
  } catch (const SkpParseError& e) {
    EXPECT_STREQ(e.what(), "Not a valid SketchUp file (bad header magic) | stage=header");
  }
  // The buffer size is logged before the header is checked, so the line is there even though the
  // parse fails at once.
  ASSERT_EQ(recorder.logs.size(), 1u);
  EXPECT_EQ(recorder.logs[0],
            std::make_pair(LogLevel::info, std::string("Parsing buffer (8 bytes)")));

  EXPECT_EQ(failure_of(skp_header("{21.0.339}")), "No ZIP container found after the header | stage=zip_extract");
  EXPECT_EQ(failure_of(cat({skp_header("{21.0.339}"), Bytes{'P', 'K', 3, 4, 0, 0}})),
            "Invalid ZIP container: Not a zip archive, no directory at its end (cut short?) | "
            "stage=zip_extract");
  SkpFixture no_model;
  no_model.model.reset();
  no_model.add("meta/meta.dat", Bytes{});
  EXPECT_EQ(failure_of(no_model.build()),
            "model.dat not found in ZIP container | stage=zip_extract");

  SkpFixture bomb;
  bomb.model = Bytes(100, 0);
  Bytes bytes = bomb.build();
  // The check goes by the declared sizes, here 200000 to 1, although the entry really holds 100
  // bytes.
  declare_sizes(bytes, "model.dat", 10, 2000000);
  EXPECT_EQ(failure_of(bytes),
            "ZIP entry 'model.dat' declares an implausible compression ratio (2000000 bytes from "
            "10 bytes compressed) - likely a decompression bomb | stage=zip_extract");
  bomb.add("materials/M/material.xml", "<material name='m'>");
  // Building again gives model.dat its true sizes, so the failure now comes from the material. The
  // 100 zero bytes would fail in the record walk, with 16 empty records and 4 bytes left over; the
  // zip_extract message shows that the entry sizes are checked first.
  bytes = bomb.build();
  // A compressed size of 0 has no ratio to compute by division, yet it must be refused as well.
  declare_sizes(bytes, "materials/M/material.xml", 0, 1048576);
  EXPECT_EQ(failure_of(bytes),
            "ZIP entry 'materials/M/material.xml' declares an implausible compression ratio "
            "(1048576 bytes from 0 bytes compressed) - likely a decompression bomb | "
            "stage=zip_extract");
}

TEST(FullParse, LegacyFilesGoToTheLegacyWalker) {
  SkpFixture f;
  f.version = "{20.0.1}";
  Recorder recorder;
  try {
    // The body is still a ZIP, so the legacy walker may fail on it in its own way. What counts is
    // that the failure does not come from ZIP extraction and that the routing warning is the sole
    // one.
    full_parse(f.build(), recorder.options());
  } catch (const SkpParseError& e) {
    EXPECT_NE(e.stage, ParseStage::zip_extract) << e.what();
  } catch (const std::exception&) {
  }
  EXPECT_EQ(recorder.warnings(),
            std::vector<std::string>{"Detected legacy MFC container; routing to legacy walker"});
}

// Some files say 21 or later but hold a legacy object archive where the ZIP would be.
TEST(FullParse, LegacyBodyUnderAModernVersionGoesToTheLegacyWalker) {
  // An MFC class record: FF FF announces a new class, then come a 16-bit schema number, here 0,
  // and the 16-bit name length 0x0B = 11 for the letters of CVersionMap.
  const Bytes class_table = cat({Bytes{0xFF, 0xFF, 0, 0, 0x0B, 0}, text("CVersionMap")});
  Recorder recorder;
  try {
    // The 0xAB padding keeps the class table away from the end of the header and contains no PK
    // signature.
    full_parse(cat({skp_header("{21.0.0}"), Bytes(60, 0xAB), class_table, Bytes(40, 0xAB)}),
               recorder.options());
  } catch (const SkpParseError& e) {
    EXPECT_EQ(e.stage, ParseStage::legacy_walk) << e.what();  // a class table and no model
  }
  const std::pair<LogLevel, std::string> routed{
      LogLevel::info, "No ZIP container but a legacy MFC body; routing to legacy walker"};
  // This line is logged as info among others, such as the buffer size, so it is looked up rather
  // than expected at a fixed place.
  EXPECT_NE(std::find(recorder.logs.begin(), recorder.logs.end(), routed), recorder.logs.end());

  // Neither a ZIP nor a class table: the message stays.
  EXPECT_EQ(failure_of(cat({skp_header("{21.0.0}"), Bytes(100, 0xAB)})),
            "No ZIP container found after the header | stage=zip_extract");
  // A name without its class record's FF FF is not a class table.
  EXPECT_EQ(failure_of(cat({skp_header("{21.0.0}"), Bytes{0, 0, 0, 0, 0x0B, 0},
                            text("CVersionMap")})),
            "No ZIP container found after the header | stage=zip_extract");
}

TEST(FullParse, CorpusLegacyBodiesReadTheSameUnderVersion21) {
  SKIP_WITHOUT_CORPUS();
  for (const auto& path : corpus_files("legacy-v20")) {
    SCOPED_TRACE(path.filename().string());
    const Bytes original = read_file(path);
    // The version text is a length byte and UTF-16 code units after the FF FE FF marker.
    const std::size_t marker = 32;
    ASSERT_EQ(original[marker], 0xFF);
    // Three marker bytes and one count byte, then two bytes per UTF-16 unit: for an 8-character
    // version this is 32 + 4 + 16 = 52.
    const std::size_t old_end = marker + 4 + 2 * std::size_t{original[marker + 3]};
    // Keeps the bytes through the marker, writes 8 as the count for the characters of {21.0.0},
    // and resumes at old_end. If the old text had another length the whole body moves, so the
    // result must not depend on its absolute position.
    const Bytes relabelled =
        cat({Bytes(original.begin(), original.begin() + marker + 3),
             Bytes{8}, utf16("{21.0.0}"),
             Bytes(original.begin() + static_cast<std::ptrdiff_t>(old_end), original.end())});
    const RawParsed before = full_parse(original, {});
    const RawParsed after = full_parse(relabelled, {});
    EXPECT_EQ(after.version, "{21.0.0}");
    EXPECT_EQ(after.definitions.size(), before.definitions.size());
    EXPECT_EQ(after.root.faces.size(), before.root.faces.size());
    EXPECT_EQ(after.root.instances.size(), before.root.instances.size());
    EXPECT_EQ(after.materials_by_key.size(), before.materials_by_key.size());
  }
}

TEST(FullParse, RecordListUnwrapsAndExpands) {
  auto definition = [](std::uint32_t id) {
    return tlv("7C15", {id_record(id), tlv("7E15", text("d"))});
  };
  const struct {
    const char* what;
    Bytes model;
    // The progress total once the list is flattened. In the definitions case F901 gives way to the
    // four 7C15 records of its 7117 list, which with filler(1) and filler(5) makes 6; the fillers
    // inside F901, 7017 and 7117 are not counted.
    std::uint64_t records;
    std::size_t definitions;
  } cases[] = {
      {"wrapper", tlv("F401", {filler(1), tlv("F601"), filler(3)}), 3, 0},
      {"two wrappers", cat({tlv("F401", {filler(1)}), tlv("F401", {filler(1)})}), 2, 0},
      {"definitions",
       tlv("F401", {filler(1),
                    tlv("F901", {filler(2),
                                 tlv("7017", {filler(3),
                                              tlv("7117", {definition(1), filler(4), definition(2),
                                                           definition(3), definition(4)})})}),
                    filler(5)}),
       6, 4},
      {"no 7117", tlv("F401", {filler(1), tlv("F901", {tlv("7017", {definition(1)})})}), 2, 1},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    auto parsed = parse(c.model, &recorder);
    EXPECT_EQ(parsed.definitions.size(), c.definitions) << c.what;
    ASSERT_FALSE(recorder.progress.empty()) << c.what;
    // The last call must report completion even when the list is far shorter than the reporting
    // step of 500 records.
    EXPECT_EQ(recorder.progress.back().current, c.records) << c.what;
    EXPECT_EQ(recorder.progress.back().total, c.records) << c.what;
  }
}

// A cut or damaged model.dat is an error naming the record where its list stopped, never an
// empty model.
TEST(FullParse, DamagedModelsFail) {
  // 46 bytes: a 6-byte header, 10 for the id record and 30 for AD0D with its three doubles.
  const Bytes face = tlv("AC0D", {id_record(7), tlv("AD0D", f64s({0, 0, 1}))});
  const Bytes layers = tlv("F801", {tlv("993A", {tlv("8C3C", {tlv("DC05", id_record(1)),
                                                              tlv("8D3C", text("Layer0"))})})});
  const Bytes model = tlv("F401", {filler(3), layers, tlv("F601", {face, face})});
  auto cut = [](const Bytes& bytes, std::size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
  };
  // model with the length of the record at offset set to length.
  auto with_length = [](Bytes bytes, std::size_t offset, std::uint32_t length) {
    // Offset + 2 skips the tag. The bytes behind the length stay as they are, so the record claims
    // more than its parent or the file holds.
    std::memcpy(&bytes[offset + 2], &length, 4);
    return bytes;
  };
  // 6 for the F401 header, 9 for filler(3) and 46 for layers make 61.
  const std::size_t f601 = 6 + 9 + layers.size();  // 0x3d
  // 61 + 6 for the F601 header + 46 for the first face make 113. In the nested case this face
  // claims 46 payload bytes where 40 are left. The error gives the face's own tag and offset,
  // while record=2/3 is the zero-based place of the F601 around it.
  const std::size_t second_face = f601 + 6 + face.size();  // 0x71
  // A tail shorter than a header is stray; a whole header with too little payload is an overrun.
  // One leftover byte gives no tag, as a tag takes two, but five bytes do. In the unwrapped list
  // the last filler starts at 9 + 46 = 55 = 0x37 and loses one of its 10 bytes. Sixty zero bytes
  // read as ten empty records; with 64, the four at 60 = 0x3c are stray.
  const struct {
    const char* what;
    Bytes model;
    const char* message;
  } cases[] = {
      {"empty", {}, "model.dat is empty | stage=tlv_walk"},
      {"one byte", cut(model, 1),
       "Stray bytes after the last record of model.dat | stage=tlv_walk | offset=0x0"},
      {"five bytes", cut(model, 5),
       "Stray bytes after the last record of model.dat | stage=tlv_walk | tag=F401 | offset=0x0"},
      {"cut after the header", cut(model, 6),
       "Record runs past the end of model.dat | stage=tlv_walk | tag=F401 | offset=0x0"},
      {"cut inside the layers", cut(model, f601 - 10),
       "Record runs past the end of model.dat | stage=tlv_walk | tag=F401 | offset=0x0"},
      {"cut by one byte", cut(model, model.size() - 1),
       "Record runs past the end of model.dat | stage=tlv_walk | tag=F401 | offset=0x0"},
      {"length 0xFFFFFFFF at top level", with_length(model, 0, 0xFFFFFFFF),
       "Record runs past the end of model.dat | stage=tlv_walk | tag=F401 | offset=0x0"},
      {"unwrapped list cut short", cut(cat({filler(3), layers, filler(4)}), 9 + layers.size() + 9),
       "Record runs past the end of model.dat | stage=tlv_walk | tag=0000 | offset=0x37"},
      {"overrun inside the wrapper", with_length(model, f601, face.size() * 2 + 1),
       "Record runs past the end of its parent | stage=tlv_walk | tag=F601 | offset=0x3d"},
      {"overrun inside a nested container", with_length(model, second_face, face.size()),
       "Record runs past the end of its parent | stage=tlv_walk | record=2/3 | tag=AC0D | "
       "offset=0x71"},
      {"stray bytes in the definition list",
       tlv("F401", {tlv("F901", {tlv("7017", {tlv("7117", cat({tlv("7C15"), Bytes{1, 2, 3}}))})}),
                    tlv("F601")}),
       "Stray bytes after the last record of its parent | stage=tlv_walk | tag=0102 | "
       "offset=0x1e"},
      {"zeros only", Bytes(60, 0), "model.dat holds no model | stage=tlv_walk"},
      {"zeros with a tail", Bytes(64, 0),
       "Stray bytes after the last record of model.dat | stage=tlv_walk | tag=0000 | "
       "offset=0x3c"},
      {"one huge unknown record", tlv("0000", noise(1 << 20)),
       "model.dat holds no model | stage=tlv_walk"},
      {"only unknown records in the wrapper", tlv("F401", {filler(1), filler(0)}),
       "model.dat holds no model | stage=tlv_walk"},
  };
  // The huge unknown record holds noise because a megabyte of zeros would compress far enough to
  // risk failing the ZIP ratio check, a different stage from the one tested.
  for (const auto& c : cases) {
    SkpFixture f;
    f.model = c.model;
    EXPECT_EQ(failure_of(f.build()), c.message) << c.what;
  }
}

// Millions of empty records, at the top and inside containers, cost memory for their bytes
// only: a node per record would take over 250 MB here.
TEST(FullParse, RecordFloodsCostNoMemoryPerRecord) {
  constexpr std::size_t kRecords = 1'500'000;
  Bytes flood;
  flood.reserve(6 * kRecords);
  for (std::size_t i = 0; i < kRecords; ++i) {
    const Bytes record = filler(0);
    flood.insert(flood.end(), record.begin(), record.end());
  }
  SkpFixture f;
  // Takes out the fixture's own model.dat, so that the entry added by hand is the one read.
  f.model.reset();
  // Stored: the zeros would deflate past the container's ratio check.
  f.entries.push_back({"model.dat", cat({tlv("F601", tlv("4C1D", flood)), flood}), false});
  flood = {};
  const Bytes file = f.build();
  f.entries.clear();
  if (!reset_peak_rss()) GTEST_SKIP() << "this kernel keeps no resettable peak RSS";
  // Read after the file is built, so the difference below is what the parse adds. The peak cannot
  // fall in the meantime, so the unsigned subtraction does not wrap.
  const std::size_t before = peak_rss();
  const RawParsed parsed = full_parse(file, {});
  EXPECT_TRUE(parsed.root.instances.empty());
  // The flood is in the model twice, hence 2 * 6 bytes per record: 18 MB, leaving out the few
  // container headers. The limit below is 54 MB plus 32 MiB, far under the cost of a node per
  // record.
  const std::size_t model_bytes = 12 * kRecords;
  // The inflated copy grows by doubling: for a moment it is there about twice.
  EXPECT_LT(peak_rss() - before, 3 * model_bytes + (32 << 20));
}

TEST(FullParse, ProgressEveryFiveHundredRecords) {
  std::vector<Bytes> records(1000, filler(0));
  // Fillers alone would be refused as holding no model. The empty F601 makes the list acceptable
  // and is record 1001.
  records.push_back(tlv("F601"));
  Recorder recorder;
  parse(cat(records), &recorder);
  // Calls come at the zero-based records 0, 500 and 1000 and report one-based numbers. Record 1001
  // is both on the step and the last, and the count of 3 shows that it is not reported twice.
  ASSERT_EQ(recorder.progress.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(recorder.progress[i].stage, ParseStage::tlv_walk);
    EXPECT_EQ(recorder.progress[i].current, std::vector<std::uint64_t>({1, 501, 1001})[i]);
    EXPECT_EQ(recorder.progress[i].total, 1001u);
  }

  SkpFixture f;
  ParseOptions throwing;
  // An exception from the host's callback must reach the caller as thrown, not wrapped as a
  // failure of the record being walked.
  throwing.on_progress = [](const ParseProgress&) { throw std::logic_error("stop"); };
  EXPECT_THROW(full_parse(f.build(), throwing), std::logic_error);
}

TEST(FullParse, RecordFailuresCarryTheirPosition) {
  // Seven records filling 1234 bytes, then a material whose id cannot be read, then twelve more.
  std::vector<Bytes> records(6, filler(170));
  // Six records of 176 bytes and this one of 178 make 1056 + 178 = 1234 = 0x4d2, where the next
  // record starts.
  records.push_back(filler(172));
  // The id has nine bytes where 64 bits hold eight. With seven records before it and twelve after,
  // its zero-based position is 7 of 20.
  records.push_back(tlv("C832", {tlv("DC05", Bytes(9, 1)), tlv("CC32", text("m"))}));
  records.insert(records.end(), 12, filler(0));
  SkpFixture f;
  f.model = cat(records);
  try {
    full_parse(f.build(), {});
    FAIL() << "accepted an over-long id";
  } catch (const SkpParseError& e) {
    EXPECT_STREQ(e.what(),
                 "Failed while processing record: varint exceeds 64 bits | stage=tlv_walk | "
                 "record=7/20 | tag=C832 | offset=0x4d2");
    EXPECT_EQ(e.offset, 1234u);
    ASSERT_TRUE(e.cause);
    // The wrapped error keeps the first exception, so a caller can still tell its type.
    EXPECT_THROW(std::rethrow_exception(e.cause), std::overflow_error);
  }

  // Nesting too deep fails while the tree is built; the record's tag is known before that.
  Bytes deep = filler(0);
  for (int i = 0; i < 1100; ++i) deep = tlv("8813", deep);
  // The filler moves the outermost 8813 to offset 6 and makes it record 1 of 2. The message then
  // carries two offsets: 0x180c = 6 + 1025 * 6 is where the nesting passed the limit, 0x6 is where
  // the top-level record starts.
  f.model = cat({filler(0), deep});
  try {
    full_parse(f.build(), {});
    FAIL() << "accepted unbounded nesting";
  } catch (const SkpParseError& e) {
    EXPECT_STREQ(
        e.what(),
        "Failed while processing record: TLV records nested too deeply at offset 0x180c | "
        "stage=tlv_walk | record=1/2 | tag=8813 | offset=0x6");
    ASSERT_TRUE(e.cause);
    try {
      std::rethrow_exception(e.cause);
    } catch (const std::runtime_error& cause) {
      // The first record past the limit: 1025 wrappers of 6 bytes below the one at 0x6.
      EXPECT_STREQ(cause.what(), "TLV records nested too deeply at offset 0x180c");
    }
  }
}

TEST(FullParse, LayerDefaultsAndLogLines) {
  Recorder recorder;
  auto empty = parse(empty_model(), &recorder);
  EXPECT_EQ(empty.version, "{21.0.339}");
  EXPECT_EQ(empty.layer_names, (std::map<std::int64_t, std::string>{{1, "Layer0"}}));
  EXPECT_EQ(empty.layer_colors, (std::map<std::string, Rgb>{{"Layer0", {136, 136, 136}}}));
  EXPECT_EQ(empty.layer_order, std::vector<std::string>{"Layer0"});
  EXPECT_EQ(empty.layer_hidden, (std::map<std::string, bool>{{"Layer0", false}}));
  EXPECT_FALSE(empty.units);
  ASSERT_FALSE(recorder.logs.empty());
  EXPECT_EQ(recorder.logs.back(),
            std::make_pair(LogLevel::info, std::string("Parse complete: 0 defs")));
  EXPECT_TRUE(recorder.warnings().empty());

  SkpFixture f;
  f.model = tlv(
      "F401",
      {tlv("F801", {tlv("993A", {tlv("8C3C", {tlv("DC05", id_record(1)), tlv("8D3C", text("Base")),
                                              tlv("8E3C", u8(1))})})})});
  f.add("materials/L/material.xml",
        "<material name='Layer_Layer0' colorRed='1' colorGreen='2' colorBlue='3'>");
  auto named = full_parse(f.build(), {});
  // Two names stay side by side for this layer: id 1 and the hidden flag go by the record's name
  // Base, while the colour is kept under Layer0, the material's name without Layer_.
  EXPECT_EQ(named.layer_names.at(1), "Base");
  EXPECT_EQ(named.layer_colors.at("Layer0"), (Rgb{1, 2, 3}));
  EXPECT_EQ(named.layer_order, std::vector<std::string>{"Layer0"});
  EXPECT_EQ(named.layer_hidden.at("Base"), true);
}

TEST(FullParse, UnitsPagesAndDimensionsAreGuarded) {
  SkpFixture f;
  f.meta = tlv("6D00", text("Inches"));
  Bytes bad_pages = tlv(
      "0702",
      tlv_int(
          28000,
          {tlv_int(
              28001,
              {tlv_int(29000, {tlv_int(29002, {tlv_int(13500, {tlv_int(13501, f64s({1, 2, 3})),
                                                               tlv_int(13502, f64s({1, 2, 3}))})}),
                               tlv_int(29008, cat({u8(9), Bytes(9, 0)}))})})}));
  f.model = cat({filler(0), bad_pages});
  Recorder recorder;
  // Damage in the page record costs the pages and a warning; the units still come through.
  auto parsed = full_parse(f.build(), recorder.options());
  EXPECT_EQ(parsed.units, "Inches");
  EXPECT_TRUE(parsed.pages.empty());
  EXPECT_EQ(recorder.warnings(), std::vector<std::string>{"Failed to parse pages"});

  Bytes bytes = f.build();
  // A false size that would fail the parse for model.dat costs just the units here. The pages
  // warning returns because the model is unchanged, and its second place shows that the units are
  // read earlier.
  declare_sizes(bytes, "meta/meta.dat", 1, 0xFFFFFF00u);
  Recorder units_recorder;
  auto no_units = full_parse(bytes, units_recorder.options());
  EXPECT_FALSE(no_units.units);
  EXPECT_EQ(units_recorder.warnings(),
            (std::vector<std::string>{"Failed to read units from meta/meta.dat",
                                      "Failed to parse pages"}));

  // Dimensions are read only when some vertex position was seen.
  Bytes direct = tlv_int(21000, {tlv_int(21001, u32(1)), tlv_int(21002, f64s({1, 2, 3}))});
  Bytes dimension =
      tlv("CC5B", cat({tlv_int(23501, direct), tlv_int(23502, direct), tlv_int(23506, f64(2))}));
  Bytes vertex = tlv("C409", {tlv("DC05", id_record(5)), tlv("C509", f64s({0, 0, 0}))});
  // The F601 makes the model acceptable but brings no vertex, so the dimension is skipped.
  EXPECT_TRUE(parse(tlv("F401", {tlv("F601", {}), dimension})).dimensions.empty());
  auto with_vertex = parse(tlv("F401", {tlv("F601", {vertex}), dimension}));
  ASSERT_EQ(with_vertex.dimensions.size(), 1u);
  EXPECT_EQ(with_vertex.dimensions[0].value, 2);
}

TEST(FullParse, WholeModel) {
  Bytes vertex = tlv("C409", {id_record(5), tlv("C509", f64s({1, 2, 3}))});
  Bytes instance = tlv("6419", {tlv("6719", u32(10)), tlv("6519", text("chair#1")),
                                tlv("D007", {tlv("D207", u8(1))})});
  Bytes page = tlv(
      "0702",
      tlv_int(
          28000,
          {tlv_int(
              28001,
              {tlv_int(29000,
                       {tlv_int(28500, {tlv_int(28501, text("Scene 1"))}),
                        tlv_int(29002, {tlv_int(13500, {tlv_int(13501, f64s({1, 2, 3})),
                                                        tlv_int(13502, f64s({0, 0, 0}))})})})})}));
  SkpFixture f;
  f.version = "{24.0.594}";
  // F901 is replaced by its one definition, so F801, that definition and the two F601 records give
  // the total of 4 checked at the end. Both F601 records feed the same root: the first brings the
  // vertex, the second the instance.
  f.model = tlv(
      "F401",
      {
          tlv("F801", {tlv("C832", {tlv("DC05", id_record(3)), tlv("CC32", text("Brick"))}), page}),
          tlv("F901",
              {tlv("7017", {tlv("7117", {tlv("7C15", {id_record(10), tlv("7E15", text("Chair")),
                                                      tlv("AC0D", {id_record(7)})})})})}),
          tlv("F601", {vertex}),
          tlv("F601", {instance}),
      });
  f.add("materials/Brick/material.xml", "<material name='Brick' colorRed='200'>");
  f.add("styles/S/style.xml", "<style name='S'>");
  Recorder recorder;
  auto parsed = full_parse(f.build(), recorder.options());
  EXPECT_EQ(parsed.version, "{24.0.594}");
  EXPECT_EQ(parsed.material_names.at(3), "Brick");
  EXPECT_EQ(parsed.materials_by_key.at("Brick"), parsed.materials.at("Brick"));
  EXPECT_EQ(parsed.styles.size(), 1u);
  ASSERT_EQ(parsed.definitions.size(), 1u);
  EXPECT_EQ(parsed.definitions.at(10).name, "Chair");
  EXPECT_EQ(parsed.definitions.at(10).geometry.faces.size(), 1u);
  EXPECT_EQ(parsed.root.positions.size(), 1u);
  ASSERT_EQ(parsed.root.instances.size(), 1u);
  // The 10 from the instance's 6719 record matches the id in the 7C15 record, which ties the
  // instance to Chair.
  EXPECT_EQ(parsed.root.instances[0].definition_id, 10);
  EXPECT_EQ(parsed.root.instances[0].layer_id, 1);
  ASSERT_EQ(parsed.pages.size(), 1u);
  EXPECT_EQ(parsed.pages[0].name, "Scene 1");
  EXPECT_EQ(recorder.logs.back().second, "Parse complete: 1 defs");
  EXPECT_EQ(recorder.progress.back().total, 4u);
}

// The model's name and description come from the ModelProperties record, its dictionaries from
// the drawing record of its entity list; an instance's dictionaries stay the instance's.
TEST(FullParse, ModelNameDescriptionAndDictionaries) {
  using K = AttributeKind;
  auto dictionary = [](std::string_view name, const Bytes& entries) {
    return tlv("B136", {tlv("B236", {tlv("B336", {tlv("B436", text(name)),
                                                   tlv("B536", entries)})})});
  };
  // The tag inside A438 tells the value's type: in this test AD38 carries text, AA38 a byte and
  // A938 a double.
  auto entry = [](std::string_view key, const Bytes& value) {
    return cat({tlv("B636", text(key)), tlv("A438", value)});
  };
  // IsClassified stands between the two wanted entries, so a value of another type has to be
  // passed over to reach Name.
  const Bytes properties = tlv(
      "0902", dictionary("ModelProperties",
                         cat({entry("Description", tlv("AD38", text("Two floors"))),
                              entry("IsClassified", tlv("AA38", u8(0))),
                              entry("Name", tlv("AD38", text("Villa")))})));
  const Bytes geo = tlv("DC05", cat({id_record(1), tlv("DD05", dictionary("GeoReference",
                                                       entry("Latitude", tlv("A938", f64(40.5)))))}));
  const Bytes own = tlv("DC05", cat({id_record(2), tlv("DD05", dictionary("custom",
                                                       entry("k", tlv("AD38", text("v")))))}));
  const Bytes instance = tlv("6419", {tlv("6719", u32(10)), tlv("D007", {own})});
  SkpFixture f;
  const Bytes placed = tlv("F901", {tlv("7017", {tlv("7117", {tlv("7C15", {id_record(10)})})})});
  // The outer D007 belongs to the 8813 record, while the instance inside 8C13 has its own. This
  // puts both dictionaries in one tree, where they could be mixed up.
  f.model = tlv("F401", {properties, placed,
                         tlv("F601", {tlv("8813", {tlv("D007", {geo}), tlv("8C13", {instance})})})});
  Recorder recorder;
  auto parsed = full_parse(f.build(), recorder.options());
  EXPECT_TRUE(recorder.warnings().empty());
  EXPECT_EQ(parsed.model_name, "Villa");
  EXPECT_EQ(parsed.model_description, "Two floors");
  // Compares the whole map, so neither ModelProperties nor custom may appear in it. The double
  // 40.5 comes back as text together with its kind.
  EXPECT_EQ(parsed.model_attribute_dictionaries,
            (AttributeDictionaries{{"GeoReference", {{"Latitude", {K::Real, "40.5"}}}}}));
  ASSERT_EQ(parsed.root.instances.size(), 1u);
  EXPECT_EQ(attribute_dictionaries(parsed.root.instances[0]).count("custom"), 1u);

  // Unreadable properties cost the name, not the model.
  Bytes deep = tlv("B436", text("x"));
  // Nests past the depth limit. In the 8813 record of an earlier test this failed the whole parse;
  // inside 0902 it must end as a warning, with the dictionaries of the drawing record still read.
  for (int k = 0; k < 1100; ++k) deep = tlv("B136", deep);
  f.model = tlv("F401", {tlv("0902", deep), tlv("F601", {tlv("8813", {tlv("D007", {geo})})})});
  Recorder damaged;
  auto without = full_parse(f.build(), damaged.options());
  EXPECT_EQ(without.model_name, "");
  EXPECT_EQ(without.model_attribute_dictionaries.size(), 1u);
  ASSERT_EQ(damaged.warnings().size(), 1u);
  // Just the start is compared, because the text goes on with the offset.
  EXPECT_TRUE(damaged.warnings()[0].starts_with("model name and description at 0x"))
      << damaged.warnings()[0];
}
