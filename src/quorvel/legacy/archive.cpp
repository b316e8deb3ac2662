/*
 * Reads the archive on two levels: ArchiveCursor decodes bounds-checked numbers and strings, and
 * Archive resolves tags into new objects, class records and back-references. Classes and objects
 * draw their numbers from one counter, next_slot, in reading order, so records must be read in
 * sequence for later references to land right. object chooses a path by the tag, and new_object
 * reserves the slot before read fills the body. accept_parent records numbers that the file uses
 * but this walk does not, and back_reference undoes the resulting shift.
 */
#include "quorvel/legacy/archive.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

#include "quorvel/base/text.hpp"

namespace quorvel::legacy {

namespace {

// Layer manager schema from which the root layer folder follows the active layer.
constexpr std::int32_t kLayerManagerWithRootFolder = 7;
// Layer folder schema from which the folder's fixed block is one byte longer.
constexpr std::int32_t kLayerFolderWithWiderBlock = 3;
constexpr std::uint64_t kRootFolderBlock = 9;

std::optional<std::int32_t> schema_of(const VersionMap& map, std::string_view name) {
  auto it = map.find(name);
  if (it == map.end()) return std::nullopt;
  return it->second;
}
constexpr std::uint32_t kMaxVersionMapEntries = 4096;

[[noreturn]] void truncated(std::uint64_t offset) {
  throw std::out_of_range("legacy archive truncated at offset " + hex_offset(offset));
}

}  // namespace

// Throws before counting, and a constructor that throws gets no destructor call, so the counter
// stays balanced.
NestingGuard::NestingGuard(int& counter) : depth(counter) {
  if (depth >= kMaxLegacyNesting) throw std::runtime_error("legacy object nesting too deep");
  ++depth;
}

void ArchiveCursor::require(std::uint64_t n) const {
  if (remaining() < n) truncated(offset());
}

ByteView ArchiveCursor::take(std::uint64_t n) {
  require(n);
  ByteView out = bytes.sub(pos, n);
  pos += n;
  return out;
}

void ArchiveCursor::skip(std::uint64_t n) {
  require(n);
  pos += n;
}

std::uint8_t ArchiveCursor::u8() {
  require(1);
  return bytes[pos++];
}

std::uint16_t ArchiveCursor::u16() {
  // The peek makes the bounds check and throws before the position moves; u32 and f64 rely on the
  // same order.
  auto v = peek_u16();
  pos += 2;
  return v;
}

std::uint32_t ArchiveCursor::u32() {
  auto v = peek_u32();
  pos += 4;
  return v;
}

std::int32_t ArchiveCursor::i32() { return static_cast<std::int32_t>(u32()); }

double ArchiveCursor::f64() {
  auto v = peek_f64();
  pos += 8;
  return v;
}

std::vector<double> ArchiveCursor::f64s(std::size_t n) {
  std::vector<double> out;
  // Reserves no more than the file can supply: a count of a million with 80 bytes left reserves 11
  // places, and the loop throws at the first missing double.
  out.reserve(std::min<std::uint64_t>(n, remaining() / 8 + 1));
  for (std::size_t k = 0; k < n; ++k) out.push_back(f64());
  return out;
}

std::uint16_t ArchiveCursor::peek_u16() const {
  require(2);
  return bytes.u16(pos);
}

std::uint32_t ArchiveCursor::peek_u32() const {
  require(4);
  return bytes.u32(pos);
}

double ArchiveCursor::peek_f64() const {
  require(8);
  return bytes.f64(pos);
}

std::string ArchiveCursor::found_here() const {
  if (remaining() == 0) return "the end of the file";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "bytes";
  for (std::uint64_t k = 0; k < std::min<std::uint64_t>(4, remaining()); ++k) {
    const std::uint8_t b = bytes[pos + k];
    out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

bool ArchiveCursor::marker_at(std::uint64_t position) const {
  return position < bytes.size() && bytes.size() - position >= 3 && bytes[position] == 0xFF &&
         bytes[position + 1] == 0xFE && bytes[position + 2] == 0xFF;
}

std::string ArchiveCursor::utf16() {
  if (!marker_at(pos)) throw std::runtime_error("expected legacy string record");
  pos += 3;
  // The length counts 16-bit units and widens by escapes: 5 is one byte, 300 is 0xFF and a u16,
  // 70000 is 0xFF, 0xFFFF and a u32.
  std::uint64_t length = u8();
  if (length == 0xFF) {
    length = u16();
    if (length == 0xFFFF) length = u32();
  }
  // Halving what is left avoids overflow in 2 * length and stops a false length before memory is
  // reserved for it.
  if (remaining() / 2 < length) truncated(offset());
  std::string out;
  out.reserve(length);
  const std::uint64_t end = pos + 2 * length;
  auto unit_at = [&](std::uint64_t at) {
    return bytes[at] | (static_cast<std::uint32_t>(bytes[at + 1]) << 8);
  };
  while (pos < end) {
    std::uint32_t unit = unit_at(pos);
    pos += 2;
    // A surrogate pair is one character; a lone half becomes U+FFFD in append_utf8.
    if (unit >= 0xD800 && unit <= 0xDBFF && pos < end) {
      const std::uint32_t low = unit_at(pos);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200, which is 0x1F600. A unit that is no low
        // half is not consumed and gets its own turn in the loop.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        pos += 2;
      }
    }
    append_utf8(out, unit);
  }
  return out;
}

std::uint64_t LegacySlotTable::alloc(LegacySlotEntry entry) {
  std::uint64_t s = (*next_slot)++;
  (*slots)[s] = std::move(entry);
  return s;
}

// A tag of 0xFFFF declares a class and is followed by an object of it, 0x7FFF announces a 32-bit
// number, and 0 is null. These are tested first, because otherwise the top bit tells a new object
// of a known class (0x8005: class slot 5) from a reference to an earlier object.
ObjectRef Archive::object(std::optional<std::string_view> hint) {
  std::uint16_t word = u16();
  if (word == 0xFFFF) {
    std::int32_t schema = u16();
    std::uint16_t length = u16();
    if (length >= 41) throw std::runtime_error("implausible legacy class name");
    ByteView name_bytes = take(length);
    std::string name(name_bytes.begin(), name_bytes.end());
    // The class takes its number before the object: with next_slot at 10, the class gets 10 and
    // the object after it 11.
    std::uint64_t s = next_slot++;
    slots[s] = LegacySlotEntry{true, name, schema, nullptr};
    class_slots[name] = s;
    class_schemas[name] = schema;
    return new_object(name);
  }
  if (word == 0x7FFF) {
    std::uint32_t v = u32();
    if ((v & 0x80000000u) == 0) return back_reference(v);
    return new_class_ref(v & 0x7FFFFFFFu, hint);
  }
  if (word == 0) return {};
  if ((word & 0x8000) == 0) return back_reference(word);
  return new_class_ref(word & 0x7FFF, hint);
}

// The name also serves as the hint for an undeclared class slot. A null has an empty class and
// passes; a mismatch is noticed only after a new object's body was read.
ObjectRef Archive::object_of(std::string_view class_name) {
  ObjectRef read = object(class_name);
  // Back-references to reserved and pre-model slots carry no class of their own.
  const std::string& found = read.class_name;
  if (found.empty() || found == class_name || found == "reserved" || found == "premodel") {
    return read;
  }
  throw std::runtime_error("expected " + std::string(class_name) + ", read " + found);
}

ObjectRef Archive::new_class_ref(std::uint64_t class_slot, std::optional<std::string_view> hint) {
  auto it = slots.find(class_slot);
  if (it == slots.end()) {
    if (!hint) {
      throw std::runtime_error("unknown legacy class slot " + std::to_string(class_slot) +
                               ": no class record was read there");
    }
    // Takes the hinted class as the one at this slot. schema_of does not look at slots, so the 0
    // stored here does not count as a schema there.
    std::string name(*hint);
    it = slots.insert_or_assign(class_slot, LegacySlotEntry{true, name, 0, nullptr}).first;
    class_slots[name] = class_slot;
  }
  if (!it->second.is_class) {
    throw std::runtime_error("class ref points to object: slot " + std::to_string(class_slot) +
                             " holds a " + it->second.class_name);
  }
  std::string name = it->second.class_name;
  return new_object(name);
}

ObjectRef Archive::new_object(const std::string& class_name) {
  NestingGuard guard(depth);
  // The number is taken before the body is read, so nested objects get higher ones. Until the body
  // is done the entry has no value, and a back-reference to it from inside yields its class with a
  // null value.
  std::uint64_t s = next_slot++;
  slots[s] = LegacySlotEntry{false, class_name, 0, nullptr};
  LegacyObjectPtr value;
  try {
    value = read(class_name, s);
  } catch (...) {
    if (!failed_class) failed_class = class_name;  // the innermost object names the failure
    throw;
  }
  slots[s].value = value;
  // After these two classes the file's numbering may run ahead of this walk's. accept_parent uses
  // the number noted here as the start of the gap.
  if (class_name == "CDimensionLinear" || class_name == "CText") {
    gap_base = next_slot;
    gap_armed = true;
  }
  return {s, class_name, std::move(value)};
}

ObjectRef Archive::back_reference(std::uint64_t slot) {
  // Ranges never overlap and are appended in ascending order, so the last range starting at
  // or below the slot decides whether it is reserved and how far it shifts.
  auto after = std::upper_bound(reserved_ranges.begin(), reserved_ranges.end(), slot,
                                [](std::uint64_t s, const auto& r) { return s < r.first; });
  // With one range of 3 starting at 100, slots 100 to 102 are reserved, 105 shifts to 102 and 99
  // stays as it is.
  std::uint64_t shift = 0;
  if (after != reserved_ranges.begin()) {
    auto last = std::prev(after);
    if (slot - last->first < last->second) return {slot, "reserved", nullptr};
    shift = reserved_ends[static_cast<std::size_t>(last - reserved_ranges.begin())];
  }
  std::uint64_t shifted = slot - shift;
  auto it = slots.find(shifted);
  if (it != slots.end()) {
    if (it->second.is_class) {
      throw std::runtime_error("legacy backref to class: slot " + std::to_string(shifted) +
                               " holds the class record of " + it->second.class_name);
    }
    return {shifted, it->second.class_name, it->second.value};
  }
  if (shifted < premodel_limit) return {shifted, "premodel", nullptr};
  throw std::runtime_error("legacy backref to unknown slot " + std::to_string(shifted) +
                           ": nothing was read there");
}

// Decodes tags in the same order as object and has to stay in step with it. For new_object the
// slot is that of the class, not the number the object will get.
std::optional<Archive::TagAhead> Archive::tag_ahead() const {
  using Kind = TagAhead::Kind;
  if (remaining() < 2) return std::nullopt;
  const std::uint16_t word = peek_u16();
  if (word == 0) return TagAhead{Kind::null};
  if (word == 0xFFFF) return TagAhead{Kind::class_record, next_slot};
  if (word == 0x7FFF) {
    if (remaining() < 6) return std::nullopt;
    const std::uint32_t v = bytes.u32(pos + 2);
    if ((v & 0x80000000u) == 0) return TagAhead{Kind::back_reference, v};
    return TagAhead{Kind::new_object, v & 0x7FFFFFFFu};
  }
  if ((word & 0x8000) == 0) return TagAhead{Kind::back_reference, word};
  return TagAhead{Kind::new_object, word & 0x7FFFu};
}

bool Archive::at_back_reference() const {
  const auto tag = tag_ahead();
  return tag && (tag->kind == TagAhead::Kind::null || tag->kind == TagAhead::Kind::back_reference);
}

bool Archive::accept_parent(std::uint64_t parent) {
  // The loop slot is in the walk's numbering and parent in the file's; the reserved total bridges
  // the two.
  std::uint64_t expected = current_loop_slot + reserved_total;
  if (parent == expected) return true;
  // Unsigned: a parent below the expected one wraps to a huge gap, which the limit refuses.
  std::uint64_t gap = parent - expected;
  if (gap > 4096 || !gap_armed) return false;
  // The base is shifted by the old total, before the gap is added. With gap_base 50, 3 slots
  // already reserved and a gap of 2, the range covers 53 and 54 and the total becomes 5, so file
  // slot 55 maps back to 50.
  reserved_ranges.emplace_back(gap_base + reserved_total, gap);
  reserved_total += gap;
  reserved_ends.push_back(reserved_total);
  gap_armed = false;
  if (!list_gaps.empty()) list_gaps.back() += 1;
  return true;
}

bool Archive::is_class_slot(std::uint64_t slot) const {
  auto it = slots.find(slot);
  return it != slots.end() && it->second.is_class;
}

std::optional<std::int32_t> Archive::schema_of(const std::string& name) const {
  if (auto it = class_schemas.find(name); it != class_schemas.end()) return it->second;
  if (auto it = mapped_schemas.find(name); it != mapped_schemas.end()) return it->second;
  return std::nullopt;
}

std::optional<std::uint64_t> Archive::class_slot_of(const std::string& name) const {
  auto it = class_slots.find(name);
  if (it == class_slots.end()) return std::nullopt;
  return it->second;
}

// The folder is written in place, without a tag: a preamble, its name, and a block of flags
// and counts that folder schema 3 widened by one byte. An empty root folder's block is all
// zero; folders holding layers are left to the callers' older count search.
bool skip_empty_root_layer_folder(Archive& archive) {
  auto manager = schema_of(archive.mapped_schemas, "CLayerManager");
  auto folder = schema_of(archive.mapped_schemas, "CLayerGroup");
  if (!manager || *manager < kLayerManagerWithRootFolder || !folder) return false;
  const std::uint64_t start = archive.pos;
  // A folder with attributes would take slots before its block could be checked.
  if (archive.remaining() < 2 || archive.peek_u16() != 0) return false;
  try {
    archive.preamble();
    archive.utf16();
    ByteView block =
        archive.take(kRootFolderBlock + (*folder >= kLayerFolderWithWiderBlock ? 1 : 0));
    if (std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; })) {
      return true;
    }
  } catch (const std::bad_alloc&) {
    throw;  // out of memory is the command's to report
  } catch (const std::exception&) {
    // not a folder here: the caller reads on as before
  }
  // Reached when the block holds a nonzero byte as well as after a failed read.
  archive.pos = start;
  return false;
}

VersionMap read_version_map(ByteView bytes, std::uint64_t end) {
  // The name's length, 11 in two bytes, then the name. The explicit 13 is needed because the text
  // holds a zero byte, at which a plain literal would end.
  static constexpr std::string_view kRecord("\x0B\0CVersionMap", 13);
  static constexpr std::string_view kEnd = "End-Of-Version-Map";
  VersionMap out;
  const auto last = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(end, bytes.size()));
  auto it = std::search(bytes.begin(), last, kRecord.begin(), kRecord.end());
  const auto at = static_cast<std::uint64_t>(it - bytes.begin());
  // The tag and the schema, two bytes each, precede the length. Only the first match is tried;
  // without the tag before it the map counts as absent.
  if (it == last || at < 4 || bytes.u16(at - 4) != 0xFFFF) return out;
  ArchiveCursor cursor(bytes, at + kRecord.size());
  for (std::uint32_t k = 0; k < kMaxVersionMapEntries; ++k) {
    if (!cursor.marker_at(cursor.pos)) {
      throw std::runtime_error("version map: expected a class name at " +
                               hex_offset(cursor.offset()));
    }
    std::string name = cursor.utf16();
    if (name == kEnd) return out;
    out[std::move(name)] = cursor.i32();
  }
  throw std::runtime_error("version map: no end after " + std::to_string(kMaxVersionMapEntries) +
                           " classes");
}

// Slot 5 is sought as the word 0x8005; slot 0x9000 does not fit and is sought as 0x7FFF followed
// by 0x80009000.
bool is_class_ref(ByteView bytes, std::uint64_t position, std::uint64_t class_slot) {
  std::uint64_t left = position < bytes.size() ? bytes.size() - position : 0;
  if (class_slot < 0x8000) return left >= 2 && bytes.u16(position) == (class_slot | 0x8000);
  return left >= 6 && bytes.u16(position) == 0x7FFF &&
         bytes.u32(position + 2) == (class_slot | 0x80000000u);
}

std::optional<std::uint64_t> find_class_record(ByteView bytes, std::string_view name,
                                               std::uint64_t from) {
  std::string pattern{static_cast<char>(name.size()), '\0'};
  pattern += name;
  // The record's tag and schema come before the name's length.
  auto first = bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(from + 4, bytes.size()));
  for (;;) {
    auto it = std::search(first, bytes.end(), pattern.begin(), pattern.end());
    if (it == bytes.end()) return std::nullopt;
    auto at = static_cast<std::uint64_t>(it - bytes.begin());
    // Starting at from + 4 keeps this look back inside the file and the result at or after from. A
    // name without the tag before it is passed over, and the search goes on one byte later.
    if (bytes[at - 4] == 0xFF && bytes[at - 3] == 0xFF) return at - 4;
    first = it + 1;
  }
}

}  // namespace quorvel::legacy
