#include "quorvel/modern/parse_modern.hpp"

#include <new>
#include <string>
#include <utility>

#include "quorvel/format/header.hpp"
#include "quorvel/format/records.hpp"
#include "quorvel/format/zip.hpp"
#include "quorvel/modern/collectors.hpp"
#include "quorvel/modern/dimensions.hpp"
#include "quorvel/modern/geometry_records.hpp"
#include "quorvel/modern/pages.hpp"
#include "quorvel/modern/tlv.hpp"
#include "quorvel/modern/xml.hpp"

namespace quorvel {
namespace {

constexpr std::uint64_t kProgressEvery = 500;

std::optional<ByteView> first_with_tag(ByteView records, std::uint16_t tag) {
  for (const Record& record : Records(records)) {
    if (record.tag == tag) return record.payload;
  }
  return std::nullopt;
}

// The 7C15 definitions under F901 > 7017 > 7117, or empty when a step finds nothing.
std::vector<Record> expand_definitions(const Record& f901) {
  auto list = first_with_tag(f901.payload, 0x7017);
  if (!list) return {};
  auto inner = first_with_tag(*list, 0x7117);
  if (!inner) return {};
  std::vector<Record> definitions;
  for (const Record& record : Records(*inner)) {
    if (record.tag == 0x7C15) definitions.push_back(record);
  }
  return definitions;
}

// Top-level records with the F401 wrapper removed and F901 replaced by its definitions.
std::vector<Record> record_list(ByteView model) {
  auto top = read_records(model);
  if (top.size() == 1 && top[0].tag == 0xF401) top = read_records(top[0].payload);
  std::vector<Record> records;
  for (const auto& record : top) {
    if (record.tag == 0xF901) {
      auto definitions = expand_definitions(record);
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
  // Views model.dat, which outlives the walk.
  std::optional<TlvNode> page_node;
  VertexPositions positions;
  InstanceTransforms transforms;
};

// Builds one record's tree, lets the collectors read it and drops it.
void process_record(const Record& record, RawParsed& out, WalkState& state) {
  std::vector<TlvNode> nodes;
  nodes.push_back(tlv_node(record));
  const TlvNode& root = nodes[0];
  collect_layers(nodes, out.layer_names, out.layer_hidden);
  collect_material_ids(nodes, out.material_names);
  collect_definitions(nodes, out.definitions);
  if (state.scan_for_dimensions) {
    scan_vertex_positions(root, state.positions);
    scan_instance_transforms(root, state.transforms);
  }
  if (!state.page_node) {
    if (const TlvNode* page = find_page_node(root)) state.page_node = *page;
  }
  // Last reader of the tree: the placements take their records from it.
  if (root.tag == "F601") collect_geometry(root.children, out.root);
}

void walk_model(ByteView model, RawParsed& out, WalkState& state, const ParseOptions& options) {
  const auto records = record_list(model);
  const std::uint64_t n = records.size();
  for (std::uint64_t i = 0; i < n; ++i) {
    try {
      process_record(records[i], out, state);
    } catch (const SkpParseError&) {
      throw;
    } catch (const std::bad_alloc&) {
      throw;  // exhausted memory keeps its own identity up to the command
    } catch (...) {
      throw SkpParseError("Failed while processing record",
                          {.stage = ParseStage::tlv_walk,
                           .record_index = i,
                           .record_count = n,
                           .tag = records[i].tag_text(),
                           .offset = records[i].offset()},
                          std::current_exception());
    }
    if (i % kProgressEvery == 0 || i == n - 1) {
      emit_progress(options, ParseStage::tlv_walk, i + 1, n);
    }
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
