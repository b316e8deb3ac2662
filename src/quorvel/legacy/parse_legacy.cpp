#include "quorvel/legacy/parse_legacy.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "quorvel/legacy/archive.hpp"
#include "quorvel/legacy/geometry_fill.hpp"
#include "quorvel/legacy/model_extras.hpp"
#include "quorvel/legacy/object_readers.hpp"
#include "quorvel/legacy/page_scan.hpp"
#include "quorvel/legacy/style_list.hpp"
#include "quorvel/base/text.hpp"
#include "quorvel/format/header.hpp"

namespace quorvel {

namespace {

using legacy::Archive;
using legacy::ArchiveCursor;
using legacy::LegacyObjectPtr;
using legacy::ObjectRef;

constexpr const char* kFailed = "legacy .skp parse failed";
constexpr std::size_t kVersionBytes = 96;
constexpr std::uint64_t kProbeBase = 0x100000;
constexpr std::uint32_t kMaxMaterials = 100000;
constexpr std::uint32_t kMaxLayers = 100000;
constexpr std::uint32_t kMaxDefinitions = 1000000;
constexpr std::uint32_t kMaxRootEntities = 5000000;
constexpr std::uint32_t kMaxRelationships = 100000;
constexpr std::uint64_t kMaxCandidate = 0xFFFFF;
constexpr std::uint64_t kAttemptPasses = 16;
// The shadow time (seconds since 1970, 32 bits) and one byte before the location's name.
constexpr std::uint64_t kShadowTimeBytes = 5;
constexpr std::string_view kDefaultLayer = "Layer0";
constexpr std::string_view kSchemaZipClass = "CSchemaZipFile";
constexpr std::uint16_t kLocalFileHeader = 0x0403;
constexpr std::uint16_t kZipEnd = 0x0605;
constexpr std::uint64_t kZipEndRecord = 22;  // without its comment
constexpr std::uint64_t kMaxZipComment = 0xFFFF;

using legacy::VersionMap;

struct WalkResult {
  Archive archive;
  std::vector<ObjectRef> root_entities;
  std::vector<std::pair<std::uint64_t, LegacyObjectPtr>> layer_objects;
  std::vector<std::pair<std::uint64_t, LegacyObjectPtr>> material_objects;
};

struct SectionStart {
  std::uint64_t position = 0;
  std::uint32_t material_count = 0;
  std::vector<std::uint64_t> candidates;
  VersionMap schemas;  // the whole version map
  // The section opens with the model's current layer written in full (its class record is the
  // first of the file), then one more object, then the material count.
  bool leading_layer = false;
};

std::int32_t major_version(ByteView bytes) {
  std::string text;
  for (std::size_t k = 0; k < std::min(bytes.size(), kVersionBytes); ++k) {
    if (bytes[k] != 0) text.push_back(static_cast<char>(bytes[k]));
  }
  // The first "{digits." holds the major version. Scanned by hand: a regex would set up the C++
  // locale, which nothing else in a conversion needs.
  std::string digits;
  for (std::size_t open = text.find('{'); open != std::string::npos && digits.empty();
       open = text.find('{', open + 1)) {
    std::size_t end = open + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end > open + 1 && end < text.size() && text[end] == '.') digits = text.substr(open + 1, end - open - 1);
  }
  return std::stoi(digits);
}

void read_layer_header(Archive& archive) {
  archive.u32();
  if (archive.version > 16) archive.u8();
}

// Reads what comes before the first material: the current layer and the object after it, then
// the material count, when the section starts there.
void read_section_head(Archive& archive, const SectionStart& start,
                       std::vector<std::pair<std::uint64_t, LegacyObjectPtr>>* layers) {
  if (!start.leading_layer) return;
  auto layer = archive.object("CLayer");
  if (layers && layer.value) layers->emplace_back(layer.slot, layer.value);
  archive.object();
  const std::uint32_t count = archive.u32();
  if (count != start.material_count) {
    throw std::runtime_error("expected " + std::to_string(start.material_count) +
                             " materials after the current layer, read a count of " +
                             std::to_string(count));
  }
}

// Whether a layer record before the material list is the model's current layer: read as a layer
// and one more object, it ends on the material count.
bool is_leading_layer(ByteView bytes, std::int32_t version, const SectionStart& start,
                      std::uint64_t layer_record, std::uint64_t count_at) {
  Archive archive(bytes, layer_record, version, kProbeBase, kProbeBase);
  archive.mapped_schemas = start.schemas;
  try {
    archive.object("CLayer");
    archive.object();
  } catch (const std::bad_alloc&) {
    throw;  // out of memory is the command's to report
  } catch (const std::exception&) {
    return false;
  }
  return archive.pos == count_at;
}

std::vector<std::uint64_t> layer_probe(ByteView bytes, std::int32_t version, SectionStart& start) {
  Archive archive(bytes, start.position, version, kProbeBase, kProbeBase);
  archive.mapped_schemas = start.schemas;
  read_section_head(archive, start, nullptr);
  if (start.material_count == 1) archive.object("CMaterial");
  read_layer_header(archive);
  std::uint32_t count = archive.u32();
  if (count < 1 || count > kMaxLayers) {
    throw std::runtime_error("implausible layer count in base probe");
  }
  std::vector<std::uint64_t> layer_slots;
  for (std::uint32_t k = 0; k < count; ++k) layer_slots.push_back(archive.object("CLayer").slot);
  auto anchor = archive.object();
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

SectionStart probe_base(ByteView bytes, std::int32_t version, VersionMap schemas) {
  SectionStart start;
  start.schemas = std::move(schemas);
  auto material = legacy::find_class_record(bytes, "CMaterial");
  auto layer = legacy::find_class_record(bytes, "CLayer");
  if (material && *material >= 4) {
    std::uint64_t i = *material;
    std::uint32_t n = bytes.u32(i - 4);
    if (n > kMaxMaterials) throw std::runtime_error("implausible material count");
    start.position = i;
    start.material_count = n;
    if (layer && *layer < i && is_leading_layer(bytes, version, start, *layer, i - 4)) {
      start.position = *layer;
      start.leading_layer = true;
    }
    if (n >= 2) {
      Archive archive(bytes, start.position, version, kProbeBase, kProbeBase);
      archive.mapped_schemas = start.schemas;
      read_section_head(archive, start, nullptr);
      archive.object("CMaterial");
      std::uint16_t tag = archive.peek_u16();
      if (tag < 0x8000 || tag == 0xFFFF) throw std::runtime_error("cannot bootstrap the slot base");
      // The tag names the material class by its slot in the file; the objects read before it
      // put the section's first slot that far below.
      const std::uint64_t before = *archive.class_slot_of("CMaterial") - kProbeBase;
      if ((tag & 0x7FFF) <= before) throw std::runtime_error("cannot bootstrap the slot base");
      start.candidates.push_back((tag & 0x7FFF) - before);
      return start;
    }
  } else {
    if (!layer) throw std::runtime_error("no CMaterial or CLayer class record found");
    start.position = *layer - (version > 16 ? 9 : 8);
    start.material_count = 0;
  }
  start.candidates = layer_probe(bytes, version, start);
  if (start.candidates.empty()) throw std::runtime_error("no viable slot base candidate");
  return start;
}

bool word_fits(const Archive& archive) { return archive.remaining() >= 2; }

bool known_class_ref(const Archive& archive, const std::string& name, std::uint16_t tag) {
  auto slot = archive.class_slot_of(name);
  return slot && tag == (*slot | 0x8000);
}

// Whether a tag is a back-reference to a layer object already read.
bool is_layer_read_before(const Archive& archive, std::uint16_t tag) {
  if (tag == 0x7FFF) return false;
  auto it = archive.slots.find(tag);
  return it != archive.slots.end() && !it->second.is_class && it->second.class_name == "CLayer" &&
         it->second.value;
}

std::uint32_t checked_count(Archive& archive, std::uint32_t max, const char* message) {
  std::uint64_t at = archive.pos;
  std::uint32_t count = archive.u32();
  if (count <= max) return count;
  auto retry = legacy::retry_count_after_v20_filler(archive, at, max, &archive);
  if (!retry || *retry > max) throw std::runtime_error(message);
  return *retry;
}

[[noreturn]] void no_location_name(const Archive& archive) {
  throw std::runtime_error("expected the location name after the model's entities, found " +
                           archive.found_here());
}

// Whether a null or a new object of the class starts at the position: its class record, or a
// class reference to its record, read by the walk or before the section's first slot.
bool at_new_or_null(const Archive& archive, std::string_view class_name) {
  using Kind = Archive::TagAhead::Kind;
  const auto tag = archive.tag_ahead();
  if (!tag || tag->kind == Kind::back_reference) return false;
  if (tag->kind == Kind::null) return true;
  if (tag->kind == Kind::class_record) {
    if (archive.remaining() < 6 + class_name.size()) return false;
    const ByteView name = archive.bytes.sub(archive.pos + 6, class_name.size());
    return archive.bytes.u16(archive.pos + 4) == class_name.size() &&
           std::equal(name.begin(), name.end(), class_name.begin());
  }
  if (auto known = archive.class_slot_of(std::string(class_name))) return *known == tag->slot;
  return tag->slot < archive.premodel_limit && !archive.slots.count(tag->slot);
}

// Walks the model section into w, whose archive starts at the section with its slot base.
void walk(ByteView bytes, const SectionStart& start, WalkResult& walked) {
  Archive& archive = walked.archive;
  archive.mapped_schemas = start.schemas;
  read_section_head(archive, start, &walked.layer_objects);
  for (std::uint32_t k = 0; k < start.material_count; ++k) {
    auto m = archive.object("CMaterial");
    walked.material_objects.emplace_back(m.slot, m.value);
  }

  read_layer_header(archive);
  std::uint32_t layers = archive.u32();
  if (layers > kMaxLayers) throw std::runtime_error("invalid layer count");
  std::uint32_t seen = 0;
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
    } else if (is_layer_read_before(archive, t)) {
      archive.object("CLayer");  // the current layer, listed where it was first written
      ++seen;
    } else {
      break;
    }
  }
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

  if (auto anchor = archive.object(); anchor.class_name != "CLayer") {
    throw std::runtime_error("definition anchor is not a layer: read " +
                             (anchor.class_name.empty() ? "a null reference" : anchor.class_name));
  }
  std::uint32_t definitions = 0;
  if (legacy::skip_empty_root_layer_folder(archive)) {
    definitions = archive.u32();
    if (definitions > kMaxDefinitions) {
      throw std::runtime_error("invalid definition count: " + std::to_string(definitions) +
                               " after the root layer folder, above " +
                               std::to_string(kMaxDefinitions));
    }
  } else {
    definitions = checked_count(archive, kMaxDefinitions, "invalid definition count");
  }
  for (std::uint32_t k = 0; k < definitions; ++k) archive.object_of("CComponentDefinition");
  static constexpr std::string_view kDefinitionClass = "CComponentDefinition";
  while (word_fits(archive)) {
    std::uint16_t t = archive.peek_u16();
    bool record = t == 0xFFFF && archive.remaining() >= 26 &&
                  std::memcmp(bytes.data() + archive.pos + 6, kDefinitionClass.data(), 20) == 0;
    if (!record && !known_class_ref(archive, "CComponentDefinition", t)) break;
    archive.object();
  }

  std::uint32_t roots = checked_count(archive, kMaxRootEntities, "implausible root entity count");
  walked.root_entities = archive.entity_list(roots, false);

  // The model's relationships, its active section plane, then the shadow info up to the
  // location's name: finding that string shows the entities were read whole. The shadow info is
  // an entity: its preamble may hold attribute dictionaries of its own.
  std::uint32_t relationships =
      checked_count(archive, kMaxRelationships, "implausible relationship count");
  for (std::uint32_t k = 0; k < relationships; ++k) archive.object_of("CRelationship");
  if (!archive.at_back_reference()) no_location_name(archive);
  archive.object_of("CSectionPlane");
  if (!at_new_or_null(archive, "CAttributeContainer")) no_location_name(archive);
  archive.preamble();
  archive.skip(kShadowTimeBytes);
  if (!archive.marker_at(archive.pos)) no_location_name(archive);
  archive.utf16();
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
  m->opacity = std::clamp(1.0 - source.transparency, 0.0, 1.0);
  m->colorized = source.colorized;
  m->colorize_type = source.colorized ? 1 : 0;
  if (source.image_slot != 0 || source.inline_image) {
    RawTexture texture;
    // Old writers stored the path the texture was loaded from; only its last part names it.
    texture.file_name = source.texture_file.substr(source.texture_file.find_last_of("/\\") + 1);
    texture.x_scale = source.texture_width;
    texture.y_scale = source.texture_height;
    auto it = slots.find(source.image_slot);
    if (source.inline_image) {
      texture.image = std::make_shared<const std::vector<std::uint8_t>>(source.dib);
    } else if (it != slots.end() && it->second.value) {
      auto& image = images[source.image_slot];
      if (!image) {
        image = std::make_shared<const std::vector<std::uint8_t>>(
            std::as_const(*it->second.value).detail().dib);
      }
      texture.image = image;
    }
    if (texture.file_name.empty()) {
      bool png = texture.image && texture.image->size() >= 4 && (*texture.image)[0] == 0x89;
      texture.file_name = source.name + (png ? ".png" : ".jpg");
    }
    m->texture = std::move(texture);
  }
  return m;
}

// Loose top-level faces and edges are shown and hidden with their own layer, while the scene
// puts top-level geometry on the default one: the entities of each other layer become a group
// placed on it (a definition numbered below zero, apart from the file's slots). Returns the
// entities left at the top level.
std::vector<ObjectRef> place_loose_layers(const std::vector<ObjectRef>& entities,
                                          const legacy::SlotMap& slots, RawParsed& out,
                                          legacy::FillSeen& seen) {
  std::vector<ObjectRef> loose;
  std::map<std::uint32_t, std::vector<ObjectRef>> by_layer;
  for (const auto& entity : entities) {
    const LegacyObjectPtr& value = entity.value;
    if (value && (value->kind == "face" || value->kind == "edge") && value->layer_ref != 0) {
      auto name = out.layer_names.find(static_cast<std::int64_t>(value->layer_ref));
      if (name != out.layer_names.end() && name->second != kDefaultLayer) {
        by_layer[value->layer_ref].push_back(entity);
        continue;
      }
    }
    loose.push_back(entity);
  }
  for (const auto& [layer, members] : by_layer) {
    const std::string& name = out.layer_names.at(static_cast<std::int64_t>(layer));
    const std::int64_t id = -static_cast<std::int64_t>(layer);
    RawDefinition def;
    def.name = name;
    legacy::fill(def.geometry, members, slots, &seen);
    def.geometry.finish();
    out.definitions[id] = std::move(def);
    RawInstance group;
    group.name = name;
    group.definition_id = id;
    group.transform = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    group.layer_id = static_cast<std::int64_t>(layer);
    out.root.instances.push_back(std::move(group));
  }
  return loose;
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
  for (const auto& [slot, entry] : slots) {
    if (entry.is_class || !entry.value) continue;
    if (entry.class_name == "CImage") image_definitions.insert(entry.value->ref_slot);
    if (entry.class_name == "CComponentDefinition") definitions[slot] = entry.value.get();
  }
  legacy::FillSeen seen;
  for (const auto& [slot, v] : definitions) {
    const legacy::ObjectDetail& d = v->detail();
    RawDefinition def;
    if (d.guid) def.guid = hex_upper(*d.guid);
    def.name = d.name;
    def.behaviour_flag_0 = d.def_flag0;
    def.behaviour_flag_1 = d.def_flag1;
    def.is_image = image_definitions.count(slot) > 0;
    def.description = d.text;
    def.attribute_dictionaries = legacy::dictionaries_of(v->attrs_slot, slots);
    legacy::fill(def.geometry, d.children, slots, &seen);
    def.geometry.finish();
    out.definitions[static_cast<std::int64_t>(slot)] = std::move(def);
  }
  legacy::fill(out.root, place_loose_layers(walked.root_entities, slots, out, seen), slots, &seen);
  out.root.finish();
}

// The model's name, description and dictionaries, written before the section the walk read.
// The model converts without them: what cannot be read is left out with a warning.
void read_model_extras(ByteView bytes, std::int32_t version, const SectionStart& start,
                       RawParsed& out, const ParseOptions& options) {
  try {
    auto first = legacy::read_first_container(bytes, version, start.schemas, start.position);
    take_model_properties(first, out);
  } catch (const std::bad_alloc&) {
    throw;  // out of memory is the command's to report
  } catch (const std::exception& e) {
    emit_log(options, LogLevel::warning,
             std::string("model name and description unreadable: ") + e.what());
  }
  auto preamble_end = legacy::model_preamble_end(bytes, version, start.position,
                                                 start.leading_layer, start.material_count);
  if (!preamble_end) {
    emit_log(options, LogLevel::warning,
             "model dictionaries skipped: the bytes before the model section at " +
                 hex_offset(bytes.base() + start.position) + " are not the model's preamble");
    return;
  }
  std::vector<std::string> warnings;
  out.model_attribute_dictionaries =
      legacy::read_model_dictionaries(bytes, version, start.schemas, *preamble_end, warnings);
  for (const auto& warning : warnings) emit_log(options, LogLevel::warning, warning);
}

// A model whose archive held faces, edges or instances must hold some of them after the walk;
// a face read and never placed means a list was lost on the way.
void require_whole(const WalkResult& walked, const RawParsed& out) {
  std::uint64_t read_faces = 0;
  std::uint64_t read_parts = 0;
  for (const auto& [slot, entry] : walked.archive.slots) {
    if (entry.is_class || !entry.value) continue;
    std::string_view kind = entry.value->kind;
    if (kind == "face") ++read_faces;
    if (kind == "face" || kind == "edge" || kind == "instance") ++read_parts;
  }
  std::uint64_t placed_faces = out.root.faces.size();
  std::uint64_t placed_parts =
      out.root.faces.size() + out.root.edges.size() + out.root.instances.size();
  for (const auto& [id, def] : out.definitions) {
    placed_faces += def.geometry.faces.size();
    placed_parts += def.geometry.faces.size() + def.geometry.edges.size() +
                    def.geometry.instances.size();
  }
  if (read_parts > 0 && placed_parts == 0) {
    throw std::runtime_error("the archive holds " + std::to_string(read_parts) +
                             " faces, edges and instances but the model reached none");
  }
  if (placed_faces != read_faces) {
    throw std::runtime_error("read " + std::to_string(read_faces) + " faces but placed " +
                             std::to_string(placed_faces));
  }
}

// The schema archive that writers append after the model: its record names the folder and the
// schema it came from, then the length of the zip that follows. A file cut inside it is refused.
void require_schema_zip(ByteView bytes, std::uint64_t model_end) {
  auto record = legacy::find_class_record(bytes, kSchemaZipClass);
  if (!record || *record < model_end) return;
  ArchiveCursor cursor(bytes, *record + 6 + kSchemaZipClass.size());
  cursor.utf16();
  cursor.utf16();
  const std::uint32_t length = cursor.u32();
  if (length > cursor.remaining()) {
    throw std::runtime_error("schema zip of " + std::to_string(length) + " bytes at " +
                             hex_offset(cursor.offset()) + " runs past the end of the file (" +
                             std::to_string(cursor.remaining()) + " bytes left)");
  }
  ByteView zip = cursor.take(length);
  auto signature_at = [&](std::uint64_t at, std::uint16_t kind) {
    return at + 4 <= zip.size() && zip[at] == 'P' && zip[at + 1] == 'K' && zip.u16(at + 2) == kind;
  };
  // The end record closes the zip, followed only by its comment.
  bool closed = false;
  for (std::uint64_t comment = 0; comment <= kMaxZipComment && !closed; ++comment) {
    if (length < kZipEndRecord + comment) break;
    const std::uint64_t at = length - kZipEndRecord - comment;
    closed = signature_at(at, kZipEnd) && zip.u16(at + 20) == comment;
  }
  if (!signature_at(0, kLocalFileHeader) || !closed) {
    throw std::runtime_error("expected a whole zip of " + std::to_string(length) +
                             " bytes after the schema record at " + hex_offset(*record));
  }
}

RawParsed parse(ByteView bytes, const ParseOptions& options, RawParsed result) {
  std::int32_t version = major_version(bytes);
  VersionMap schemas;
  try {
    schemas = legacy::read_version_map(bytes, bytes.size());
  } catch (const std::bad_alloc&) {
    throw;  // out of memory is the command's to report
  } catch (const std::exception& e) {
    emit_log(options, LogLevel::warning,
             std::string("version map unreadable, read without it: ") + e.what());
  }
  SectionStart start = probe_base(bytes, version, std::move(schemas));
  std::optional<WalkResult> done;
  // The attempt that read furthest before failing is the one whose base fits the most records:
  // its failure is the one worth reporting.
  std::exception_ptr last;
  ErrorContext last_context;
  std::uint64_t furthest = 0;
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
      std::uint64_t read =
          attempt.archive.pos > start.position ? attempt.archive.pos - start.position : 0;
      if (!last || read > furthest) {
        furthest = read;
        last = std::current_exception();
        last_context = {.stage = ParseStage::legacy_walk,
                        .offset = attempt.archive.offset(),
                        .class_name = attempt.archive.failed_class};
      }
      if (read >= budget) break;
      budget -= read;
    }
  }
  if (!done) throw SkpParseError(kFailed, std::move(last_context), last);

  require_schema_zip(bytes, done->archive.pos);
  for (const auto& warning : done->archive.warnings) emit_log(options, LogLevel::warning, warning);
  convert(*done, result);
  require_whole(*done, result);
  result.camera = legacy::read_model_camera(bytes);
  read_model_extras(bytes, version, start, result, options);
  try {
    result.styles = legacy::read_style_list(bytes, done->archive.pos, version);
  } catch (const std::bad_alloc&) {
    throw;  // out of memory is the command's to report
  } catch (const std::exception& e) {
    emit_log(options, LogLevel::warning,
             std::string("styles unreadable, faces take the default colours: ") + e.what());
  }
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
