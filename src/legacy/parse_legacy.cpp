/*
 * Parses a legacy file held in memory into a RawParsed. The slot numbers that objects refer to
 * start from a base that must be worked out, so probe_base derives candidates and walk is tried
 * with a fresh archive for each until one reads through. convert then turns that archive's slot
 * table into materials, layers, definitions and root geometry, and a page scan continues from
 * where the walk ended. A failed page scan only empties the pages, while other failures inside
 * parse leave as SkpParseError, except for running out of memory.
 */
#include "quorvel/legacy/parse_legacy.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <new>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "quorvel/legacy/archive.hpp"
#include "quorvel/legacy/geometry_fill.hpp"
#include "quorvel/legacy/page_scan.hpp"
#include "quorvel/format/header.hpp"

namespace quorvel {

namespace {

using legacy::Archive;
using legacy::LegacyObjectPtr;
using legacy::ObjectRef;

constexpr const char* kFailed = "legacy .skp parse failed";
constexpr std::size_t kVersionBytes = 96;
// One above kMaxCandidate, so slots numbered from here in a probe stay apart from the bases that
// can be accepted.
constexpr std::uint64_t kProbeBase = 0x100000;
constexpr std::uint32_t kMaxMaterials = 100000;
constexpr std::uint32_t kMaxLayers = 100000;
constexpr std::uint32_t kMaxDefinitions = 1000000;
constexpr std::uint32_t kMaxRootEntities = 5000000;
constexpr std::uint64_t kMaxCandidate = 0xFFFFF;
constexpr std::uint64_t kAttemptPasses = 16;
// Classes whose readers choose a layout by schema; a class first met as a reference to a
// record before the model section has its schema only in the version map.
constexpr std::array<std::string_view, 2> kMappedClasses{"CAttributeNamed",
                                                         "CComponentBehavior"};

// The pairs keep the order in which the objects were read; convert derives the layer order from
// it.
struct WalkResult {
  Archive archive;
  std::vector<ObjectRef> root_entities;
  std::vector<std::pair<std::uint64_t, LegacyObjectPtr>> layer_objects;
  std::vector<std::pair<std::uint64_t, LegacyObjectPtr>> material_objects;
};

// position is the first material record or, when there is none, the layer header.
struct SectionStart {
  std::uint64_t position = 0;
  std::uint32_t material_count = 0;
  std::vector<std::uint64_t> candidates;
  std::optional<std::int32_t> instance_schema;  // from the version map before the section
  std::unordered_map<std::string, std::int32_t> schemas;  // likewise, of the classes below
};

std::int32_t major_version(ByteView bytes) {
  std::string text;
  for (std::size_t k = 0; k < std::min(bytes.size(), kVersionBytes); ++k) {
    // Dropping zero bytes turns two-byte ASCII text into plain ASCII, so one pattern serves both
    // forms. Text containing "{17." gives 17.
    if (bytes[k] != 0) text.push_back(static_cast<char>(bytes[k]));
  }
  static const std::regex pattern(R"(\{(\d+)\.)");
  std::smatch match;
  std::string digits;
  if (std::regex_search(text, match, pattern)) digits = match[1].str();
  // With no match digits is empty and stoi throws, which parse_legacy reports as a parse failure.
  return std::stoi(digits);
}

// First position of a class record of the named class.
std::optional<std::uint64_t> find_class_record(ByteView bytes, std::string_view name) {
  // A class record is FF FF, two more bytes, a two-byte name length and the name. The search
  // starts from the length, which keeps a longer class name with the same beginning from matching,
  // and a hit is reported 4 bytes earlier, at the FF FF.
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

// The schema that the version map before the model section lists for a class.
std::optional<std::int32_t> mapped_schema(ByteView bytes, std::uint64_t end,
                                          std::string_view name) {
  // In the map the name is a marked string with a length byte and two bytes per character,
  // followed by a 32-bit schema. For "CAttributeNamed" the pattern is 4 + 30 = 34 bytes, and the
  // schema is read right after it.
  std::vector<std::uint8_t> pattern{0xFF, 0xFE, 0xFF, static_cast<std::uint8_t>(name.size())};
  for (char c : name) {
    pattern.push_back(static_cast<std::uint8_t>(c));
    pattern.push_back(0);
  }
  auto last = bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(end, bytes.size()));
  auto it = std::search(bytes.begin(), last, pattern.begin(), pattern.end());
  if (it == last) return std::nullopt;
  auto at = static_cast<std::uint64_t>(it - bytes.begin()) + pattern.size();
  if (bytes.size() - at < 4) return std::nullopt;
  return bytes.i32(at);
}

// Shared by the probe and the walk so that both skip the same number of bytes: 4 up to version 16,
// 5 after it.
void read_layer_header(Archive& archive) {
  archive.u32();
  if (archive.version > 16) archive.u8();
}

std::vector<std::uint64_t> layer_probe(ByteView bytes, std::int32_t version, SectionStart& start) {
  Archive archive(bytes, start.position, version, kProbeBase, kProbeBase);
  // Two or more materials never get here, because probe_base settles that case from the second
  // material's tag.
  if (start.material_count == 1) archive.object("CMaterial");
  read_layer_header(archive);
  std::uint32_t count = archive.u32();
  if (count < 1 || count > kMaxLayers) {
    throw std::runtime_error("implausible layer count in base probe");
  }
  std::vector<std::uint64_t> layer_slots;
  for (std::uint32_t k = 0; k < count; ++k) layer_slots.push_back(archive.object("CLayer").slot);
  // The object after the layers refers to one of them by its slot in the file's own numbering,
  // which the probe's numbering does not contain. Any other outcome means that the bytes were
  // misread.
  auto anchor = archive.object();
  if (anchor.class_name != "premodel") {
    throw std::runtime_error("base probe: anchor resolved to " + anchor.class_name);
  }
  std::vector<std::uint64_t> candidates;
  for (auto s : layer_slots) {
    // Which layer the anchor names is unknown, so each one yields a candidate. If the probe gave a
    // layer slot 0x100003 and the anchor is 0x123, the base is 0x123 - 3 = 0x120. A negative
    // result wraps to a huge unsigned value, which the range test below rejects.
    std::uint64_t c = anchor.slot + kProbeBase - s;
    if (c >= 1 && c <= kMaxCandidate) candidates.push_back(c);
  }
  return candidates;
}

SectionStart probe_base(ByteView bytes, std::int32_t version) {
  SectionStart start;
  auto material = find_class_record(bytes, "CMaterial");
  if (material && *material >= 4) {
    std::uint64_t i = *material;
    // The material count is the 32-bit value just before the first material record.
    std::uint32_t n = bytes.u32(i - 4);
    if (n > kMaxMaterials) throw std::runtime_error("implausible material count");
    start.position = i;
    start.material_count = n;
    if (n >= 2) {
      Archive archive(bytes, i, version, kProbeBase, kProbeBase);
      archive.object("CMaterial");
      // The second material refers back to its class by slot. That class takes the first slot of
      // the section, so the tag holds the base itself: 0x8025 gives 0x25. Hence one candidate is
      // enough and no layer probe is needed.
      std::uint16_t tag = archive.peek_u16();
      if (tag < 0x8000 || tag == 0xFFFF) throw std::runtime_error("cannot bootstrap the slot base");
      start.candidates.push_back(tag & 0x7FFF);
      return start;
    }
  } else {
    auto layer = find_class_record(bytes, "CLayer");
    if (!layer) throw std::runtime_error("no CMaterial or CLayer class record found");
    // Steps back over the 4-byte layer count and the 4 or 5 byte header, so that walk can start by
    // reading that header.
    start.position = *layer - (version > 16 ? 9 : 8);
    start.material_count = 0;
  }
  start.candidates = layer_probe(bytes, version, start);
  if (start.candidates.empty()) throw std::runtime_error("no viable slot base candidate");
  return start;
}

bool word_fits(const Archive& archive) { return archive.remaining() >= 2; }

bool known_class_ref(const Archive& archive, const std::string& name, std::uint16_t tag) {
  // A class not yet met has no slot and never matches.
  auto slot = archive.class_slot_of(name);
  return slot && tag == (*slot | 0x8000);
}

std::uint32_t checked_count(Archive& archive, std::uint32_t max, const char* message) {
  std::uint64_t at = archive.pos;
  std::uint32_t count = archive.u32();
  if (count <= max) return count;
  // The retry starts again at the count's own position and leaves the cursor after the count it
  // finds. A zero count is accepted as it stands.
  auto retry = legacy::retry_count_after_v20_filler(archive, at, max, &archive);
  if (!retry || *retry > max) throw std::runtime_error(message);
  return *retry;
}

// Walks the model section into w, whose archive starts at the section with its slot base.
void walk(ByteView bytes, const SectionStart& start, WalkResult& walked) {
  Archive& archive = walked.archive;
  archive.mapped_instance_schema = start.instance_schema;
  archive.mapped_schemas = start.schemas;
  // The sections must be read in stream order, because slots are handed out while reading and
  // later references depend on them.
  for (std::uint32_t k = 0; k < start.material_count; ++k) {
    auto m = archive.object("CMaterial");
    walked.material_objects.emplace_back(m.slot, m.value);
  }

  read_layer_header(archive);
  std::uint32_t layers = archive.u32();
  if (layers > kMaxLayers) throw std::runtime_error("invalid layer count");
  std::uint32_t seen = 0;
  // Zero words are passed over and do not count towards the total. A word with its high bit clear
  // is no new layer and ends the loop early.
  while (seen < layers && word_fits(archive)) {
    std::uint16_t t = archive.peek_u16();
    if (t == 0) {
      archive.pos += 2;
    } else if (t & 0x8000) {
      auto layer = archive.object("CLayer");
      if (layer.value) {
        walked.layer_objects.emplace_back(layer.slot, layer.value);
        ++seen;
      }
    } else {
      break;
    }
  }
  // More layers may follow than the count states; they are taken as long as the tag names the
  // layer class.
  while (word_fits(archive)) {
    std::uint16_t t = archive.peek_u16();
    if (t == 0) {
      archive.pos += 2;
    } else if (known_class_ref(archive, "CLayer", t)) {
      auto layer = archive.object("CLayer");
      if (layer.value) walked.layer_objects.emplace_back(layer.slot, layer.value);
    } else {
      break;
    }
  }

  // This also tests the slot base: under a wrong one the reference may land on something else, and
  // the throw lets parse try the next candidate.
  if (archive.object().class_name != "CLayer")
    throw std::runtime_error("definition anchor is not a layer");
  std::uint32_t definitions = checked_count(archive, kMaxDefinitions, "invalid definition count");
  for (std::uint32_t k = 0; k < definitions; ++k) archive.object_of("CComponentDefinition");
  static constexpr std::string_view kDefinitionClass = "CComponentDefinition";
  while (word_fits(archive)) {
    std::uint16_t t = archive.peek_u16();
    // Definitions may likewise run past their count. A new class record has its name 6 bytes in,
    // and 6 + 20 characters explains the 26 bytes required.
    bool record = t == 0xFFFF && archive.remaining() >= 26 &&
                  std::memcmp(bytes.data() + archive.pos + 6, kDefinitionClass.data(), 20) == 0;
    if (!record && !known_class_ref(archive, "CComponentDefinition", t)) break;
    archive.object();
  }

  std::uint32_t roots = checked_count(archive, kMaxRootEntities, "implausible root entity count");
  // The list is read leniently, so an unreadable root entity cuts it short instead of failing the
  // whole walk.
  walked.root_entities = archive.entity_list(roots, true);
}

// Image bytes by CDib slot: materials that name one image share one copy.
using ImageCache = std::map<std::uint64_t, std::shared_ptr<const std::vector<std::uint8_t>>>;

std::shared_ptr<RawMaterial> make_material(const legacy::ObjectDetail& source,
                                           const legacy::SlotMap& slots, ImageCache& images) {
  auto m = std::make_shared<RawMaterial>();
  m->name = source.name;
  m->red = source.color[0];
  m->green = source.color[1];
  m->blue = source.color[2];
  m->alpha = source.color[3];
  // A transparency of 0.25 gives an opacity of 0.75; values outside 0 to 1 are clamped.
  m->opacity = std::clamp(1.0 - source.transparency, 0.0, 1.0);
  m->colorized = source.colorized;
  m->colorize_type = source.colorized ? 1 : 0;
  if (source.image_slot != 0) {
    // For a path without a separator find_last_of returns npos, and npos + 1 wraps to 0, so the
    // whole name is kept.
    RawTexture texture;
    // Old writers stored the path the texture was loaded from; only its last part names it.
    texture.file_name = source.texture_file.substr(source.texture_file.find_last_of("/\\") + 1);
    texture.x_scale = source.texture_width;
    texture.y_scale = source.texture_height;
    auto it = slots.find(source.image_slot);
    if (it != slots.end() && it->second.value) {
      // Indexing creates an empty pointer on first use; the bytes are copied only then, and later
      // materials with the same slot share them.
      auto& image = images[source.image_slot];
      if (!image) {
        image = std::make_shared<const std::vector<std::uint8_t>>(
            std::as_const(*it->second.value).detail().dib);
      }
      texture.image = image;
    }
    if (texture.file_name.empty()) {
      // 0x89 is the first byte of a PNG signature. Other data, or no image at all, gets ".jpg".
      bool png = texture.image && texture.image->size() >= 4 && (*texture.image)[0] == 0x89;
      texture.file_name = source.name + (png ? ".png" : ".jpg");
    }
    m->texture = std::move(texture);
  }
  return m;
}

void convert(WalkResult& walked, RawParsed& out) {
  const auto& slots = walked.archive.slots;
  ImageCache images;
  for (const auto& [slot, value] : walked.material_objects) {
    if (!value) continue;  // a reference to a material read elsewhere
    auto m = make_material(std::as_const(*value).detail(), slots, images);
    out.material_names[static_cast<std::int64_t>(slot)] = m->name;
    out.materials_by_key[m->name] = std::move(m);
  }
  for (const auto& [slot, value] : walked.layer_objects) {
    const legacy::ObjectDetail& layer = std::as_const(*value).detail();
    out.layer_names[static_cast<std::int64_t>(slot)] = layer.name;
    // The test must come before the colour is stored, or no name would ever enter layer_order.
    // When two layers share a name it is listed once, and the later colour and hidden state win.
    if (!out.layer_colors.count(layer.name)) out.layer_order.push_back(layer.name);
    out.layer_colors[layer.name] = {static_cast<std::uint8_t>(layer.color[0]),
                                    static_cast<std::uint8_t>(layer.color[1]),
                                    static_cast<std::uint8_t>(layer.color[2])};
    out.layer_hidden[layer.name] = value->hidden != 0;
  }
  add_default_layer(out);

  std::set<std::uint64_t> image_definitions;
  std::map<std::uint64_t, const legacy::LegacyObject*>
      definitions;  // in slot order, so fills are repeatable
  // All image references are collected before the first definition is converted, since is_image
  // depends on the complete set.
  for (const auto& [slot, entry] : slots) {
    if (entry.is_class || !entry.value) continue;
    if (entry.class_name == "CImage") image_definitions.insert(entry.value->ref_slot);
    if (entry.class_name == "CComponentDefinition") definitions[slot] = entry.value.get();
  }
  // One record covers the definitions and the root, and the definitions go first: an entity
  // already placed in a definition is not repeated in the root.
  legacy::FillSeen seen;
  for (const auto& [slot, v] : definitions) {
    const legacy::ObjectDetail& d = v->detail();
    RawDefinition def;
    def.guid = d.guid;
    def.name = d.name;
    def.behaviour_flag_0 = d.def_flag0;
    def.behaviour_flag_1 = d.def_flag1;
    def.is_image = image_definitions.count(slot) > 0;
    legacy::fill(def.geometry, d.children, slots, &seen);
    out.definitions[static_cast<std::int64_t>(slot)] = std::move(def);
  }
  legacy::fill(out.root, walked.root_entities, slots, &seen);
}

RawParsed parse(ByteView bytes, const ParseOptions& options, RawParsed result) {
  std::int32_t version = major_version(bytes);
  SectionStart start = probe_base(bytes, version);
  // The search stops at the section's start, so it has to wait for probe_base.
  start.instance_schema = mapped_schema(bytes, start.position, "CComponentInstance");
  for (std::string_view name : kMappedClasses) {
    auto schema = mapped_schema(bytes, start.position, name);
    if (schema) start.schemas[std::string(name)] = *schema;
  }
  std::optional<WalkResult> done;
  std::exception_ptr last;
  ErrorContext last_context;
  // Each attempt reads forward once; a crafted file with many candidates must not multiply
  // that into a hang, so failed attempts share a budget of a few passes over the file.
  std::uint64_t budget = kAttemptPasses * static_cast<std::uint64_t>(bytes.size());
  for (auto base : start.candidates) {
    WalkResult attempt{Archive(bytes, start.position, version, base, base), {}, {}, {}};
    try {
      walk(bytes, start, attempt);
      done.emplace(std::move(attempt));
      break;
    } catch (const std::bad_alloc&) {
      throw;  // out of memory is the command's to report
    } catch (const std::exception&) {
      last = std::current_exception();
      last_context = {.stage = ParseStage::legacy_walk,
                      .offset = attempt.archive.offset(),
                      .class_name = attempt.archive.failed_class};
      // The cursor may stand before the start after a failure; counting that as zero keeps the
      // subtraction from wrapping.
      std::uint64_t read =
          attempt.archive.pos > start.position ? attempt.archive.pos - start.position : 0;
      // Stopping here also keeps budget from going below zero. For a 10 MB file the failed
      // attempts may read 160 MB in total.
      if (read >= budget) break;
      budget -= read;
    }
  }
  // The error reported is that of the last attempt made, with its offset and failed class.
  if (!done) throw SkpParseError(kFailed, std::move(last_context), last);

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
    throw SkpParseError(kFailed, {.stage = ParseStage::legacy_walk}, std::current_exception());
  }
}

}  // namespace quorvel
