/*
 * Decodes the primitive values and object references of a legacy archive. Classes and objects draw
 * their numbers from one counter in the order they are met, and later references use these
 * numbers, so reading must follow the stored order without leaving an object out. object() reads a
 * tag and either resolves it through back() or creates an object through new_obj(), whose reader
 * may call object() again. Numbers the file uses but the table lacks are recorded by
 * accept_parent() and subtracted by back().
 */
#include "quorvel/legacy/archive.hpp"

#include <algorithm>
#include <stdexcept>

#include "quorvel/base/text.hpp"

namespace quorvel::legacy {

namespace {

[[noreturn]] void truncated() { throw std::out_of_range("legacy archive truncated"); }

}  // namespace

NestingGuard::NestingGuard(int& d) : depth(d) {
  if (depth >= kMaxLegacyNesting) throw std::runtime_error("legacy object nesting too deep");
  ++depth;
}

Bytes R::raw(std::uint64_t n) {
  if (remaining() < n) truncated();
  auto first = buffer.begin() + static_cast<std::ptrdiff_t>(pos);
  Bytes out(first, first + static_cast<std::ptrdiff_t>(n));
  pos += n;
  return out;
}

void R::skip(std::uint64_t n) {
  if (remaining() < n) truncated();
  pos += n;
}

std::uint8_t R::u8() {
  if (remaining() < 1) truncated();
  return buffer[pos++];
}

std::vector<double> R::f64s(std::size_t n) {
  std::vector<double> out;
  // Room is limited by the bytes left, so a huge n cannot claim memory before the reads fail: with
  // 24 bytes left, at most 4 values are reserved.
  out.reserve(std::min<std::uint64_t>(n, remaining() / 8 + 1));
  for (std::size_t k = 0; k < n; ++k) out.push_back(f64());
  return out;
}

std::uint16_t R::u16() {
  auto v = read_u16(buffer, pos);
  pos += 2;
  return v;
}

std::uint32_t R::u32() {
  auto v = read_u32(buffer, pos);
  pos += 4;
  return v;
}

double R::f64() {
  auto v = read_f64(buffer, pos);
  pos += 8;
  return v;
}

bool R::marker_at(std::uint64_t position) const {
  // The first test keeps the subtraction from wrapping when the position lies past the end.
  return position < buffer.size() && buffer.size() - position >= 3 && buffer[position] == 0xFF &&
         buffer[position + 1] == 0xFE && buffer[position + 2] == 0xFF;
}

std::string R::utf16() {
  if (!marker_at(pos)) throw std::runtime_error("expected legacy string record");
  pos += 3;
  std::uint64_t length = u8();
  // Lengths count 16-bit units and widen by escape: one byte up to 254, then 0xFF and a 16-bit
  // length, then 0xFFFF and a 32-bit one. A length of 300 is thus 0xFF followed by 300.
  if (length == 0xFF) {
    length = u16();
    if (length == 0xFFFF) length = u32();
  }
  // The loop below indexes the buffer directly, so the whole text must be proved present here.
  // Halving the remainder avoids overflow from doubling the length.
  if (remaining() / 2 < length) truncated();
  std::string out;
  out.reserve(length);
  for (std::uint64_t k = 0; k < length; ++k) {
    append_utf8(out, buffer[pos] | (static_cast<std::uint32_t>(buffer[pos + 1]) << 8));
    pos += 2;
  }
  return out;
}

std::uint64_t LegacySlotTable::alloc(LegacySlotEntry entry) {
  std::uint64_t s = (*next_slot)++;
  (*slots)[s] = std::move(entry);
  return s;
}

ObjectRef Archive::object(std::optional<std::string_view> hint) {
  std::uint16_t word = u16();
  if (word == 0xFFFF) {
    std::int32_t schema = u16();
    std::uint16_t length = u16();
    if (length >= 41) throw std::runtime_error("implausible legacy class name");
    Bytes name_bytes = raw(length);
    std::string name(name_bytes.begin(), name_bytes.end());
    // A declaration takes two numbers, the class first: with next_slot at 10, the class gets 10
    // and its object 11.
    std::uint64_t s = next_slot++;
    slots[s] = LegacySlotEntry{true, name, schema, nullptr};
    class_slots[name] = s;
    class_schemas[name] = schema;
    return new_obj(name);
  }
  // Escape for numbers too big for 15 bits; the top bit of the 32-bit value marks a class
  // reference. It must be tested before the plain back reference, which would take it for slot
  // 32767.
  if (word == 0x7FFF) {
    std::uint32_t v = u32();
    if ((v & 0x80000000u) == 0) return back(v);
    return new_class_ref(v & 0x7FFFFFFFu, hint);
  }
  if (word == 0) return {};
  if ((word & 0x8000) == 0) return back(word);
  return new_class_ref(word & 0x7FFF, hint);
}

ObjectRef Archive::new_class_ref(std::uint64_t class_slot, std::optional<std::string_view> hint) {
  auto it = slots.find(class_slot);
  if (it == slots.end()) {
    // With a hint, an unknown slot is entered as that class, so later references to it resolve
    // without one.
    if (!hint) throw std::runtime_error("unknown legacy class slot");
    std::string name(*hint);
    it = slots.insert_or_assign(class_slot, LegacySlotEntry{true, name, 0, nullptr}).first;
    class_slots[name] = class_slot;
  }
  if (!it->second.is_class) throw std::runtime_error("class ref points to object");
  std::string name = it->second.class_name;
  return new_obj(name);
}

ObjectRef Archive::new_obj(const std::string& class_name) {
  NestingGuard guard(depth);
  // The slot is taken before the body is read, so that nested objects number after it and may
  // refer back to it; until read() returns, such a reference finds a null value.
  std::uint64_t s = next_slot++;
  slots[s] = LegacySlotEntry{false, class_name, 0, nullptr};
  VPtr value = read(class_name, s);
  slots[s].value = value;
  if (class_name == "CDimensionLinear" || class_name == "CText") {
    // Taken after the whole object, nested ones included: this is where a gap found by
    // accept_parent() begins.
    gap_base = next_slot;
    gap_armed = true;
  }
  return {s, class_name, std::move(value)};
}

ObjectRef Archive::back(std::uint64_t slot) {
  // Ranges never overlap and are appended in ascending order, so the last range starting at
  // or below the slot decides whether it is reserved and how far it shifts.
  auto after = std::upper_bound(reserved_ranges.begin(), reserved_ranges.end(), slot,
                                [](std::uint64_t s, const auto& r) { return s < r.first; });
  std::uint64_t shift = 0;
  if (after != reserved_ranges.begin()) {
    // With one range of 5 numbers starting at 100, slot 102 is reserved, slot 107 becomes 102 and
    // slot 99 stays as it is.
    auto last = std::prev(after);
    if (slot - last->first < last->second) return {slot, "reserved", nullptr};
    shift = reserved_ends[static_cast<std::size_t>(last - reserved_ranges.begin())];
  }
  std::uint64_t shifted = slot - shift;
  auto it = slots.find(shifted);
  if (it != slots.end()) {
    if (it->second.is_class) throw std::runtime_error("legacy backref to class");
    return {shifted, it->second.class_name, it->second.value};
  }
  if (shifted < premodel_limit) return {shifted, "premodel", nullptr};
  throw std::runtime_error("legacy backref to unknown slot");
}

// Checks a stored parent number against the current loop's slot and, once per armed gap, explains
// a larger number by reserving the difference. With the loop at 50 and 3 already reserved, 53
// matches; 58 reserves 5 more and brings the total to 8.
bool Archive::accept_parent(std::uint64_t m) {
  std::uint64_t expected = current_loop_slot + reserved_total;
  if (m == expected) return true;
  // A number below the expected one wraps to a huge value, so the 4096 limit refuses it too.
  std::uint64_t d = m - expected;
  if (d > 4096 || !gap_armed) return false;
  reserved_ranges.emplace_back(gap_base + reserved_total, d);
  reserved_total += d;
  reserved_ends.push_back(reserved_total);
  gap_armed = false;
  if (!list_depth.empty()) list_depth.back() += 1;
  return true;
}

bool Archive::is_class_slot(std::uint64_t slot) const {
  auto it = slots.find(slot);
  return it != slots.end() && it->second.is_class;
}

std::optional<std::uint64_t> Archive::class_slot_of(const std::string& name) const {
  auto it = class_slots.find(name);
  if (it == class_slots.end()) return std::nullopt;
  return it->second;
}

bool Archive::strict_next_tag(std::uint64_t position, bool allow_null) const {
  if (position >= buffer.size() || buffer.size() - position < 2) return false;
  std::uint16_t w = read_u16(buffer, position);
  if (w == 0) return allow_null;
  // Accepts both 0xFFFF, a new class, and 0x7FFF, the long form, whose 32-bit value is not looked
  // at. References back to objects are refused, so only tags that may start a new object pass.
  if ((w & 0x7FFF) == 0x7FFF) return true;
  if ((w & 0x8000) == 0) return false;
  return is_class_slot(w & 0x7FFF);
}

bool is_class_ref(const Bytes& buffer, std::uint64_t position, std::uint64_t class_slot) {
  std::uint64_t left = position < buffer.size() ? buffer.size() - position : 0;
  // Mirrors the two forms object() reads: slot 0x123 is the word 0x8123, slot 0x9000 is 0x7FFF
  // followed by 0x80009000.
  if (class_slot < 0x8000) return left >= 2 && read_u16(buffer, position) == (class_slot | 0x8000);
  return left >= 6 && read_u16(buffer, position) == 0x7FFF &&
         read_u32(buffer, position + 2) == (class_slot | 0x80000000u);
}

}  // namespace quorvel::legacy
