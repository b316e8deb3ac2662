// The command's pieces called directly: escaping, progress throttle, counts, the output
// protocol, the first look at the input and the mapping of failures to exit statuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>

#include "brantlow/exit_status.hpp"
#include "brantlow/json_escape.hpp"
#include "brantlow/progress_printer.hpp"
#include "brantlow/scene_counts.hpp"
#include "brantlow/temporary_output.hpp"
#include "brantlow/work_size.hpp"
#include "support/skp_fixture.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// A path that cannot be opened gives an empty string rather than an error, so a missing file and
// an empty one look alike here; tests that care about the difference ask fs::exists as well.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The unnamed stream is destroyed at the end of the statement, so the text is flushed and the file
// closed before this returns. A failed write goes unreported.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Looks at the names directly in dir, not in subfolders. The pattern matches what
// temporary_path_for appends: the output's name, then ".partial." and digits.
bool has_temporary_file(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().find(".partial.") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

TEST(JsonEscape, Table) {
  // The literal is split after \x01 because a hex escape takes as many hex digits as follow:
  // "\x01e" would be the single byte 0x1e. The string that starts with a zero byte needs its
  // explicit length 3, or it would end before its first character.
  const std::pair<std::string, std::string> cases[] = {
      {"plain text / slash", "plain text / slash"},
      {"a\"b\\c\td\x01" "e", "a\\\"b\\\\c\\td\\u0001e"},
      {"\b\f\n\r", "\\b\\f\\n\\r"},
      {std::string("\x00\x1f\x7f", 3), "\\u0000\\u001f\x7f"},
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xef\xbf\xbd"},  // a broken byte from a file
      {"", ""},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(json_escape(in), expected) << in;
}

TEST(ProgressPrinter, PrintsOnChangeElseTwicePerSecondAtMost) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&buffer, &size);
  ASSERT_NE(out, nullptr);
  ProgressPrinter printer;
  printer.out = out;
  // The printer gets its clock reading as an argument, so the table below can place calls a
  // millisecond apart without sleeping.
  const auto t0 = std::chrono::steady_clock::now();
  struct Call {
    ParseStage stage;
    std::uint64_t current, total;
    std::chrono::milliseconds at;
    bool printed;
  };
  // The rows share one printer and depend on their order. The half second runs from the last
  // printed line, not the last call: the line at 20 ms holds back 519 ms and lets 520 ms through.
  // The cap counts in the comparison too: 5000 of 10 and 9000 of 10 are both 100 %, so the second
  // is no change.
  const Call calls[] = {
      {ParseStage::tlv_walk, 0, 1000, 0ms, true},      // first call
      {ParseStage::tlv_walk, 5, 1000, 10ms, false},    // still 0 %
      {ParseStage::tlv_walk, 10, 1000, 20ms, true},    // 1 %
      {ParseStage::tlv_walk, 19, 1000, 519ms, false},  // 1 %, 499 ms after the last line
      {ParseStage::tlv_walk, 19, 1000, 520ms, true},   // half a second passed
      {ParseStage::build_scene, 19, 1000, 521ms, true},  // new stage
      {ParseStage::build_scene, 7, 0, 522ms, true},      // total 0 is 0 %
      {ParseStage::build_scene, 9, 0, 523ms, false},
      {ParseStage::build_scene, 5000, 10, 524ms, true},  // capped at 100 %
      {ParseStage::build_scene, 9000, 10, 525ms, false},
      {static_cast<ParseStage>(9), 1, 2, 526ms, true},  // unknown stage: empty text
  };
  std::string expected;
  for (const auto& c : calls) {
    printer.print({c.stage, c.current, c.total}, t0 + c.at);
    if (c.printed) {
      // The line carries the raw numbers, 5000 of 10 included; the percentage merely decides
      // whether to print.
      expected += "{\"type\":\"progress\",\"stage\":\"" + std::string(stage_text(c.stage)) +
                  "\",\"current\":" + std::to_string(c.current) +
                  ",\"total\":" + std::to_string(c.total) + "}\n";
    }
  }
  // A memory stream sets buffer and size when it is flushed or closed, so this has to come before
  // they are read. The buffer then belongs to the caller, hence the free below.
  std::fclose(out);
  EXPECT_EQ(std::string(buffer, size), expected);
  std::free(buffer);
}

TEST(SceneCounts, RootOnlyAndNestedTree) {
  InstancedScene empty;
  const SceneCounts none = count_scene(empty);
  EXPECT_EQ(none.mesh_resources, 0u);
  EXPECT_EQ(none.placed_nodes, 0u);
  // The root counts as a node even when the scene holds nothing else.
  EXPECT_EQ(none.nodes, 1u);
  EXPECT_EQ(none.triangles, 0u);

  InstancedScene scene;
  InstancedNode leaf;
  // Index 0 is a real mesh, so these leaves count as placed; the default node added to the group
  // has no mesh and does not.
  leaf.mesh = 0;
  InstancedNode group;
  group.children = {leaf, leaf, InstancedNode{}};
  scene.root.children = {group, leaf};
  LocalPrimitive seven;
  seven.indices.resize(7);  // two whole triangles
  LocalPrimitive three;
  three.indices.resize(3);
  scene.meshes.resize(2);
  scene.meshes[0].primitives = {seven, three};
  scene.meshes[1].primitives = {three};
  // Nodes: the root, the group, its three children and the leaf beside it make 6. Triangles are
  // summed over mesh resources, not placements: 7/3 + 3/3 for the first mesh and 3/3 for the
  // second give 2 + 1 + 1 = 4, although the first is placed three times and the second not at all.
  const SceneCounts counts = count_scene(scene);
  EXPECT_EQ(counts.mesh_resources, 2u);
  EXPECT_EQ(counts.placed_nodes, 3u);
  EXPECT_EQ(counts.nodes, 6u);
  EXPECT_EQ(counts.triangles, 4u);
}

TEST(TemporaryOutput, PathLiesBesideOutput) {
  const fs::path temporary = temporary_path_for("dir/out.frag");
  // A rename works only within one file system, so the temporary file has to share the output's
  // folder.
  EXPECT_EQ(temporary.parent_path(), fs::path("dir"));
  const std::string name = temporary.filename().string();
  ASSERT_EQ(name.rfind("out.frag.partial.", 0), 0u) << name;
  // 17 is the length of "out.frag.partial.", 8 + 9 characters. The assertion above guarantees the
  // name is at least that long, since substr throws when the start lies past the end.
  const std::string digits = name.substr(17);
  EXPECT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
}

TEST(TemporaryOutput, PublishesOrCleansUp) {
  TempDir dir;
  const fs::path output = dir / "out.frag";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> write;
    const char* error;  // nullptr: published
  };
  // The last two cases create the output from inside the write step, so a check made before
  // writing cannot notice it; the publishing step has to.
  const Case cases[] = {
      {"written", [](const fs::path& p) { write_text(p, "fragments"); }, nullptr},
      {"export fails", [](const fs::path&) { throw std::runtime_error("export broke"); }, "export broke"},
      {"output appears",
       [&](const fs::path& p) {
         write_text(p, "fragments");
         write_text(output, "someone else's");
       },
       "Fragment output appeared during conversion"},
      {"dangling link appears",
       [&](const fs::path& p) {
         write_text(p, "fragments");
         fs::create_symlink(dir / "nowhere", output);
       },
       "Fragment output appeared during conversion"},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left. This removes a symlink itself, not its target, and a
    // missing file is no error.
    fs::remove(output);
    const fs::path temporary = temporary_path_for(output);
    if (!c.error) {
      // "fragments" is 9 bytes, the size reported for the published file.
      EXPECT_EQ(write_then_publish(temporary, output, c.write), 9u) << c.name;
      EXPECT_EQ(slurp(output), "fragments");
    } else {
      try {
        write_then_publish(temporary, output, c.write);
        ADD_FAILURE() << c.name << ": no error";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.error) << c.name;
      }
      // The link test comes first because fs::exists follows links and reports a dangling one as
      // absent. After a failed export neither branch should apply; a half-made output would land
      // in the second and fail its comparison.
      if (fs::is_symlink(output)) {
        EXPECT_EQ(fs::read_symlink(output), dir / "nowhere");
      } else if (fs::exists(output)) {
        EXPECT_EQ(slurp(output), "someone else's") << c.name;
      }
    }
    EXPECT_FALSE(has_temporary_file(dir.path())) << c.name;
  }
}

TEST(TemporaryOutput, NeverTakesOverAPlantedTemporaryName) {
  TempDir dir;
  const fs::path output = dir / "out.frag";
  const fs::path planted_file = dir / "planted.partial.1";
  write_text(planted_file, "planted");
  const fs::path planted_link = dir / "link.partial.1";
  const fs::path victim = dir / "victim";
  write_text(victim, "victim");
  fs::create_symlink(victim, planted_link);
  const fs::path dangling = dir / "dangling.partial.1";
  fs::create_symlink(dir / "would-be-created", dangling);

  // Three ways a temporary name can already be taken: a regular file, a link to an existing file
  // and a link to nothing. In each the call has to throw before the write callback runs.
  for (const fs::path& temporary : {planted_file, planted_link, dangling}) {
    bool wrote = false;
    EXPECT_THROW(write_then_publish(temporary, output, [&](const fs::path&) { wrote = true; }),
                 fs::filesystem_error)
        << temporary;
    EXPECT_FALSE(wrote);
  }
  EXPECT_EQ(slurp(planted_file), "planted");
  EXPECT_EQ(slurp(victim), "victim");
  EXPECT_TRUE(fs::is_symlink(planted_link));
  EXPECT_TRUE(fs::is_symlink(dangling));
  // Opening the dangling link with plain creation would make its target appear here; exclusive
  // creation refuses the link itself.
  EXPECT_FALSE(fs::exists(dir / "would-be-created"));
  EXPECT_FALSE(fs::exists(output));
}

TEST(TemporaryOutput, MovesRefuseToReplace) {
  using Move = bool (*)(const fs::path&, const fs::path&);
  // Both ways of moving keep one contract: true when moved, false when the target name is taken,
  // an exception for other failures.
  for (Move move : {Move{rename_no_replace}, Move{link_no_replace}}) {
    // A fresh folder for each function, because the successful move further down uses up "from".
    TempDir dir;
    write_text(dir / "from", "new");
    write_text(dir / "taken", "old");
    fs::create_directories(dir / "taken-dir");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    for (const char* target : {"taken", "taken-dir", "dangling"}) {
      EXPECT_FALSE(move(dir / "from", dir / target)) << target;
    }
    EXPECT_EQ(slurp(dir / "from"), "new");
    EXPECT_EQ(slurp(dir / "taken"), "old");
    EXPECT_TRUE(fs::is_empty(dir / "taken-dir"));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));

    EXPECT_TRUE(move(dir / "from", dir / "free"));
    EXPECT_FALSE(fs::exists(dir / "from"));
    EXPECT_EQ(slurp(dir / "free"), "new");
    // The move above has taken "from" away. A missing source throws instead of returning false, so
    // a caller can take false to mean that the target exists.
    EXPECT_THROW(move(dir / "from", dir / "other"), fs::filesystem_error);
  }
}

TEST(ExitStatus, FailuresBecomeOneLineAndAStatus) {
  const std::string oom = "{\"type\":\"error\",\"message\":\"SKP conversion ran out of memory\"}\n";
  // Buries bad_alloc two parse errors deep. std::current_exception has to be called inside the
  // handler, where the exception is still being handled.
  const auto nested_oom = [] {
    try {
      throw std::bad_alloc();
    } catch (...) {
      SkpParseError inner("Failed while processing record", {.stage = ParseStage::tlv_walk},
                          std::current_exception());
      throw SkpParseError("outer", {.stage = ParseStage::legacy_walk},
                          std::make_exception_ptr(inner));
    }
  };
  struct Case {
    const char* name;
    std::function<void()> work;
    int status;
    std::string err;
  };
  // Running out of memory gives status 3 and a fixed line wherever it sits in the chain of causes;
  // other failures give 1. A parse error's line joins its message and its cause with a colon and
  // then adds the stage.
  const Case cases[] = {
      {"success", [] {}, 0, ""},
      {"bad_alloc", [] { throw std::bad_alloc(); }, 3, oom},
      {"bad_alloc inside a parse error", nested_oom, 3, oom},
      {"runtime error", [] { throw std::runtime_error("say \"x\"\tnow"); }, 1,
       "{\"type\":\"error\",\"message\":\"say \\\"x\\\"\\tnow\"}\n"},
      {"parse error with another cause",
       [] {
         throw SkpParseError("Failed while processing record", {.stage = ParseStage::tlv_walk},
                             std::make_exception_ptr(std::out_of_range("binary read exceeds buffer")));
       },
       1,
       "{\"type\":\"error\",\"message\":\"Failed while processing record: binary read exceeds "
       "buffer | stage=tlv_walk\"}\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    const int status = run_reporting_failures(c.work);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
  }
}

// The work size comes from the file's end; a file no longer than that end is handed on whole.
TEST(StartInput, WorkAndWholeFile) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("brantlow-start-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The expected work is the unpacked size of model.dat, 5000, not the size of the file. In the
  // larger archive it is 3000, and the 70000 bytes of a.png do not count.
  const Bytes small = cat({skp_header("{21.0.339}"), make_zip({{"model.dat", Bytes(5000, 'm')}})});
  // Stored entries keep the file past the 64 KiB read; the directory still lies in it.
  const Bytes large = cat({skp_header("{21.0.339}"), make_zip({{"a.png", Bytes(70000, 'a'), false}, {"model.dat", Bytes(3000, 'm')}})});
  // Without an archive the work falls back to the size of the file itself.
  const Bytes legacy = cat({skp_header("{20.0.1}"), Bytes(100, 'x')});
  const struct {
    const char* what;
    std::optional<Bytes> content;
    std::uint64_t work;
    bool whole;
  } cases[] = {
      {"small modern file", small, 5000, true},
      {"modern file past the end read", large, 3000, false},
      {"no archive", legacy, legacy.size(), true},
      {"empty file", Bytes{}, 0, false},
      {"missing file", std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / "in.skp";
    // The cases reuse one file name, so the missing-file case would otherwise find the empty file
    // of the case before it.
    fs::remove(file);
    if (c.content) write_file(file, *c.content);
    const InputStart start = start_input(file);
    EXPECT_EQ(start.work, c.work) << c.what;
    // Has to stop the test on a mismatch, because the comparison below dereferences start.whole.
    ASSERT_EQ(start.whole.has_value(), c.whole) << c.what;
    if (c.whole) {
      EXPECT_TRUE(std::equal(start.whole->begin(), start.whole->end(), c.content->begin(), c.content->end())) << c.what;
    }
  }
  fs::remove_all(dir);
}
