/*
 * Locates the style class record by name, takes the style count from the four bytes before it, and
 * then decodes everything after it with one forward-moving ArchiveCursor. The first style body
 * follows the class record directly, and each later body follows a tag that names the same class.
 * After the listed styles come a reference to the selected one and one more full body. No field
 * carries its own length, so each reader must consume its exact bytes or everything after it is
 * misread. Anything that breaks the expected layout throws instead of being skipped.
 */
#include "quorvel/legacy/style_list.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

#include "quorvel/base/text.hpp"
#include "quorvel/legacy/archive.hpp"

namespace quorvel::legacy {

namespace {

constexpr std::string_view kStyleClass = "CSkpStyle";
// Upper limits on counts read from the file, so that a damaged count is reported at once instead
// of driving a long loop.
constexpr std::uint32_t kMaxStyles = 10000;
constexpr std::uint32_t kMaxStyleItems = 100000;

// Item ids of the settings the scene uses.
constexpr std::uint32_t kFrontFaceColor = 2002;
constexpr std::uint32_t kBackFaceColor = 2003;
constexpr std::uint32_t kBackgroundColor = 4000;
constexpr std::uint32_t kSkyColor = 4001;
constexpr std::uint32_t kColorByLayer = 7011;

// Value types of a style item.
constexpr std::uint32_t kBool = 1;
constexpr std::uint32_t kInt = 4;     // a colour as an integer, red in its low byte
constexpr std::uint32_t kColor = 5;   // red, green, blue, alpha
constexpr std::uint32_t kDouble = 7;

// With new_object set, slot is the slot of the class; otherwise it is the slot of an object read
// earlier.
struct Tag {
  bool new_object = false;  // a class reference: the object follows
  std::uint32_t slot = 0;
};

// A back-reference or a reference to a declared class; null tags and class records do not
// belong in the list.
Tag read_tag(ArchiveCursor& cursor) {
  const std::uint64_t at = cursor.offset();
  const std::uint16_t word = cursor.u16();
  // 0x7FFF announces a 32-bit tag for slots beyond 15 bits and must be tested first, or it would
  // pass for a reference to slot 32767. The top bit marks a new object in both widths: 0x8005 is a
  // new object of class 5, 0x0005 is a reference to object 5.
  if (word == 0x7FFF) {
    const std::uint32_t v = cursor.u32();
    return {(v & 0x80000000u) != 0, v & 0x7FFFFFFFu};
  }
  if (word == 0 || word == 0xFFFF) {
    throw std::runtime_error("style list: expected a style reference at " + hex_offset(at) +
                             ", found " + (word == 0 ? "a null reference" : "a class record"));
  }
  return {(word & 0x8000) != 0, static_cast<std::uint32_t>(word & 0x7FFF)};
}

Rgb rgb(ByteView c) { return {c[0], c[1], c[2]}; }

// Reads one item: id, value count, then a type and value if the count is 1. Items with other ids
// are still read to their full width to keep the cursor aligned, and an id that occurs twice keeps
// its last value.
void read_item(ArchiveCursor& cursor, RawStyle& style) {
  const std::uint32_t id = cursor.u32();
  const std::uint32_t present = cursor.u32();
  // An absent value has no type word either, so the item ends here and the style keeps its
  // default.
  if (present == 0) return;
  if (present != 1) {
    throw std::runtime_error("style item " + std::to_string(id) + " with a value count of " +
                             std::to_string(present) + " (0 or 1 expected) at " +
                             hex_offset(cursor.offset()));
  }
  const std::uint64_t at = cursor.offset();
  const std::uint32_t type = cursor.u32();
  std::optional<Rgb> color;
  switch (type) {
    case kBool: {
      const bool on = cursor.u8() != 0;
      if (id == kColorByLayer) style.color_by_layer = on;
      return;
    }
    // Both forms take four bytes with red first, since the integer's low byte is stored first, so
    // one read serves both. The fourth byte is dropped.
    case kInt:
    case kColor:
      color = rgb(cursor.take(4));
      break;
    case kDouble:
      cursor.skip(8);
      return;
    default:
      // The width of an unknown type is unknown, so the start of the next item could not be found.
      throw std::runtime_error("style item " + std::to_string(id) + " of unknown type " +
                               std::to_string(type) + " at " + hex_offset(at));
  }
  if (id == kFrontFaceColor) style.front_face_color = color;
  if (id == kBackFaceColor) style.back_face_color = color;
  if (id == kBackgroundColor) style.color_4000 = color;
  if (id == kSkyColor) style.color_4001 = color;
}

// One style body: the common entity head (no attributes of its own), its GUID, a string, a
// word, its name and description, then its items.
RawStyle read_style(ArchiveCursor& cursor, std::int32_t version) {
  const std::uint64_t at = cursor.offset();
  const std::uint16_t attributes = cursor.u16();
  if (attributes & 0x8000) {
    throw std::runtime_error("style at " + hex_offset(at) + " writes an attribute dictionary");
  }
  if (version > 16) {
    const std::uint8_t flags = cursor.u8();
    // Each set bit stands for one extra byte: flags of 0x05 skip two bytes, flags of 0 skip none.
    for (int bit = 0; bit < 8; ++bit) {
      if (flags & (1u << bit)) cursor.skip(1);
    }
  }
  cursor.skip(16);
  cursor.utf16();
  cursor.u32();
  RawStyle style;
  style.name = cursor.utf16();
  cursor.utf16();
  const std::uint32_t items = cursor.u32();
  if (items > kMaxStyleItems) {
    throw std::runtime_error("style \"" + style.name + "\" claims " + std::to_string(items) +
                             " items");
  }
  for (std::uint32_t k = 0; k < items; ++k) read_item(cursor, style);
  return style;
}

}  // namespace

std::vector<RawStyle> read_style_list(ByteView bytes, std::uint64_t from, std::int32_t version) {
  const auto record = find_class_record(bytes, kStyleClass, from);
  if (!record) return {};
  // The count lies just before the record, so a record in the first three bytes would make the
  // subtraction wrap around.
  if (*record < 4) throw std::runtime_error("style list without its count");
  const std::uint32_t count = bytes.u32(*record - 4);
  if (count == 0 || count > kMaxStyles) {
    throw std::runtime_error("style list of " + std::to_string(count) + " styles at " +
                             hex_offset(bytes.base() + *record - 4));
  }
  // Six bytes and the nine characters of the class name make up the record, so the first body
  // starts 15 bytes after it.
  ArchiveCursor cursor(bytes, *record + 6 + kStyleClass.size());
  std::vector<RawStyle> styles;
  styles.push_back(read_style(cursor, version));
  // The class record took a slot and each style the next one: every later style names that
  // class, and the selected one is a reference to one of them.
  std::optional<std::uint32_t> class_slot;
  // The first tag checked fixes the class slot, and later ones must match it. It returns only with
  // class_slot set, which the dereferences further down rely on.
  auto same_class = [&](const Tag& tag, std::uint64_t at) {
    if (!tag.new_object) {
      throw std::runtime_error("style list: expected another style at " + hex_offset(at) +
                               ", found a reference to object " + std::to_string(tag.slot));
    }
    if (class_slot && tag.slot != *class_slot) {
      throw std::runtime_error("style list: expected another style (class " +
                               std::to_string(*class_slot) + ") at " + hex_offset(at) +
                               ", found an object of class " + std::to_string(tag.slot));
    }
    class_slot = tag.slot;
  };
  for (std::uint32_t k = 1; k < count; ++k) {
    const std::uint64_t at = cursor.offset();
    same_class(read_tag(cursor), at);
    styles.push_back(read_style(cursor, version));
  }
  const std::uint64_t selected_at = cursor.offset();
  // The selected reference is kept and checked only after the next tag: in a list of one style,
  // that tag is the first to reveal the class slot.
  const Tag selected = read_tag(cursor);
  const std::uint64_t current_at = cursor.offset();
  same_class(read_tag(cursor), current_at);
  // Listed styles hold the slots right after the class: with class slot 7 and three styles,
  // objects 8 to 10 are valid. A slot has at most 31 bits and count is at most 10000, so the sum
  // cannot overflow.
  if (selected.new_object || selected.slot <= *class_slot || selected.slot > *class_slot + count) {
    throw std::runtime_error("style list: the selected style at " + hex_offset(selected_at) +
                             " is none of the listed ones (objects " +
                             std::to_string(*class_slot + 1) + " to " +
                             std::to_string(*class_slot + count) + "), found " +
                             (selected.new_object ? "a new object" : "object " + std::to_string(selected.slot)));
  }
  styles.push_back(read_style(cursor, version));
  return styles;
}

}  // namespace quorvel::legacy
