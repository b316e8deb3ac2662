#include "quorvel/modern/parse_modern.hpp"

#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/format/header.hpp"
#include "quorvel/format/records.hpp"
#include "quorvel/format/zip.hpp"
#include "quorvel/modern/attributes.hpp"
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
  VertexPositions positions;
  InstanceTransforms transforms;
  // What was read past knowingly, for the log.
  std::vector<std::string> warnings;
  DictionaryPool dictionaries;
};

// The collectors find something only below a container or in the first page (0702): other
// records get no tree, which keeps a flood of empty or unknown records cheap.
bool worth_a_tree(const Record& record, const WalkState& state) {
  if (is_container(record.tag)) return !record.payload.empty();
  return record.tag == 0x0702 && !state.page_node;
}

// Checks one record's tree whole, then lets the collectors read it.
void process_record(const Record& record, RawParsed& out, WalkState& state) {
  const TlvList nodes = tlv_tree(record);
  const TlvNode root = *nodes.begin();
  RecordFindings found;
  collect_record(nodes, !state.page_node, found, state.dictionaries);
  if (found.page_node) state.page_node = found.page_node;
  apply_findings(std::move(found), out, state.warnings);
  if (state.scan_for_dimensions) {
    scan_vertex_positions(root, state.positions);
    scan_instance_transforms(root, state.transforms);
  }
  if (root.tag == 0xF601) {
    try {
      out.model_attribute_dictionaries = body_dictionaries(root.children);
    } catch (const std::bad_alloc&) {
      throw;  // out of memory is the command's to report
    } catch (const std::exception& e) {
      state.warnings.push_back(std::string("model dictionaries skipped: ") + e.what());
    }
    // Last reader of the tree: the placements take their records from it.
    collect_geometry(root.children, out.root, state.dictionaries);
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

void process_in_context(const Record& record, std::uint64_t i, std::uint64_t n, RawParsed& out,
                        WalkState& state) {
  try {
    process_record(record, out, state);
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
  std::uint64_t i = 0;
  for_each_top_record(model, [&](const Record& record) {
    if (record.tag == 0x0902) read_model_properties(record, out, state);
    if (worth_a_tree(record, state)) process_in_context(record, i, n, out, state);
    if (i % kProgressEvery == 0 || i == n - 1) {
      emit_progress(options, ParseStage::tlv_walk, i + 1, n);
    }
    ++i;
  });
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
