#include "quorvel/modern/parse_modern.hpp"

#include <new>
#include <string>
#include <utility>

#include "quorvel/modern/collectors.hpp"
#include "quorvel/modern/dimensions.hpp"
#include "quorvel/modern/geometry_records.hpp"
#include "quorvel/format/header.hpp"
#include "quorvel/modern/pages.hpp"
#include "quorvel/modern/tlv.hpp"
#include "quorvel/modern/xml.hpp"
#include "quorvel/format/zip.hpp"

namespace quorvel {
namespace {

constexpr std::uint64_t kProgressEvery = 500;

struct RecordSpan {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The records of [first, end) one level deep, by offset and payload length.
std::vector<RecordSpan> walk_records(const Bytes& model, std::uint64_t first, std::uint64_t end) {
  std::vector<RecordSpan> records;
  while (first + 6 <= end) {
    std::uint64_t length = read_u32(model, first + 2);
    if (length > end - first - 6) break;
    records.push_back({first, length});
    first += 6 + length;
  }
  return records;
}

bool has_tag(const Bytes& model, const RecordSpan& record, std::uint8_t t0, std::uint8_t t1) {
  return model[record.offset] == t0 && model[record.offset + 1] == t1;
}

std::vector<RecordSpan> children_of(const Bytes& model, const RecordSpan& record) {
  return walk_records(model, record.offset + 6, record.offset + 6 + record.length);
}

const RecordSpan* first_with_tag(const Bytes& model, const std::vector<RecordSpan>& records,
                                 std::uint8_t t0, std::uint8_t t1) {
  for (const auto& record : records) {
    if (has_tag(model, record, t0, t1)) return &record;
  }
  return nullptr;
}

// The 7C15 definitions under F901 > 7017 > 7117, or empty when a step finds nothing.
std::vector<RecordSpan> expand_definitions(const Bytes& model, const RecordSpan& f901) {
  auto level1 = children_of(model, f901);
  const RecordSpan* list = first_with_tag(model, level1, 0x70, 0x17);
  if (!list) return {};
  auto level2 = children_of(model, *list);
  const RecordSpan* inner = first_with_tag(model, level2, 0x71, 0x17);
  if (!inner) return {};
  std::vector<RecordSpan> definitions;
  for (const auto& record : children_of(model, *inner)) {
    if (has_tag(model, record, 0x7C, 0x15)) definitions.push_back(record);
  }
  return definitions;
}

// Top-level records with the F401 wrapper removed and F901 replaced by its definitions.
std::vector<RecordSpan> record_list(const Bytes& model) {
  auto top = walk_records(model, 0, model.size());
  if (top.size() == 1 && has_tag(model, top[0], 0xF4, 0x01)) top = children_of(model, top[0]);
  std::vector<RecordSpan> records;
  for (const auto& record : top) {
    if (has_tag(model, record, 0xF9, 0x01)) {
      auto definitions = expand_definitions(model, record);
      if (!definitions.empty()) {
        records.insert(records.end(), definitions.begin(), definitions.end());
        continue;
      }
    }
    records.push_back(record);
  }
  return records;
}

struct WalkState {
  // Vertex positions and placements only serve dimensions: skipped when the model has none.
  bool scan_for_dimensions = true;
  std::optional<TlvNode> page_node;
  VertexPositions positions;
  InstanceTransforms transforms;
};

// Builds one record's tree, lets the collectors read it and drops it; false when the record
// yields no node. tag receives the record's tag as soon as it is known.
bool process_record(const Bytes& model, const RecordSpan& record, RawParsed& out, WalkState& state,
                    std::string& tag, const ParseOptions& options) {
  auto nodes = parse_tlv_recursive(model, record.offset, record.offset + 6 + record.length);
  if (nodes.empty()) {
    emit_log(options, LogLevel::warning,
             "Failed to parse record at offset " + std::to_string(record.offset));
    return false;
  }
  tag = nodes[0].tag;
  collect_layers(nodes, out.layer_names, out.layer_hidden);
  collect_material_ids(nodes, out.material_names);
  collect_definitions(nodes, out.definitions);
  if (state.scan_for_dimensions) {
    scan_vertex_positions(nodes[0], state.positions);
    scan_instance_transforms(nodes[0], state.transforms);
  }
  if (!state.page_node) {
    if (const TlvNode* page = find_page_node(nodes[0])) state.page_node = *page;
  }
  // Last reader of the tree: the placements take their records from it.
  if (nodes[0].tag == "F601") collect_geometry(nodes[0].children, out.root);
  return true;
}

void walk_model(const Bytes& model, RawParsed& out, WalkState& state, const ParseOptions& options) {
  const auto records = record_list(model);
  const std::uint64_t n = records.size();
  for (std::uint64_t i = 0; i < n; ++i) {
    std::string tag;
    bool parsed = false;
    try {
      parsed = process_record(model, records[i], out, state, tag, options);
    } catch (const SkpParseError&) {
      throw;
    } catch (const std::bad_alloc&) {
      throw;  // exhausted memory keeps its own identity up to the command
    } catch (...) {
      throw SkpParseError("Failed while processing record",
                          {.stage = ParseStage::tlv_walk,
                           .record_index = i,
                           .record_count = n,
                           .tag = tag,
                           .offset = records[i].offset},
                          std::current_exception());
    }
    if (parsed && (i % kProgressEvery == 0 || i == n - 1)) {
      emit_progress(options, ParseStage::tlv_walk, i + 1, n);
    }
  }
}

void read_units(const Zip& zip, RawParsed& out, const ParseOptions& options) {
  try {
    if (auto meta = zip.get("meta/meta.dat")) out.units = read_meta_units(*meta);
  } catch (const std::bad_alloc&) {
    throw;  // out of memory is the command's to report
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
  Zip zip(bytes);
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
    dimension_records = find_dimension_records(*model);
    state.scan_for_dimensions = !dimension_records->empty();
  } catch (const std::bad_alloc&) {
    throw;  // out of memory is the command's to report
  } catch (...) {
    // Left to the full search after the walk, which reports the failure.
  }
  walk_model(*model, out, state, options);

  read_units(zip, out, options);
  try {
    out.pages = parse_pages(state.page_node ? &*state.page_node : nullptr);
  } catch (const std::bad_alloc&) {
    throw;  // out of memory is the command's to report
  } catch (...) {
    emit_log(options, LogLevel::warning, "Failed to parse pages");
  }
  if (!state.positions.empty()) {
    try {
      out.dimensions = dimension_records
                           ? parse_dimensions(*model, *dimension_records, state.positions,
                                              state.transforms)
                           : parse_dimensions(*model, state.positions, state.transforms);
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
