#include "quorvel/legacy/parse_legacy.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "quorvel/legacy/archive.hpp"
#include "quorvel/legacy/geometry_fill.hpp"
#include "quorvel/legacy/page_scan.hpp"
#include "quorvel/format/header.hpp"

namespace quorvel {

namespace {

using legacy::Archive;
using legacy::ObjectRef;
using legacy::VPtr;

constexpr std::size_t kVersionBytes = 96;
constexpr std::uint64_t kProbeBase = 0x100000;
constexpr std::uint32_t kMaxMaterials = 100000;
constexpr std::uint32_t kMaxLayers = 100000;
constexpr std::uint32_t kMaxDefinitions = 1000000;
constexpr std::uint32_t kMaxRootEntities = 5000000;
constexpr std::uint64_t kMaxCandidate = 0xFFFFF;
constexpr std::uint64_t kAttemptPasses = 16;

struct WalkResult {
  Archive archive;
  std::vector<ObjectRef> root_entities;
  std::vector<std::pair<std::uint64_t, VPtr>> layer_objects;
  std::vector<std::pair<std::uint64_t, VPtr>> material_objects;
};

struct Start {
  std::uint64_t position = 0;
  std::uint32_t material_count = 0;
  std::vector<std::uint64_t> candidates;
  std::optional<std::int32_t> instance_schema;  // from the version map before the section
};

std::int32_t major_version(ByteView bytes) {
  std::string text;
  for (std::size_t k = 0; k < std::min(bytes.size(), kVersionBytes); ++k) {
    if (bytes[k] != 0) text.push_back(static_cast<char>(bytes[k]));
  }
  static const std::regex pattern(R"(\{(\d+)\.)");
  std::smatch match;
  std::string digits;
  if (std::regex_search(text, match, pattern)) digits = match[1].str();
  return std::stoi(digits);
}

// First position of a class record of the named class.
std::optional<std::uint64_t> find_class_record(ByteView bytes, std::string_view name) {
  std::string pattern{static_cast<char>(name.size()), '\0'};
  pattern += name;
  auto first = bytes.begin();
  for (;;) {
    auto it = std::search(first, bytes.end(), pattern.begin(), pattern.end());
    if (it == bytes.end()) return std::nullopt;
    auto at = static_cast<std::uint64_t>(it - bytes.begin());
    if (at >= 4 && bytes[at - 4] == 0xFF && bytes[at - 3] == 0xFF) return at - 4;
    first = it + 1;
  }
}

// The schema that the version map before the model section lists for CComponentInstance.
std::optional<std::int32_t> mapped_instance_schema(ByteView bytes, std::uint64_t end) {
  static const std::vector<std::uint8_t> pattern = [] {
    std::vector<std::uint8_t> p{0xFF, 0xFE, 0xFF, 18};
    for (char c : std::string_view("CComponentInstance")) {
      p.push_back(static_cast<std::uint8_t>(c));
      p.push_back(0);
    }
    return p;
  }();
  auto last = bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(end, bytes.size()));
  auto it = std::search(bytes.begin(), last, pattern.begin(), pattern.end());
  if (it == last) return std::nullopt;
  auto at = static_cast<std::uint64_t>(it - bytes.begin()) + pattern.size();
  if (bytes.size() - at < 4) return std::nullopt;
  return bytes.i32(at);
}

void read_layer_header(Archive& a) {
  a.u32();
  if (a.version > 16) a.u8();
}

std::vector<std::uint64_t> layer_probe(ByteView bytes, std::int32_t version, Start& start) {
  Archive a(bytes, start.position, version, kProbeBase, kProbeBase);
  if (start.material_count == 1) a.object("CMaterial");
  read_layer_header(a);
  std::uint32_t count = a.u32();
  if (count < 1 || count > kMaxLayers) {
    throw std::runtime_error("implausible layer count in base probe");
  }
  std::vector<std::uint64_t> layer_slots;
  for (std::uint32_t k = 0; k < count; ++k) layer_slots.push_back(a.object("CLayer").slot);
  auto anchor = a.object();
  if (anchor.class_name != "premodel") {
    throw std::runtime_error("base probe: anchor resolved to " + anchor.class_name);
  }
  std::vector<std::uint64_t> candidates;
  for (auto s : layer_slots) {
    std::uint64_t c = anchor.slot + kProbeBase - s;
    if (c >= 1 && c <= kMaxCandidate) candidates.push_back(c);
  }
  return candidates;
}

Start probe_base(ByteView bytes, std::int32_t version) {
  Start start;
  auto material = find_class_record(bytes, "CMaterial");
  if (material && *material >= 4) {
    std::uint64_t i = *material;
    std::uint32_t n = bytes.u32(i - 4);
    if (n > kMaxMaterials) throw std::runtime_error("implausible material count");
    start.position = i;
    start.material_count = n;
    if (n >= 2) {
      Archive a(bytes, i, version, kProbeBase, kProbeBase);
      a.object("CMaterial");
      std::uint16_t w = a.peek_u16();
      if (w < 0x8000 || w == 0xFFFF) throw std::runtime_error("cannot bootstrap the slot base");
      start.candidates.push_back(w & 0x7FFF);
      return start;
    }
  } else {
    auto layer = find_class_record(bytes, "CLayer");
    if (!layer) throw std::runtime_error("no CMaterial or CLayer class record found");
    start.position = *layer - (version > 16 ? 9 : 8);
    start.material_count = 0;
  }
  start.candidates = layer_probe(bytes, version, start);
  if (start.candidates.empty()) throw std::runtime_error("no viable slot base candidate");
  return start;
}

bool word_fits(const Archive& a) { return a.remaining() >= 2; }

bool known_class_ref(const Archive& a, const std::string& name, std::uint16_t w) {
  auto slot = a.class_slot_of(name);
  return slot && w == (*slot | 0x8000);
}

std::uint32_t checked_count(Archive& a, std::uint32_t max, const char* message) {
  std::uint64_t at = a.pos;
  std::uint32_t count = a.u32();
  if (count <= max) return count;
  auto retry = legacy::retry_count_after_v20_filler(a, at, max, &a);
  if (!retry || *retry > max) throw std::runtime_error(message);
  return *retry;
}

// Walks the model section into w, whose archive starts at the section with its slot base.
void walk(ByteView bytes, const Start& start, WalkResult& w) {
  Archive& a = w.archive;
  a.mapped_instance_schema = start.instance_schema;
  for (std::uint32_t k = 0; k < start.material_count; ++k) {
    auto m = a.object("CMaterial");
    w.material_objects.emplace_back(m.slot, m.value);
  }

  read_layer_header(a);
  std::uint32_t layers = a.u32();
  if (layers > kMaxLayers) throw std::runtime_error("invalid layer count");
  std::uint32_t seen = 0;
  while (seen < layers && word_fits(a)) {
    std::uint16_t t = a.peek_u16();
    if (t == 0) {
      a.pos += 2;
    } else if (t & 0x8000) {
      auto layer = a.object("CLayer");
      if (layer.value) {
        w.layer_objects.emplace_back(layer.slot, layer.value);
        ++seen;
      }
    } else {
      break;
    }
  }
  while (word_fits(a)) {
    std::uint16_t t = a.peek_u16();
    if (t == 0) {
      a.pos += 2;
    } else if (known_class_ref(a, "CLayer", t)) {
      auto layer = a.object("CLayer");
      if (layer.value) w.layer_objects.emplace_back(layer.slot, layer.value);
    } else {
      break;
    }
  }

  if (a.object().class_name != "CLayer") throw std::runtime_error("definition anchor is not a layer");
  std::uint32_t definitions = checked_count(a, kMaxDefinitions, "invalid definition count");
  for (std::uint32_t k = 0; k < definitions; ++k) a.object("CComponentDefinition");
  static constexpr std::string_view kDefinitionClass = "CComponentDefinition";
  while (word_fits(a)) {
    std::uint16_t t = a.peek_u16();
    bool record = t == 0xFFFF && a.remaining() >= 26 &&
                  std::memcmp(bytes.data() + a.pos + 6, kDefinitionClass.data(), 20) == 0;
    if (!record && !known_class_ref(a, "CComponentDefinition", t)) break;
    a.object();
  }

  std::uint32_t roots = checked_count(a, kMaxRootEntities, "implausible root entity count");
  w.root_entities = a.entity_list(roots, true);
}

std::shared_ptr<RawMaterial> make_material(const legacy::VDetail& v, const legacy::SlotMap& slots) {
  auto m = std::make_shared<RawMaterial>();
  m->name = v.name;
  m->red = v.color[0];
  m->green = v.color[1];
  m->blue = v.color[2];
  m->alpha = v.color[3];
  m->opacity = std::clamp(1.0 - v.transparency, 0.0, 1.0);
  m->colorized = v.colorized;
  m->colorize_type = v.colorized ? 1 : 0;
  if (v.image_slot != 0) {
    RawTexture texture;
    // Old writers stored the path the texture was loaded from; only its last part names it.
    texture.file_name = v.texture_file.substr(v.texture_file.find_last_of("/\\") + 1);
    texture.x_scale = v.texture_width;
    texture.y_scale = v.texture_height;
    auto it = slots.find(v.image_slot);
    if (it != slots.end() && it->second.value) texture.image = std::as_const(*it->second.value).x().dib;
    if (texture.file_name.empty()) {
      bool png = texture.image && texture.image->size() >= 4 && (*texture.image)[0] == 0x89;
      texture.file_name = v.name + (png ? ".png" : ".jpg");
    }
    m->texture = std::move(texture);
  }
  return m;
}

void convert(WalkResult& w, RawParsed& out) {
  const auto& slots = w.archive.slots;
  for (const auto& [slot, value] : w.material_objects) {
    if (!value) continue;  // a reference to a material read elsewhere
    auto m = make_material(std::as_const(*value).x(), slots);
    out.material_names[static_cast<std::int64_t>(slot)] = m->name;
    out.materials_by_key[m->name] = std::move(m);
  }
  for (const auto& [slot, value] : w.layer_objects) {
    const legacy::VDetail& layer = std::as_const(*value).x();
    out.layer_names[static_cast<std::int64_t>(slot)] = layer.name;
    if (!out.layer_colors.count(layer.name)) out.layer_order.push_back(layer.name);
    out.layer_colors[layer.name] = {static_cast<std::uint8_t>(layer.color[0]),
                                    static_cast<std::uint8_t>(layer.color[1]),
                                    static_cast<std::uint8_t>(layer.color[2])};
    out.layer_hidden[layer.name] = value->hidden != 0;
  }
  add_default_layer(out);

  std::set<std::uint64_t> image_definitions;
  std::map<std::uint64_t, const legacy::V*> definitions;  // in slot order, so fills are repeatable
  for (const auto& [slot, entry] : slots) {
    if (entry.is_class || !entry.value) continue;
    if (entry.class_name == "CImage") image_definitions.insert(entry.value->ref_slot);
    if (entry.class_name == "CComponentDefinition") definitions[slot] = entry.value.get();
  }
  legacy::FillSeen seen;
  for (const auto& [slot, v] : definitions) {
    const legacy::VDetail& d = v->x();
    RawDefinition def;
    def.guid = d.guid;
    def.name = d.name;
    def.flag_5d1b = d.def_flag0;
    def.flag_5e1b = d.def_flag1;
    def.flag_8315 = image_definitions.count(slot) > 0;
    legacy::fill(def.geometry, d.children, slots, &seen);
    out.definitions[static_cast<std::int64_t>(slot)] = std::move(def);
  }
  legacy::fill(out.root, w.root_entities, slots, &seen);
}

RawParsed parse(ByteView bytes, const ParseOptions& options, RawParsed result) {
  std::int32_t version = major_version(bytes);
  Start start = probe_base(bytes, version);
  start.instance_schema = mapped_instance_schema(bytes, start.position);
  std::optional<WalkResult> done;
  std::exception_ptr last;
  // Each attempt reads forward once; a crafted file with many candidates must not multiply
  // that into a hang, so failed attempts share a budget of a few passes over the file.
  std::uint64_t budget = kAttemptPasses * static_cast<std::uint64_t>(bytes.size());
  for (auto base : start.candidates) {
    WalkResult w{Archive(bytes, start.position, version, base, base), {}, {}, {}};
    try {
      walk(bytes, start, w);
      done.emplace(std::move(w));
      break;
    } catch (const std::bad_alloc&) {
      throw;  // out of memory is the command's to report
    } catch (const std::exception&) {
      last = std::current_exception();
      std::uint64_t read = w.archive.pos > start.position ? w.archive.pos - start.position : 0;
      if (read >= budget) break;
      budget -= read;
    }
  }
  if (!done) std::rethrow_exception(last);

  convert(*done, result);
  try {
    result.pages = legacy::scan_pages_for_layers(bytes, done->archive.pos, done->archive.table());
  } catch (const std::bad_alloc&) {
    throw;  // out of memory is the command's to report
  } catch (const std::exception&) {
    result.pages.clear();
  }
  auto n = static_cast<std::uint64_t>(result.definitions.size());
  emit_progress(options, ParseStage::legacy_defs, n, n);
  emit_log(options, LogLevel::info, "Parse complete: " + std::to_string(n) + " defs");
  return result;
}

}  // namespace

RawParsed parse_legacy(const std::vector<std::uint8_t>& buffer, const ParseOptions& options) {
  emit_log(options, LogLevel::info,
           "Parsing legacy MFC container (" + std::to_string(buffer.size()) + " bytes)");
  RawParsed result;
  result.version = extract_version(buffer);
  try {
    return parse(ByteView(buffer), options, std::move(result));
  } catch (const SkpParseError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;  // out of memory is the command's to report
  } catch (const std::exception&) {
    throw SkpParseError("legacy .skp parse failed", {.stage = ParseStage::legacy_walk},
                        std::current_exception());
  }
}

}  // namespace quorvel
