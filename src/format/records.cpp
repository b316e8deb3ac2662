#include "quorvel/format/records.hpp"

namespace quorvel {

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

std::vector<Record> read_records(ByteView bytes) {
  std::vector<Record> records;
  for (const Record& record : Records(bytes)) records.push_back(record);
  return records;
}

}  // namespace quorvel
