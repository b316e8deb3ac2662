/*
 * Turns a record sequence's stop state into a RecordDamage error, formats tags, and collects
 * records into a vector.
 */
#include "quorvel/format/records.hpp"

#include "quorvel/base/text.hpp"

namespace quorvel {
namespace {

std::string problem_text(SequenceEnd ending, std::string_view parent) {
  std::string text = ending == SequenceEnd::overrun ? "Record runs past the end of "
                                                    : "Stray bytes after the last record of ";
  text += parent;
  return text;
}

std::string damage_text(const std::string& problem, std::uint64_t offset,
                        const std::optional<std::string>& tag) {
  return problem + (tag ? " (tag " + *tag + " at offset " : " (at offset ") + hex_offset(offset) +
         ")";
}

}  // namespace

// The base class is built before the members, so the problem text is made once for what() and
// again for the field, which leaves out tag and offset.
RecordDamage::RecordDamage(SequenceEnd ending_, std::string_view parent, std::uint64_t offset_,
                           std::optional<std::string> tag_)
    : std::runtime_error(damage_text(problem_text(ending_, parent), offset_, tag_)),
      problem(problem_text(ending_, parent)),
      ending(ending_),
      offset(offset_),
      tag(std::move(tag_)) {}

std::string Record::tag_text() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[tag >> 12], kDigits[(tag >> 8) & 0xF], kDigits[(tag >> 4) & 0xF],
          kDigits[tag & 0xF]};
}

void Records::require_clean(std::string_view parent) {
  while (!done_) advance();
  if (ending_ == SequenceEnd::clean) return;
  std::optional<std::string> tag;
  // An overrun has at least 6 bytes left, so it always gets a tag; a short tail of 1 byte gets
  // none.
  if (bytes_.size() - position_ >= 2) tag = bytes_.tag(position_);
  throw RecordDamage(ending_, parent, stop_offset(), std::move(tag));
}

std::vector<Record> read_records(ByteView bytes) {
  std::vector<Record> records;
  // How the sequence ended is dropped here: a damaged list returns the records before the damage
  // and does not throw.
  for (const Record& record : Records(bytes)) records.push_back(record);
  return records;
}

}  // namespace quorvel
