#include "quorvel/modern/parse_modern.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "quorvel/base/threads.hpp"
#include "quorvel/format/header.hpp"
#include "quorvel/format/records.hpp"
#include "quorvel/format/zip.hpp"
#include "quorvel/modern/attribute_records.hpp"
#include "quorvel/modern/collectors.hpp"
#include "quorvel/modern/dimensions.hpp"
#include "quorvel/modern/geometry_records.hpp"
#include "quorvel/modern/pages.hpp"
#include "quorvel/modern/tlv.hpp"
#include "quorvel/modern/xml.hpp"

namespace quorvel {
namespace {

constexpr std::uint64_t kProgressEvery = 500;

// The payload of the first record tagged tag in a record list.
std::optional<ByteView> first_with_tag(ByteView list, std::uint16_t tag) {
  std::optional<ByteView> found;
  Records records(list);
  for (const Record& record : records) {
    if (record.tag == tag) {
      found = record.payload;
      break;
    }
  }
  records.require_clean();
  return found;
}

// Visits the 7C15 definitions under F901 > 7017 > 7117; false when a step finds none.
template <typename Visit>
bool visit_definitions(const Record& f901, Visit& visit) {
  auto list = first_with_tag(f901.payload, 0x7017);
  if (!list) return false;
  auto inner = first_with_tag(*list, 0x7117);
  if (!inner) return false;
  bool any = false;
  Records records(*inner);
  for (const Record& record : records) {
    if (record.tag != 0x7C15) continue;
    any = true;
    visit(record);
  }
  records.require_clean();
  return any;
}

// Visits the top-level records in walk order: the F401 wrapper removed and each F901 replaced by
// its definitions. Nothing is gathered: a hostile model.dat holds hundreds of millions of
// records. A list that does not end where its bytes end throws RecordDamage.
template <typename Visit>
void for_each_top_record(ByteView model, Visit&& visit) {
  const bool wrapped = model.size() >= 6 && model[0] == 0xF4 && model[1] == 0x01 &&
                       model.u32(2) == model.size() - 6;
  Records records(wrapped ? model.from(6) : model);
  for (const Record& record : records) {
    if (record.tag != 0xF901 || !visit_definitions(record, visit)) visit(record);
  }
  records.require_clean(wrapped ? "its parent" : "model.dat");
}

// The kinds of top-level record a model is made of.
bool known_kind(const Record& record) {
  return is_container(record.tag) || record.tag == 0x0702;
}

struct WalkState {
  // Vertex positions and placements only serve dimensions: skipped when the model has none.
  bool scan_for_dimensions = true;
  // Views model.dat, which outlives the walk.
  std::optional<TlvNode> page_node;
  std::optional<ByteView> view_record;  // the first top-level FA01: the model's own camera
  VertexPositions positions;
  InstanceTransforms transforms;
  // What was read past knowingly, for the log.
  std::vector<std::string> warnings;
  DictionaryPool dictionaries;
};

// The collectors find something only below a container or in the first page (0702): other
// records get no tree, which keeps a flood of empty or unknown records cheap. A page list is
// looked for until one is known or a top-level one is on its way.
bool worth_a_tree(const Record& record, bool page_known) {
  if (is_container(record.tag)) return !record.payload.empty();
  return record.tag == 0x0702 && !page_known;
}

// One top-level record: its tree is checked and read on any thread, and what it holds is added to
// the model in record order, so the result and the first failure are those of one record after
// another.
struct RecordJob {
  Record record;
  std::uint64_t index = 0;
  TlvList nodes;
  RecordFindings found;
  std::exception_ptr failure;
  std::atomic<bool> done = false;
};

// Threads reading records, the walk's included, however many cores there are.
constexpr unsigned kMostRecordThreads = 8;
// Record bytes read before helper threads start.
constexpr std::uint64_t kHelpersFrom = 256 * 1024;
// Record bytes queued between two wake-ups of the helpers; an awake helper takes jobs until the
// queue is empty.
constexpr std::uint64_t kWakeEvery = 64 * 1024;

// Runs record jobs on helper threads while the walk goes on; the walk thread helps with the
// queue whenever it has to wait for a job.
class RecordWorkers {
 public:
  // At most `threads` in all, the walk thread's included.
  RecordWorkers(std::function<void(RecordJob&)> run, unsigned threads)
      : run_(std::move(run)), helpers_(threads - 1) {}
  RecordWorkers(const RecordWorkers&) = delete;
  RecordWorkers& operator=(const RecordWorkers&) = delete;

  ~RecordWorkers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  void push(RecordJob& job) {
    bool more = false;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(&job);
      more = queue_.size() > 1;
    }
    pushed_bytes_ += job.record.payload.size();
    // Helpers start with a second waiting record, once the records are worth a thread: a small
    // model is read on one thread sooner than a helper is started.
    if (!started_ && more && pushed_bytes_ >= kHelpersFrom) start();
    // Most records take microseconds: waking a helper for each cost more than reading it.
    if (pushed_bytes_ - woken_bytes_ >= kWakeEvery) wake_for_queued();
  }

  // Wakes the helpers for what was queued since they were last woken: before the caller turns
  // to work of its own.
  void wake_for_queued() {
    if (woken_bytes_ == pushed_bytes_) return;
    woken_bytes_ = pushed_bytes_;
    work_.notify_all();
  }

  // Runs a queued job here, or waits until one finishes; returns once job is done or the
  // caller may look again.
  void help_or_wait(const RecordJob& job) {
    wake_for_queued();
    std::unique_lock lock(mutex_);
    if (job.done) return;
    if (queue_.empty()) {
      finished_.wait(lock, [&] { return job.done || !queue_.empty(); });
      return;
    }
    RecordJob* next = queue_.front();
    queue_.pop_front();
    lock.unlock();
    execute(*next);
  }

 private:
  void start() {
    started_ = true;
    try {
      for (unsigned k = 0; k < helpers_; ++k) threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      // No thread to be had: the walk thread does every job.
    }
  }

  void serve() {
    for (;;) {
      RecordJob* job;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        job = queue_.front();
        queue_.pop_front();
      }
      execute(*job);
    }
  }

  void execute(RecordJob& job) {
    run_(job);  // keeps its failure in the job
    {
      std::lock_guard lock(mutex_);
      job.done = true;
    }
    finished_.notify_all();
  }

  std::function<void(RecordJob&)> run_;
  std::mutex mutex_;
  std::condition_variable work_, finished_;
  std::deque<RecordJob*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  unsigned helpers_;
  bool started_ = false;
  std::uint64_t pushed_bytes_ = 0;
  std::uint64_t woken_bytes_ = 0;  // pushed when the helpers were last woken
};

// Reads one record into its job; the model's own record also fills the root geometry, which only
// the walk thread does.
void read_record(RecordJob& job, WalkState& state, RawParsed* model) {
  try {
    job.nodes = tlv_tree(job.record);
    collect_record(job.nodes, true, job.found, state.dictionaries);
    const TlvNode root = *job.nodes.begin();
    if (model && root.tag == 0xF601) {
      try {
        model->model_attribute_dictionaries = body_dictionaries(root.children);
      } catch (const std::bad_alloc&) {
        throw;  // out of memory is the command's to report
      } catch (const std::exception& e) {
        job.found.warnings.push_back(std::string("model dictionaries skipped: ") + e.what());
      }
      // Last reader of the tree: the placements take their records from it.
      collect_geometry(root.children, model->root, state.dictionaries);
    }
  } catch (...) {
    job.failure = std::current_exception();
  }
}

// The model's name and description, kept in the ModelProperties dictionary of their own record.
void read_model_properties(const Record& record, RawParsed& out, WalkState& state) {
  try {
    AttributeDictionaries dictionaries;
    extract_attribute_dictionaries(record.payload, dictionaries);
    take_model_properties(dictionaries, out);
  } catch (const std::bad_alloc&) {
    throw;  // out of memory is the command's to report
  } catch (const std::exception& e) {
    state.warnings.push_back("model name and description at " + hex_offset(record.offset()) +
                             " skipped: " + e.what());
  }
}

template <typename Work>
void in_context(const Record& record, std::uint64_t i, std::uint64_t n, Work&& work) {
  try {
    work();
  } catch (const SkpParseError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;  // exhausted memory keeps its own identity up to the command
  } catch (const RecordDamage& damage) {
    throw SkpParseError(damage.problem,
                        {.stage = ParseStage::tlv_walk,
                         .record_index = i,
                         .record_count = n,
                         .tag = damage.tag,
                         .offset = damage.offset},
                        std::current_exception());
  } catch (...) {
    throw SkpParseError("Failed while processing record",
                        {.stage = ParseStage::tlv_walk,
                         .record_index = i,
                         .record_count = n,
                         .tag = record.tag_text(),
                         .offset = record.offset()},
                        std::current_exception());
  }
}

// Adds a finished job to the model, as reading its record there and then would have.
void apply_job(RecordJob& job, std::uint64_t n, RawParsed& out, WalkState& state) {
  if (job.record.tag == 0x0902) return read_model_properties(job.record, out, state);
  // A second top-level page list read ahead of the first one's turn: not wanted after all.
  if (job.record.tag == 0x0702 && state.page_node) return;
  in_context(job.record, job.index, n, [&] {
    if (job.failure) std::rethrow_exception(job.failure);
    if (!state.page_node) state.page_node = job.found.page_node;
    apply_findings(std::move(job.found), out, state.warnings);
    if (state.scan_for_dimensions) {
      const TlvNode root = *job.nodes.begin();
      scan_vertex_positions(root, state.positions);
      scan_instance_transforms(root, state.transforms);
    }
  });
}

// Unapplied jobs at most: a flood of small records must not queue without bound.
constexpr std::size_t kMostPending = 4096;

void walk_model(ByteView model, RawParsed& out, WalkState& state, const ParseOptions& options) {
  if (model.empty()) throw SkpParseError("model.dat is empty", {.stage = ParseStage::tlv_walk});
  // Counting first gives progress its total and finds a cut or damaged file before any work.
  std::uint64_t n = 0;
  bool holds_a_model = false;
  try {
    for_each_top_record(model, [&](const Record& record) {
      ++n;
      holds_a_model = holds_a_model || known_kind(record);
    });
  } catch (const RecordDamage& damage) {
    throw SkpParseError(damage.problem,
                        {.stage = ParseStage::tlv_walk, .tag = damage.tag, .offset = damage.offset},
                        std::current_exception());
  }
  if (!holds_a_model) {
    throw SkpParseError("model.dat holds no model", {.stage = ParseStage::tlv_walk});
  }

  // Declared before the workers, which hold pointers into it until they are joined.
  std::deque<std::unique_ptr<RecordJob>> pending;
  RecordWorkers workers([&state](RecordJob& job) { read_record(job, state, nullptr); },
                        stage_threads(options.threads, kMostRecordThreads));
  auto apply_done = [&] {
    while (!pending.empty() && pending.front()->done) {
      apply_job(*pending.front(), n, out, state);
      pending.pop_front();
    }
  };
  bool page_promised = false;
  std::uint64_t i = 0;
  for_each_top_record(model, [&](const Record& record) {
    if (record.tag == 0xFA01 && !state.view_record) state.view_record = record.payload;
    const bool properties = record.tag == 0x0902;
    if (properties || worth_a_tree(record, page_promised || state.page_node)) {
      page_promised = page_promised || record.tag == 0x0702;
      auto& job = *pending.emplace_back(std::make_unique<RecordJob>());
      job.record = record;
      job.index = i;
      if (properties) {
        job.done = true;  // read in its turn
      } else if (record.tag == 0xF601) {
        // The root geometry is filled in place, on this thread, while helpers read on.
        workers.wake_for_queued();
        read_record(job, state, &out);
        job.done = true;
      } else {
        workers.push(job);
      }
      apply_done();
      while (pending.size() > kMostPending) {
        workers.help_or_wait(*pending.front());
        apply_done();
      }
    }
    if (i % kProgressEvery == 0 || i == n - 1) {
      emit_progress(options, ParseStage::tlv_walk, i + 1, n);
    }
    ++i;
  });
  while (!pending.empty()) {
    workers.help_or_wait(*pending.front());
    apply_done();
  }
}

void read_units(const Zip& zip, RawParsed& out, const ParseOptions& options) {
  try {
    if (auto meta = zip.get("meta/meta.dat")) out.units = read_meta_units(*meta);
  } catch (const std::bad_alloc&) {
    throw;  // out of memory is the command's to report
  } catch (const InflateBudgetExceeded&) {
    throw;  // the host's limit, not a damaged entry
  } catch (...) {
    out.units.reset();
    emit_log(options, LogLevel::warning, "Failed to read units from meta/meta.dat");
  }
}

void apply_layer_defaults(RawParsed& out) {
  out.layer_names.try_emplace(1, "Layer0");
  add_default_layer(out);
}

}  // namespace

RawParsed parse_modern(const std::vector<std::uint8_t>& bytes, const ParseOptions& options) {
  RawParsed out;
  out.version = extract_version(bytes);
  Zip zip(bytes, options);
  read_materials(zip, out);
  read_styles(zip, out);

  auto model = zip.get("model.dat");
  if (!model) {
    throw SkpParseError("model.dat not found in ZIP container",
                        {.stage = ParseStage::zip_extract});
  }
  WalkState state;
  std::optional<std::vector<std::uint64_t>> dimension_records;
  try {
    dimension_records = find_dimension_records(ByteView(*model));
    state.scan_for_dimensions = !dimension_records->empty();
  } catch (const std::bad_alloc&) {
    throw;  // out of memory is the command's to report
  } catch (...) {
    // Left to the full search after the walk, which reports the failure.
  }
  walk_model(ByteView(*model), out, state, options);
  out.root.finish();  // every top-level record is in
  for (const auto& warning : state.warnings) emit_log(options, LogLevel::warning, warning);

  read_units(zip, out, options);
  if (state.view_record) out.camera = parse_model_camera(*state.view_record);
  try {
    out.pages = parse_pages(state.page_node);
  } catch (const std::bad_alloc&) {
    throw;  // out of memory is the command's to report
  } catch (...) {
    emit_log(options, LogLevel::warning, "Failed to parse pages");
  }
  if (!state.positions.empty()) {
    try {
      out.dimensions = dimension_records
                           ? parse_dimensions(ByteView(*model), *dimension_records,
                                              state.positions, state.transforms)
                           : parse_dimensions(ByteView(*model), state.positions, state.transforms);
    } catch (const std::bad_alloc&) {
      throw;  // out of memory is the command's to report
    } catch (...) {
      emit_log(options, LogLevel::warning, "Failed to parse dimensions");
    }
  }
  apply_layer_defaults(out);
  emit_log(options, LogLevel::info,
           "Parse complete: " + std::to_string(out.definitions.size()) + " defs");
  return out;
}

}  // namespace quorvel
