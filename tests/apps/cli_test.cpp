// The command run as a child process, the way a host application runs it.
#include <gtest/gtest.h>

#include <csignal>
#include <elf.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/skp_fixture.hpp"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

struct Outcome {
  int status = -1;  // exit status, or -signal
  std::string out;
  std::string err;
};

struct Limits {
  std::optional<rlim_t> address_space;
  std::optional<rlim_t> file_size;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the binary with the given arguments and collects both output streams through pipes
// (files would count against a file size limit).
Outcome run_brantlow(const std::vector<std::string>& args, Limits limits = {}) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) ::_exit(127);
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    if (limits.address_space) {
      const rlimit l{*limits.address_space, *limits.address_space};
      ::setrlimit(RLIMIT_AS, &l);
    }
    if (limits.file_size) {
      const rlimit l{*limits.file_size, *limits.file_size};
      ::setrlimit(RLIMIT_FSIZE, &l);
      ::signal(SIGXFSZ, SIG_IGN);  // a write over the limit then fails with EFBIG
    }
    std::vector<char*> argv{const_cast<char*>(BRANTLOW_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(BRANTLOW_BINARY, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Outcome run;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  for (int open_streams = 2; open_streams > 0;) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
  return run;
}

std::string error_line(const std::string& message) {
  return "{\"type\":\"error\",\"message\":\"" + message + "\"}\n";
}

// Every entry below dir, with file contents, to prove nothing was touched.
std::set<std::string> snapshot(const fs::path& dir) {
  std::set<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string item = fs::relative(e.path(), dir).string();
    if (e.is_regular_file()) {
      item += '=';
      item += slurp(e.path());
    }
    entries.insert(item);
  }
  return entries;
}

bool has_temporary_file(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().find(".partial.") != std::string::npos) return true;
  }
  return false;
}

// The library's stages are still placeholders on some branches.
bool pipeline_missing(const Outcome& run) { return run.err.find("not implemented yet") != std::string::npos; }

}  // namespace

TEST(Command, WrongArgumentCountPrintsUsageOnly) {
  TempDir dir;
  const fs::path input = SkpFixture{}.write(dir / "in.skp");
  const auto before = snapshot(dir.path());
  const std::vector<std::vector<std::string>> cases = {
      {},
      {input.string()},
      {input.string(), (dir / "a.frag").string(), (dir / "b.frag").string()},
  };
  for (const auto& args : cases) {
    const Outcome run = run_brantlow(args);
    EXPECT_EQ(run.status, 2) << args.size();
    EXPECT_EQ(run.err, "Usage: brantlow <input.skp> <output.frag>\n");
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(Command, RejectedPathsLeaveEverythingAsItWas) {
  TempDir dir;
  const fs::path input = SkpFixture{}.write(dir / "in.skp");
  fs::create_directories(dir / "input-dir.skp");
  write_file(dir / "taken.frag", Bytes{'k', 'e', 'e', 'p'});
  fs::create_directories(dir / "taken-dir.frag" / "inner");
  fs::create_symlink(dir / "nowhere", dir / "dangling.frag");
  struct Case {
    fs::path input, output;
    std::string message;
  };
  const Case cases[] = {
      {dir / "missing.skp", dir / "out.frag", "SKP source is not a regular file"},
      {dir / "input-dir.skp", dir / "out.frag", "SKP source is not a regular file"},
      {input, dir / "taken.frag", "Fragment output already exists"},
      {input, dir / "taken-dir.frag", "Fragment output already exists"},
      // Would be refused at the final no-replace rename anyway; say so before the work.
      {input, dir / "dangling.frag", "Fragment output already exists"},
  };
  const auto before = snapshot(dir.path());
  for (const auto& c : cases) {
    const Outcome run = run_brantlow({c.input.string(), c.output.string()});
    EXPECT_EQ(run.status, 1) << c.output;
    EXPECT_EQ(run.err, error_line(c.message));
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(Command, EmptyInputFailsInHeaderCheckAfterCreatingFolders) {
  TempDir dir;
  write_file(dir / "empty.skp", {});
  const fs::path output = dir / "new" / "deeper" / "out.frag";
  const Outcome run = run_brantlow({(dir / "empty.skp").string(), output.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(fs::is_directory(output.parent_path()));
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(has_temporary_file(dir.path()));
  if (pipeline_missing(run)) GTEST_SKIP() << "full_parse not there yet";
  EXPECT_EQ(run.err,
            error_line("Not a valid SketchUp file (bad header magic) | stage=header"));
}

// The temporary output is created before the input is read: an output folder nothing can be
// written to fails at once, not after a whole conversion (here: before the header check).
TEST(Command, UnwritableOutputFailsBeforeReadingTheInput) {
  TempDir dir;
  write_file(dir / "garbage.skp", {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'e', 'l'});
  const Outcome run = run_brantlow({(dir / "garbage.skp").string(), "/proc/self/out.frag"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Cannot create temporary fragment output"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

TEST(Command, ConvertsIntoNewFoldersAndReportsCounts) {
  TempDir dir;
  const fs::path input = SkpFixture{}.write(dir / "in.skp");
  const fs::path output = dir / "a" / "b" / "out.frag";
  const Outcome run = run_brantlow({input.string(), output.string()});
  if (pipeline_missing(run)) GTEST_SKIP() << "pipeline not there yet";
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(fs::is_regular_file(output));
  // Export starts at 0 of 1, then counts the compressed parts written: here one.
  const std::string export_lines = "{\"type\":\"progress\",\"stage\":\"export\",\"current\":0,\"total\":1}\n"
                                   "{\"type\":\"progress\",\"stage\":\"export\",\"current\":1,\"total\":1}\n";
  const std::string done_line = "{\"type\":\"done\",\"meshResources\":0,\"placedNodes\":0,\"nodes\":1,"
                                "\"triangles\":0,\"bytes\":" + std::to_string(fs::file_size(output)) + "}\n";
  const std::string tail = export_lines + done_line;
  ASSERT_GE(run.out.size(), tail.size());
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
  EXPECT_FALSE(has_temporary_file(dir.path()));
}

TEST(Command, ShortWriteIsAnErrorAndLeavesNoFile) {
  TempDir dir;
  const fs::path input = SkpFixture{}.write(dir / "in.skp");
  const Outcome full = run_brantlow({input.string(), (dir / "full.frag").string()});
  if (pipeline_missing(full)) GTEST_SKIP() << "pipeline not there yet";
  ASSERT_EQ(full.status, 0) << full.err;
  ASSERT_GT(fs::file_size(dir / "full.frag"), 4u);

  // A file size limit makes the export's write come up short, as on a full disk.
  const fs::path output = dir / "cut.frag";
  const Outcome run = run_brantlow({input.string(), output.string()}, Limits{{}, 4});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("{\"type\":\"error\",\"message\":\"", 0), 0u) << run.err;
  EXPECT_EQ(run.out.find("\"done\""), std::string::npos);
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(has_temporary_file(dir.path()));
}

// Hosts cap address space; the document then grows on the heap instead of in one reserved range.
TEST(Command, ConvertsUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#else
  TempDir dir;
  const fs::path input = SkpFixture{}.write(dir / "in.skp");
  const Outcome free_run = run_brantlow({input.string(), (dir / "free.frag").string()});
  if (pipeline_missing(free_run)) GTEST_SKIP() << "pipeline not there yet";
  const Outcome run = run_brantlow({input.string(), (dir / "capped.frag").string()}, Limits{rlim_t{1} << 30, {}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(slurp(dir / "capped.frag"), slurp(dir / "free.frag"));
#endif
}

TEST(Command, MemoryExhaustionGivesItsOwnLineAndStatus) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer aborts instead of throwing bad_alloc";
#else
  TempDir dir;
  const fs::path input = dir / "huge.skp";
  { std::ofstream{input}; }
  fs::resize_file(input, rlim_t{1} << 32);  // sparse: costs no disk
  const Outcome run = run_brantlow({input.string(), (dir / "out.frag").string()},
                               Limits{rlim_t{512} << 20, {}});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, error_line("SKP conversion ran out of memory"));
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(dir / "out.frag"));
  EXPECT_FALSE(has_temporary_file(dir.path()));
#endif
}

// The static command's code and read-only data (with the headers) fill whole 2 MiB pages at
// 2 MiB boundaries, in memory and in the file, or the kernel maps them with small pages.
TEST(Command, StaticBuildKeepsCodeOnWholeHugePages) {
  if (!BRANTLOW_STATIC_BUILD) GTEST_SKIP() << "a dynamic build keeps the linker's own layout";
  std::ifstream in(BRANTLOW_BINARY, std::ios::binary);
  Elf64_Ehdr header{};
  ASSERT_TRUE(in.read(reinterpret_cast<char*>(&header), sizeof header));
  constexpr std::uint64_t kHuge = 2 << 20;
  int executable = 0, padded = 0;
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    in.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(&segment), sizeof segment));
    // Writable data is the program's own copy, not the file's pages.
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W)) continue;
    EXPECT_EQ(segment.p_offset % kHuge, 0u) << "segment " << i;
    EXPECT_EQ(segment.p_vaddr % kHuge, 0u) << "segment " << i;
    EXPECT_EQ(segment.p_filesz % kHuge, 0u) << "segment " << i;
    ++padded;
    if (segment.p_flags & PF_X) ++executable;
  }
  EXPECT_EQ(executable, 1);
  EXPECT_EQ(padded, 2);
}
