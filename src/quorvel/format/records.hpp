#pragma once
// Sequences of records: two tag bytes, a u32 little-endian payload length, the payload. They are
// read in place; payloads are views into the bytes the sequence was read from, which must
// outlive them.
//
//   Records records(view);
//   for (const Record& record : records) use(record.tag, record.payload);
//   records.require_clean();  // a list cut short or damaged throws RecordDamage
#include <cstdint>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/base/byte_view.hpp"

namespace quorvel {

struct Record {
  // The tag bytes with the first one high: F9 01 is 0xF901.
  std::uint16_t tag = 0;
  ByteView payload;

  // Absolute offset of the tag bytes.
  std::uint64_t offset() const { return payload.base() - 6; }
  // The tag as 4 upper-case hexadecimal digits in file order ("F901").
  std::string tag_text() const;
  // The tag bytes read as a little-endian number, for sequences with numeric tags.
  std::uint16_t numeric_tag() const { return static_cast<std::uint16_t>(tag >> 8 | tag << 8); }
};

// How a sequence stopped.
enum class SequenceEnd {
  clean,       // the last record ended at the end of the bytes
  short_tail,  // 1 to 5 bytes were left, too few for a record header
  overrun,     // a record's length ran past the end
};

// A record list that did not end where its bytes end: the file was cut short or damaged.
class RecordDamage : public std::runtime_error {
 public:
  RecordDamage(SequenceEnd ending, std::string_view parent, std::uint64_t offset,
               std::optional<std::string> tag);

  // "Record runs past the end of <parent>" or "Stray bytes after the last record of <parent>".
  std::string problem;
  SequenceEnd ending;
  // Where the sequence stopped, and the tag there; no tag when fewer than 2 bytes were left.
  std::uint64_t offset;
  std::optional<std::string> tag;
};

// The records of a view, one level deep. The sequence ends when fewer than 6 bytes remain or at
// the first record whose length runs past the end. Readers of a record list call
// require_clean(); a reader probing bytes that may not be records at all looks at ending().
class Records {
 public:
  explicit Records(ByteView bytes) : bytes_(bytes) { advance(); }

  class iterator {
   public:
    using value_type = Record;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    const Record& operator*() const { return owner_->current_; }
    const Record* operator->() const { return &owner_->current_; }
    iterator& operator++() {
      owner_->advance();
      return *this;
    }
    void operator++(int) { owner_->advance(); }
    bool operator==(std::default_sentinel_t) const { return owner_->done_; }

   private:
    friend class Records;
    explicit iterator(Records* owner) : owner_(owner) {}
    Records* owner_ = nullptr;
  };

  // Single pass: every iterator shares the sequence's position.
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() const { return {}; }

  // Meaningful once the iteration has reached the end.
  SequenceEnd ending() const { return ending_; }
  // Absolute offset of the first byte not taken by a record.
  std::uint64_t stop_offset() const { return bytes_.base() + position_; }
  // Skips the records not read yet, then throws RecordDamage unless the sequence ended clean.
  // parent names what holds the sequence in the message ("its parent", "model.dat").
  void require_clean(std::string_view parent = "its parent");

 private:
  // Inline: every walk of model.dat steps through records here.
  void advance() {
    if (done_) return;
    const std::uint64_t remaining = bytes_.size() - position_;
    if (remaining < 6) {
      done_ = true;
      ending_ = remaining == 0 ? SequenceEnd::clean : SequenceEnd::short_tail;
      return;
    }
    const std::uint8_t* header = bytes_.data() + position_;
    const std::uint64_t length = std::uint64_t{header[2]} | std::uint64_t{header[3]} << 8 |
                                 std::uint64_t{header[4]} << 16 | std::uint64_t{header[5]} << 24;
    if (length > remaining - 6) {
      done_ = true;
      ending_ = SequenceEnd::overrun;
      return;
    }
    current_.tag = static_cast<std::uint16_t>(header[0] << 8 | header[1]);
    // Bounds were checked just above; sub() would check them again for every record.
    current_.payload =
        ByteView(header + 6, static_cast<std::size_t>(length), bytes_.base() + position_ + 6);
    position_ += 6 + length;
  }

  ByteView bytes_;
  std::uint64_t position_ = 0;
  Record current_;
  bool done_ = false;
  SequenceEnd ending_ = SequenceEnd::clean;
};

// All records of a view, for callers that look ahead or come back.
std::vector<Record> read_records(ByteView bytes);

}  // namespace quorvel
