#pragma once
// The legacy object archive: primitive reads, tags, slot numbering, and the objects that the
// per-class readers fill.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvel/base/byte_view.hpp"
#include "quorvel/raw/attributes.hpp"
#include "quorvel/raw/geometry_store.hpp"

namespace quorvel::legacy {

struct LegacyObject;
using LegacyObjectPtr = std::shared_ptr<LegacyObject>;

struct ObjectRef {
  std::uint64_t slot = 0;
  std::string class_name;
  LegacyObjectPtr value;
};

// Members that few classes fill (names, texts, appearance, attributes), kept apart so that
// the millions of vertices, edges and loops of a large file stay small.
struct ObjectDetail {
  std::string name;
  std::string secondary_name;
  std::string text;
  std::optional<std::array<std::uint8_t, 16>> guid;
  Point3 direction{};
  std::optional<Point3> line_start;
  std::optional<Point3> line_end;
  std::vector<double> transform;
  std::vector<double> front_uv;
  std::vector<double> back_uv;
  bool front_uv_flag = false;
  bool back_uv_flag = false;
  bool def_flag0 = false;
  bool def_flag1 = false;
  bool colorized = false;
  AttributeDictionary attributes;
  std::uint64_t image_slot = 0;
  bool inline_image = false;  // the image bytes are in dib, written with no object of their own
  std::array<std::int32_t, 4> color{128, 128, 128, 255};
  double transparency = 0.0;
  double texture_width = 0.0;
  double texture_height = 0.0;
  std::string texture_file;
  std::vector<std::uint8_t> dib;
  std::vector<ObjectRef> children;
};

// One object as read; only the members that the walk and the geometry fill use.
struct LegacyObject {
  std::string_view kind;  // always one of the readers' fixed texts
  Point3 point{};
  std::vector<double> plane;
  std::uint64_t vertex_start = 0;
  std::uint64_t vertex_end = 0;
  std::uint64_t edge_slot = 0;
  std::uint64_t ref_slot = 0;
  std::optional<std::uint64_t> attrs_slot;
  bool reversed = false;
  std::uint32_t draw_material = 0;
  std::uint32_t back_material = 0;
  std::uint32_t layer_ref = 0;
  std::uint32_t hidden = 0;
  std::uint32_t draw_byte5 = 0;
  std::uint32_t draw_byte6 = 0;
  std::vector<LegacyObjectPtr> loops;
  std::vector<LegacyObjectPtr> edge_uses;

  // The rarely filled members, created on first write.
  ObjectDetail& detail() {
    if (!detail_) detail_ = std::make_unique<ObjectDetail>();
    return *detail_;
  }
  // The rarely filled members, defaults when never written.
  const ObjectDetail& detail() const {
    static const ObjectDetail defaults;
    return detail_ ? *detail_ : defaults;
  }

 private:
  std::unique_ptr<ObjectDetail> detail_;
};

struct LegacySlotEntry {
  bool is_class = false;
  std::string class_name;
  std::int32_t schema = 0;
  LegacyObjectPtr value;
};

using SlotMap = std::unordered_map<std::uint64_t, LegacySlotEntry>;

// Class schemas as the version map near the start of the file lists them.
using VersionMap = std::map<std::string, std::int32_t, std::less<>>;

// Non-owning view of an archive's numbering, for reads outside the main walk.
struct LegacySlotTable {
  SlotMap* slots = nullptr;
  std::unordered_map<std::string, std::uint64_t>* class_slots = nullptr;
  std::uint64_t* next_slot = nullptr;

  // Stores the entry under the next slot number and returns that number.
  std::uint64_t alloc(LegacySlotEntry entry);
};

// Deepest nesting of object bodies (and of attribute arrays) that is read.
inline constexpr int kMaxLegacyNesting = 400;

// Counts one level of nesting for the lifetime of a read; a crafted file must not exhaust
// the stack.
struct NestingGuard {
  int& depth;
  explicit NestingGuard(int& counter);
  ~NestingGuard() { --depth; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

// Reads the whole file forward from a position. A read past the end throws out_of_range
// naming the absolute offset of the read and leaves the position where it was.
struct ArchiveCursor {
  ByteView bytes;  // the whole file
  std::uint64_t pos = 0;

  ArchiveCursor(ByteView file, std::uint64_t start) : bytes(file), pos(start) {}

  std::uint64_t remaining() const { return pos < bytes.size() ? bytes.size() - pos : 0; }
  // Absolute offset of the position, as errors report it.
  std::uint64_t offset() const { return bytes.base() + pos; }
  // Next n bytes as a view into the file.
  ByteView take(std::uint64_t n);
  // Advances past n bytes.
  void skip(std::uint64_t n);
  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  std::int32_t i32();
  double f64();
  std::vector<double> f64s(std::size_t n);
  // The next string record as UTF-8.
  std::string utf16();
  // Reads at the position without advancing.
  std::uint16_t peek_u16() const;
  std::uint32_t peek_u32() const;
  double peek_f64() const;
  // Up to four bytes at the position, for a message that says what was found there.
  std::string found_here() const;
  // Whether the string marker FF FE FF lies wholly inside the file at position.
  bool marker_at(std::uint64_t position) const;

 private:
  // Throws the truncation error unless n bytes follow the position.
  void require(std::uint64_t n) const;
};

struct Archive : ArchiveCursor {
  std::int32_t version = 0;
  bool has_flag_byte = false;
  std::uint64_t next_slot = 0;
  std::uint64_t premodel_limit = 0;
  std::uint64_t current_loop_slot = 0;
  SlotMap slots;
  std::unordered_map<std::string, std::uint64_t> class_slots;
  std::unordered_map<std::string, std::int32_t> class_schemas;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reserved_ranges;
  std::vector<std::uint64_t> reserved_ends;  // running totals of the lengths, for lookups
  std::uint64_t reserved_total = 0;
  std::uint64_t gap_base = 0;
  bool gap_armed = false;
  std::vector<std::int32_t> list_gaps;  // slot gaps recorded in each open entity list
  int depth = 0;
  // Every class schema the version map lists (empty without a map).
  VersionMap mapped_schemas;
  // Class of the innermost object whose read failed. A failure leaves the position where it
  // happened, so the two place it in the file for the error report.
  std::optional<std::string> failed_class;
  // What the walk stepped over knowingly, for the caller's log.
  std::vector<std::string> warnings;

  Archive(ByteView file, std::uint64_t start, std::int32_t file_version, std::uint64_t first_slot,
          std::uint64_t premodel_slots)
      : ArchiveCursor(file, start),
        version(file_version),
        has_flag_byte(file_version > 16),
        next_slot(first_slot),
        premodel_limit(premodel_slots) {}

  LegacySlotTable table() { return {&slots, &class_slots, &next_slot}; }

  // archive.cpp: tags and numbering.
  // The next object; hint names a class the file has not declared yet.
  ObjectRef object(std::optional<std::string_view> hint = std::nullopt);
  // The next object, which must be of class_name (or null): anything else means the walk is
  // out of step with the file, and failing here names where.
  ObjectRef object_of(std::string_view class_name);
  ObjectRef new_class_ref(std::uint64_t class_slot, std::optional<std::string_view> hint);
  ObjectRef new_object(const std::string& class_name);
  ObjectRef back_reference(std::uint64_t slot);
  // What the object tag at the position is, without reading it; none where the bytes left
  // cannot hold it. A class record's slot is the next one; a reference's, the one it names.
  struct TagAhead {
    enum class Kind { null, class_record, back_reference, new_object } kind;
    std::uint64_t slot = 0;
  };
  std::optional<TagAhead> tag_ahead() const;
  // Whether a null or a back-reference starts at the position, without reading it: what names
  // an object read before, never a new one.
  bool at_back_reference() const;
  // Parent check of an edge use, recording a slot gap when one is allowed.
  bool accept_parent(std::uint64_t parent);
  bool is_class_slot(std::uint64_t slot) const;
  // Schema of a class: from its class record when read, else from the version map.
  std::optional<std::int32_t> schema_of(const std::string& name) const;
  std::optional<std::uint64_t> class_slot_of(const std::string& name) const;

  // object_readers.cpp: dispatch and entity records.
  LegacyObjectPtr read(const std::string& class_name, std::uint64_t slot);
  std::optional<std::uint64_t> preamble();
  void draw(LegacyObject& out);
  std::uint64_t entity_ref();
  // Exactly count entities: a list that cannot be read whole fails.
  std::vector<ObjectRef> entity_list(std::uint64_t count, bool ends_at_definition_tail);

  // appearance_readers.cpp: attributes, layers, materials, images.
  AttributeValue typed_value(std::uint8_t type);
  void texture_block(LegacyObject& out);
};

// First position at or after from of a class record of the named class.
std::optional<std::uint64_t> find_class_record(ByteView bytes, std::string_view name,
                                               std::uint64_t from = 0);

// Whether the bytes at position are a class reference to class_slot.
bool is_class_ref(ByteView bytes, std::uint64_t position, std::uint64_t class_slot);

// Skips the root layer folder that layer managers of schema 7 on write after their active
// layer, when the version map says it is there and it is empty. Returns false, position
// unchanged, otherwise.
bool skip_empty_root_layer_folder(Archive& archive);

// The version map near the start of a file: each class with the schema its writer used (empty
// when the file has none before end).
VersionMap read_version_map(ByteView bytes, std::uint64_t end);

}  // namespace quorvel::legacy
