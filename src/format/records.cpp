/*
 * Splits a byte range into records, each a two-byte tag, a four-byte length and a payload.
 * advance() takes one step and, when it must stop, notes how the run ended; require_clean() drains
 * the rest and throws unless that ending was clean. On damage the position stays at the failing
 * record, where the error's tag is read.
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

// The base class is built before the members, so the message uses tag_ before the last initializer
// moves it out.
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

void Records::advance() {
  if (done_) return;
  const std::uint64_t remaining = bytes_.size() - position_;
  if (remaining < 6) {
    done_ = true;
    ending_ = remaining == 0 ? SequenceEnd::clean : SequenceEnd::short_tail;
    return;
  }
  const std::uint64_t length = bytes_.u32(position_ + 2);
  // Subtracting cannot wrap, as at least 6 bytes remain: with 20 left, a length of 14 fits and 15
  // is an overrun.
  if (length > remaining - 6) {
    done_ = true;
    ending_ = SequenceEnd::overrun;
    return;
  }
  current_.tag = static_cast<std::uint16_t>(bytes_[position_] << 8 | bytes_[position_ + 1]);
  // Bounds were checked just above; sub() would check them again for every record.
  current_.payload = ByteView(bytes_.data() + position_ + 6, static_cast<std::size_t>(length),
                              bytes_.base() + position_ + 6);
  position_ += 6 + length;
}

void Records::require_clean(std::string_view parent) {
  while (!done_) advance();
  if (ending_ == SequenceEnd::clean) return;
  std::optional<std::string> tag;
  // A lone stray byte is too short to hold a tag, so the error then gives only the offset.
  if (bytes_.size() - position_ >= 2) tag = bytes_.tag(position_);
  throw RecordDamage(ending_, parent, stop_offset(), std::move(tag));
}

// The result does not tell how the run ended; use require_clean() where that matters.
std::vector<Record> read_records(ByteView bytes) {
  std::vector<Record> records;
  for (const Record& record : Records(bytes)) records.push_back(record);
  return records;
}

}  // namespace quorvel
