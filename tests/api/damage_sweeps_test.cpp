// Damaged inputs as a broken upload or a full machine leaves them: real files and the small
// fixture files cut short, and the fixtures converted with each allocation failing in turn. Each
// either fails cleanly or still gives the whole model, never a part of it reported as success.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "brantlow/convert.hpp"
#include "brantlow/exit_status.hpp"
#include "brantlow/scene_counts.hpp"
#include "quorvel/api/entry_points.hpp"
#include "quorvel/export/fragments_file.hpp"
#include "quorvel/scene/face_prefetch.hpp"
#include "quorvel/scene/texture_pixels.hpp"
#include "support/corpus.hpp"
#include "support/fragments_scenes.hpp"
#include "support/properties_skp.hpp"
#include "support/skp_fixture.hpp"
#include "wrappers.hpp"

// ---- Allocations of the test binary, counted and failed on request while armed (gtest and the
// sweep's own bookkeeping allocate too, so only the conversion runs armed).
namespace {

std::atomic<bool> armed{false};
std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> fail_at{0};  // the allocation that fails, counting from 1; 0: none
std::atomic<bool> fail_after{false};    // every allocation from fail_at on fails, not only that one
// Only the allocations of threads other than this one count (and fail).
std::atomic<bool> helpers_only{false};
std::thread::id test_thread;

void* allocate(std::size_t size, std::size_t alignment = 0) {
  if (armed.load(std::memory_order_relaxed) && !(helpers_only.load(std::memory_order_relaxed) &&
                                                 std::this_thread::get_id() == test_thread)) {
    const std::uint64_t n = allocations.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::uint64_t at = fail_at.load(std::memory_order_relaxed);
    if (at != 0 && (n == at || (n > at && fail_after.load(std::memory_order_relaxed)))) {
      throw std::bad_alloc();
    }
  }
  void* p = nullptr;
  if (alignment > alignof(std::max_align_t)) {
    if (posix_memalign(&p, alignment, size ? size : 1) != 0) p = nullptr;
  } else {
    p = std::malloc(size ? size : 1);
  }
  if (!p) throw std::bad_alloc();
  return p;
}

void* allocate_or_null(std::size_t size, std::size_t alignment = 0) noexcept {
  try {
    return allocate(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return allocate(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate_or_null(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate_or_null(n); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_or_null(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_or_null(n, static_cast<std::size_t>(a));
}
// Every block above comes from malloc, whatever the form of new; GCC cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using namespace quorvel;
using testing_support::read_file;

namespace {

constexpr std::size_t kHeadCuts = 256;   // every length of the header and what follows it
constexpr std::size_t kSpreadCuts = 64;  // lengths spread evenly over the rest of the file

// Triangles of the conversion, or nothing when it fails.
std::optional<std::uint64_t> triangles(std::vector<std::uint8_t> bytes) {
  try {
    return count_scene(build_instanced_scene(std::move(bytes), ParseOptions{})).triangles;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<std::size_t> cut_lengths(std::size_t size) {
  std::vector<std::size_t> cuts;
  for (std::size_t n = 0; n < std::min(size, kHeadCuts); ++n) cuts.push_back(n);
  if (size > kHeadCuts) {
    for (std::size_t k = 0; k < kSpreadCuts; ++k) {
      cuts.push_back(kHeadCuts + (size - kHeadCuts) * k / kSpreadCuts);
    }
  }
  cuts.push_back(size - 1);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

void sweep(const std::filesystem::path& path) {
  SCOPED_TRACE(path.filename().string());
  const std::vector<std::uint8_t> file = read_file(path);
  const auto whole = triangles(file);
  if (!whole) return;  // a file the reader refuses has no whole model to fall short of
  int converted = 0;
  for (std::size_t n : cut_lengths(file.size())) {
    const auto cut = triangles({file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)});
    if (!cut) continue;
    ++converted;
    EXPECT_GE(*cut, *whole) << "cut to " << n << " of " << file.size() << " bytes converted";
  }
  ::testing::Test::RecordProperty("cuts_converted_" + path.stem().string(), converted);
}

}  // namespace

TEST(TruncationSweep, CorpusFilesCutShortFailOrStayWhole) {
  SKIP_WITHOUT_CORPUS();
  for (const auto& path : testing_support::corpus_files()) sweep(path);
}

TEST(TruncationSweep, HardFilesCutShortFailOrStayWhole) {
  SKIP_WITHOUT_CORPUS();
  for (const auto& path : testing_support::hard_corpus_files()) sweep(path);
}

TEST(TruncationSweep, HardCorpus2FilesCutShortFailOrStayWhole) {
  SKIP_WITHOUT_CORPUS();
  for (const auto& path : testing_support::corpus_folder_files("skp-hard-2")) sweep(path);
}

// ---- The command's own path in this process: convert() under run_reporting_failures, its two
// streams caught in files, its output in a folder of its own.
namespace {

namespace fs = std::filesystem;

// Ends the process when one run takes longer than half a minute: a conversion that hangs is a
// fault to report, not a test to wait for.
class Watchdog {
 public:
  Watchdog() : stderr_(::dup(2)), thread_([this] { watch(); }) {}
  ~Watchdog() {
    stop_ = true;
    thread_.join();
    ::close(stderr_);
  }
  void start(const char* what) { what_ = what, since_ = now(); }
  void stop() { since_ = 0; }

 private:
  static std::int64_t now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
  void watch() {
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const std::int64_t since = since_;
      if (since != 0 &&
          now() - since > std::chrono::nanoseconds(std::chrono::seconds(30)).count()) {
        // Written without allocating: allocations may be failing by design just now.
        const char* what = what_.load();
        for (const char* part : {"hung for half a minute: ", what, "\n"}) {
          if (::write(stderr_, part, std::strlen(part)) < 0) break;
        }
        std::abort();
      }
    }
  }

  int stderr_;
  std::atomic<const char*> what_{""};
  std::atomic<std::int64_t> since_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Outcome {
  int status = -1;
  std::string out, err;  // what the command wrote on standard output and standard error
  std::vector<std::uint8_t> document;  // the output, when it converted
};

class Command {
 public:
  Command() : input_(dir_ / "in.skp"), output_(dir_ / "out" / "model.frag") {
    testing_support::write_file(input_, {0});  // read from memory; the command wants a file
    out_ = ::open((dir_ / "stdout").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    err_ = ::open((dir_ / "stderr").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    fs::create_directories(output_.parent_path());
  }
  ~Command() {
    ::close(out_);
    ::close(err_);
  }

  // fail: the allocation of the conversion that fails (counting from 1; with fail_after, the
  // first that does), or 0.
  Outcome run(std::span<const std::uint8_t> bytes, std::uint64_t fail = 0) {
    Outcome r;
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = ::dup(1), saved_err = ::dup(2);
    for (int fd : {out_, err_}) {
      EXPECT_EQ(::ftruncate(fd, 0), 0);
      ::lseek(fd, 0, SEEK_SET);
    }
    ::dup2(out_, 1);
    ::dup2(err_, 2);
    allocations = 0;
    fail_at = fail;
    watchdog_.start("a conversion");
    armed = true;
    r.status =
        quorvel::run_reporting_failures([&] { quorvel::convert(input_, output_, false, bytes); });
    armed = false;
    watchdog_.stop();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    r.out = text_of(out_);
    r.err = text_of(err_);
    if (r.status == 0 && fs::exists(output_)) {
      r.document = testing_support::read_file(output_);
      fs::remove(output_);
    }
    return r;
  }

  // Allocations the last run made.
  static std::uint64_t counted() { return allocations.load(); }
  // What is left where the output goes.
  std::vector<std::string> left_behind() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(output_.parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  static std::string text_of(int fd) {
    std::string text(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    if (::pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) text.clear();
    return text;
  }

  testing_support::TempDir dir_;
  fs::path input_, output_;
  int out_ = -1, err_ = -1;
  Watchdog watchdog_;
};

// The done line's counts, without the byte count: what the model holds.
std::string model_counts(const std::string& out) {
  const auto done = out.rfind("{\"type\":\"done\"");
  if (done == std::string::npos) return {};
  const auto bytes = out.find(",\"bytes\"", done);
  return out.substr(done, bytes - done);
}

// A refusal as the command makes it: exit 1 (or 3 when memory ran out) and one error line on
// standard error, nothing left beside the output.
void expect_clean_refusal(const Outcome& r, const Command& command, bool out_of_memory) {
  if (out_of_memory) {
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err, "{\"type\":\"error\",\"message\":\"SKP conversion ran out of memory\"}\n");
  } else {
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.err.starts_with("{\"type\":\"error\",\"message\":\"")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\"}\n") && std::count(r.err.begin(), r.err.end(), '\n') == 1)
        << r.err;
  }
  EXPECT_EQ(command.left_behind(), std::vector<std::string>{});
}

// A conversion with an allocation failing: refused for want of memory, or, where the failure was
// recovered from in full, the same document. Counts the latter.
void expect_refused_or_same(const Outcome& failed, const Outcome& whole, const Command& command,
                            std::size_t& recovered) {
  if (failed.status == 0) {
    EXPECT_EQ(failed.document, whole.document);
    ++recovered;
  } else {
    expect_clean_refusal(failed, command, true);
  }
}

struct Seed {
  std::string name;
  // What the seed's target converts of its first n bytes.
  std::function<std::vector<std::uint8_t>(std::size_t n)> file;
  std::size_t size = 0;
  // Lengths at which the cut is itself a whole model by the format's rule: an unwrapped
  // model.dat (no F401 record around it) of whole top-level records.
  std::vector<std::size_t> whole_at;
};

// Ends of the top-level records of a model.dat that is not wrapped in one F401 record.
std::vector<std::size_t> unwrapped_record_ends(const std::vector<std::uint8_t>& model) {
  std::vector<std::size_t> ends;
  if (model.size() >= 2 && model[0] == 0xF4 && model[1] == 0x01) return ends;
  for (std::size_t at = 0; at + 6 <= model.size();) {
    std::uint32_t length = 0;
    for (int k = 0; k < 4; ++k) length |= std::uint32_t{model[at + 2 + k]} << (8 * k);
    at += 6 + std::size_t{length};
    if (at <= model.size()) ends.push_back(at);
  }
  return ends;
}

// Every fixture file under 64 KB: the fuzz seeds of the file-level targets (as their target
// turns them into files) and the fixture of the properties test.
std::vector<Seed> seeds() {
  std::vector<Seed> out;
  const fs::path root = BRANTLOW_SEEDS_DIR;
  auto add = [&](const fs::path& folder, auto wrap, bool model_dat = false) {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(root / folder)) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
      if (fs::file_size(path) >= 64 * 1024) continue;
      auto bytes =
          std::make_shared<const std::vector<std::uint8_t>>(testing_support::read_file(path));
      out.push_back({(folder / path.filename()).string(),
                     [bytes, wrap](std::size_t n) {
                       return wrap(std::vector<std::uint8_t>(
                           bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(n)));
                     },
                     bytes->size(),
                     model_dat ? unwrapped_record_ends(*bytes) : std::vector<std::size_t>{}});
    }
  };
  add("skp", [](std::vector<std::uint8_t> b) { return b; });
  add(
      "model_dat", [](std::vector<std::uint8_t> b) { return fuzzing::modern_file(std::move(b)); },
      true);
  add("legacy",
      [](std::vector<std::uint8_t> b) { return fuzzing::legacy_file(b.data(), b.size()); });
  auto properties =
      std::make_shared<const std::vector<std::uint8_t>>(testing_support::properties_skp());
  out.push_back({"properties_skp",
                 [properties](std::size_t n) {
                   return std::vector<std::uint8_t>(
                       properties->begin(), properties->begin() + static_cast<std::ptrdiff_t>(n));
                 },
                 properties->size(),
                 {}});
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Every length of every fixture file.
TEST(TruncationSweep, FixtureFilesCutAtEveryLengthFailOrStayWhole) {
  const auto start = std::chrono::steady_clock::now();
  Command command;
  std::size_t runs = 0;
  for (const Seed& seed : seeds()) {
    SCOPED_TRACE(seed.name);
    const Outcome whole = command.run(seed.file(seed.size));
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string counts = model_counts(whole.out);
    for (std::size_t n = 0; n < seed.size; ++n, ++runs) {
      const Outcome cut = command.run(seed.file(n));
      if (cut.status == 0) {
        if (std::count(seed.whole_at.begin(), seed.whole_at.end(), n)) continue;
        EXPECT_EQ(model_counts(cut.out), counts) << "cut to " << n << " of " << seed.size;
        continue;
      }
      SCOPED_TRACE("cut to " + std::to_string(n) + " of " + std::to_string(seed.size));
      expect_clean_refusal(cut, command, false);
      if (testing::Test::HasFailure()) return;
    }
  }
  std::printf("%zu cuts in %.1f s\n", runs, seconds_since(start));
}

// Each allocation of a conversion, from reading to the written document, failing in turn (zlib's
// own buffers aside: they come from malloc): that one alone, so that what recovers from it shows,
// and every one from it on, so that the failure paths themselves run short. The fixtures are small
// enough that no helper thread starts, so the allocations come in the same order each time.
TEST(AllocationSweep, EachAllocationFailingRefusesOrConvertsWhole) {
  const auto start = std::chrono::steady_clock::now();
  Command command;
  std::size_t runs = 0, recovered = 0;
  for (const bool after : {false, true})
    for (const Seed& seed : seeds()) {
      SCOPED_TRACE(seed.name + (after ? ", every allocation from the n-th on failing" : ""));
      fail_after = false;
      const std::vector<std::uint8_t> file = seed.file(seed.size);
      const Outcome whole = command.run(file);
      ASSERT_EQ(whole.status, 0) << whole.err;
      const std::uint64_t total = Command::counted();
      fail_after = after;
      for (std::uint64_t n = 1; n <= total; ++n, ++runs) {
        const Outcome failed = command.run(file, n);
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total) +
                     " failing");
        expect_refused_or_same(failed, whole, command, recovered);
        if (testing::Test::HasFailure()) return;
      }
    }
  fail_after = false;
  std::printf("%zu failing allocations (%zu converted all the same) in %.1f s\n", runs, recovered,
              seconds_since(start));
}

namespace {

using testing_support::Bytes;
using testing_support::f64s;
using testing_support::tlv;
using testing_support::tlv_children;
using testing_support::u32;
using testing_support::u8;

Bytes id_of(std::uint32_t id) { return tlv("DE05", u32(id)); }

// 100 definitions of 42 triangles, each placed once: enough records for the record helpers,
// definition faces for the face helper and document for the deflating threads.
Bytes threaded_model() {
  std::vector<Bytes> definitions, placements;
  for (std::uint32_t d = 0; d < 100; ++d) {
    std::vector<Bytes> vertices, edges, faces;
    std::uint32_t id = 1;
    for (int f = 0; f < 42; ++f) {
      const std::uint32_t corner = id;
      for (int k = 0; k < 3; ++k) {
        vertices.push_back(
            tlv("C409", {tlv("DC05", {id_of(id++)}),
                         tlv("C509", f64s({f + (k == 1 ? 1.0 : 0.0), k == 2 ? 1.0 : 0.0, 0}))}));
      }
      std::vector<Bytes> uses;
      for (std::uint32_t k = 0; k < 3; ++k) {
        const std::uint32_t edge = id++;
        edges.push_back(tlv(
            "B80B", {tlv("DC05", {id_of(edge)}), tlv("B90B", u32(corner + k)),
                     tlv("BA0B", u32(corner + (k + 1) % 3)), tlv("D007", {tlv("D307", u8(0))})}));
        uses.push_back(
            tlv("A00F", testing_support::cat({tlv("A10F", u32(edge)), tlv("A20F", u8(0))})));
      }
      faces.push_back(
          tlv("AC0D", {tlv("D007", {tlv("DC05", {id_of(id++)})}), tlv("AD0D", f64s({0, 0, 1})),
                       tlv("AE0D", {tlv("9411", {tlv_children("9511", uses)})})}));
    }
    definitions.push_back(tlv(
        "7C15",
        {tlv("8813", {tlv("D007", {tlv("DC05", {id_of(1000 + d)})}), tlv_children("8913", vertices),
                      tlv_children("8A13", edges), tlv_children("8B13", faces)}),
         tlv("7D15", Bytes(16, static_cast<std::uint8_t>(d))),
         tlv("7E15", testing_support::text("Part"))}));
    placements.push_back(
        tlv("6419",
            {tlv("D007", {tlv("DC05", {id_of(5000 + d)}), tlv("D207", u8(1))}),
             tlv("6519", testing_support::text("part")),
             tlv("6619", f64s({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 2.0 * d, 0, 1})),
             tlv("6719", u32(1000 + d)), tlv("6819", Bytes(16, static_cast<std::uint8_t>(d)))}));
  }
  const Bytes layers = tlv(
      "993A", {tlv("8C3C", {tlv("DC05", {id_of(1)}), tlv("8D3C", testing_support::text("Layer0")),
                            tlv("8E3C", u8(0))})});
  testing_support::SkpFixture f;
  f.model = tlv("F401", {tlv("F801", {layers}),
                         tlv("F901", {tlv("7017", {tlv_children("7117", definitions)})}),
                         tlv("F601", {tlv("8813", {tlv_children("4C1D", placements)})})});
  return f.build();
}

}  // namespace

// With helper threads at work (records, faces ahead, deflating) the allocations come in no fixed
// order, so a failure lands on whichever thread makes the n-th: a sample of n over the whole run.
TEST(AllocationSweep, FailuresOnHelperThreadsRefuseOrConvertWhole) {
  const auto start = std::chrono::steady_clock::now();
  Command command;
  const Bytes file = threaded_model();
  const Outcome whole = command.run(file);
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::uint64_t total = Command::counted();
  constexpr std::uint64_t kSamples = 1000;
  std::size_t recovered = 0;
  for (std::uint64_t k = 1; k <= 2 * kSamples; ++k) {
    // One allocation failing, then every one from the n-th on.
    fail_after = k > kSamples;
    const std::uint64_t n = total * (k % kSamples + 1) / (kSamples + 1) + k % 7;
    const Outcome failed = command.run(file, n);
    SCOPED_TRACE("allocation " + std::to_string(n) + " of about " + std::to_string(total) +
                 " failing" + (fail_after ? ", and all after it" : ""));
    expect_refused_or_same(failed, whole, command, recovered);
    if (testing::Test::HasFailure()) return;
  }
  fail_after = false;
  std::printf("%zu of about %llu allocations failing (%zu converted all the same) in %.1f s\n",
              static_cast<std::size_t>(2 * kSamples), static_cast<unsigned long long>(total),
              recovered, seconds_since(start));
}

// The face helper running short of memory as it files a definition the walk is waiting for: the
// walk must be woken to prepare it itself. Three small definitions are filed ahead while the walk
// has not begun; the walk then takes them and waits for the fourth, whose one star-shaped face of
// many corners takes the helper some milliseconds, and whose filing takes a new block of the
// helper's queue. Every allocation of the helper fails from the n-th on, for each n of the last 64
// (the filing is among the helper's last; the sweeps above fail its others), each four times over,
// as the helper's timing decides what the walk waits for.
TEST(AllocationSweep, FaceHelperRunningShortWakesTheWalk) {
  quorvel::RawParsed parsed;
  for (std::int64_t d = 1; d <= 4; ++d) {
    const std::int64_t corners = d < 4 ? 3 : 1500;
    quorvel::RawDefinition definition;
    quorvel::GeometryStore& g = definition.geometry;
    quorvel::RawFace face;
    auto& loop = face.loops.emplace_back();
    for (std::int64_t k = 0; k < corners; ++k) {
      const double angle =
          6.283185307179586 * static_cast<double>(k) / static_cast<double>(corners);
      const double radius = k % 2 ? 0.5 : 1.0;  // a star: every other corner reflex
      g.add_vertex(k + 1, {radius * std::cos(angle), radius * std::sin(angle), 0});
      g.add_edge(10000 + k, k + 1, (k + 1) % corners + 1);
      loop.push_back({10000 + k, 1});
    }
    g.add_face(1, face);
    g.finish();
    parsed.definitions[d] = std::move(definition);
    quorvel::RawInstance placed;
    placed.definition_id = d;
    parsed.root.instances.push_back(placed);
  }
  parsed.root.finish();

  Watchdog watchdog;
  test_thread = std::this_thread::get_id();
  std::size_t prepared_ahead = 0;
  std::chrono::microseconds pause{500};  // for the helper to file the small ones first
  auto walk = [&](std::uint64_t fail) {
    allocations = 0;
    fail_at = fail;
    fail_after = true;
    helpers_only = true;
    watchdog.start("the walk waiting for the face helper");
    armed = true;
    {
      quorvel::TexturePixels textures;
      quorvel::FacePrefetch ahead(parsed, textures);
      std::this_thread::sleep_for(pause);
      for (const auto& [id, definition] : parsed.definitions) {
        if (auto faces = ahead.take(definition.geometry)) {
          ++prepared_ahead;
        } else {
          quorvel::prepare_faces(parsed, definition.geometry);
        }
      }
    }
    armed = false;
    watchdog.stop();
    helpers_only = false;
    fail_after = false;
  };
  // A loaded machine starts the helper late: the pause grows until it has filed something.
  for (; pause <= std::chrono::microseconds(500000); pause *= 10) {
    walk(0);
    if (prepared_ahead > 0) break;
  }
  const std::uint64_t total = Command::counted();
  ASSERT_GT(prepared_ahead, 0u) << "the face helper filed nothing within half a second";
  for (int round = 0; round < 4; ++round) {
    for (std::uint64_t n = total > 64 ? total - 63 : 1; n <= total; ++n) walk(n);
  }
  std::printf("the last 64 of %llu helper allocations failing\n",
              static_cast<unsigned long long>(total));
}

namespace {

// Three meshes of 200 x 200 cells: a document of about 3 MB, built in place and deflated as it
// is written; or one of 40 x 40 cells each: about 200 KB, built on the heap and deflated in
// chunks once whole.
quorvel::InstancedScene export_scene(std::size_t cells) {
  quorvel::InstancedScene scene = testing_support::empty_scene();
  scene.materials = {testing_support::material(1, 1, 1, 1, false)};
  for (int m = 0; m < 3; ++m) {
    const std::string id = "mesh_" + std::to_string(m);
    scene.meshes.push_back(testing_support::mesh(id, {testing_support::grid(cells)}));
    scene.root.children.push_back(testing_support::node(scene, "N" + std::to_string(m), id,
                                                        testing_support::translation4(m, 0, 0)));
  }
  return scene;
}

}  // namespace

// The export given up while its deflating threads read the document: by its progress callback,
// or by an allocation failing while the document is built or deflated. The threads must have
// left the document before it goes (under the sanitizers, a read after it went is reported).
TEST(AllocationSweep, ExportGivenUpWhileDeflating) {
  testing_support::TempDir dir;
  const fs::path output = dir / "model.frag";
  for (const std::size_t cells : {std::size_t{40}, std::size_t{200}}) {
    SCOPED_TRACE(std::to_string(cells) + " cells a mesh");
    const quorvel::InstancedScene scene = export_scene(cells);
    struct Stop {};
    quorvel::InstancedScene given = scene;
    EXPECT_THROW(quorvel::export_fragments(std::move(given), output, false,
                                           [](std::uint64_t done, std::uint64_t) {
                                             if (done > 0) throw Stop{};
                                           }),
                 Stop);
    fs::remove(output);

    given = scene;
    allocations = 0;
    armed = true;
    quorvel::export_fragments(std::move(given), output, false);
    armed = false;
    const std::uint64_t total = allocations;
    const std::vector<std::uint8_t> whole = read_file(output);
    fs::remove(output);
    constexpr std::uint64_t kSamples = 40;
    for (std::uint64_t k = 1; k <= kSamples; ++k) {
      given = scene;
      allocations = 0;
      fail_at = total * k / (kSamples + 1) + 1;
      armed = true;
      try {
        quorvel::export_fragments(std::move(given), output, false);
        armed = false;
        EXPECT_EQ(read_file(output), whole);
      } catch (const std::bad_alloc&) {
        armed = false;
      }
      fail_at = 0;
      fs::remove(output);
    }
  }
}
