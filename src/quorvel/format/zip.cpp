#include "quorvel/format/zip.hpp"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>

#include "quorvel/base/byte_view.hpp"
#include "quorvel/base/prefault.hpp"
#include "quorvel/base/text.hpp"

namespace quorvel {
namespace {

constexpr std::size_t kSignatureWindow = 4096;
// Inflated in pieces of this size, so that resident memory follows the data, not the declared size.
constexpr std::uint64_t kChunk = 262144;
// Most bytes taken before an entry proves its declared size.
constexpr std::uint64_t kReserveCap = std::uint64_t{1} << 30;

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint64_t kEndSize = 22, kLocatorSize = 20, kCentralSize = 46, kLocalSize = 30;
constexpr std::uint64_t kMaxComment = 0xFFFF;
constexpr std::uint16_t kEncrypted = 1, kUtf8Names = 1 << 11;
constexpr std::uint16_t kStored = 0, kDeflated = 8;

// The upper half of code page 437, which names are in when they are not UTF-8.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

std::optional<std::size_t> find_signature(const std::vector<std::uint8_t>& buffer) {
  for (std::size_t p = 0; p < kSignatureWindow && p + 4 <= buffer.size(); ++p) {
    if (buffer[p] == 0x50 && buffer[p + 1] == 0x4B && buffer[p + 2] == 0x03 &&
        buffer[p + 3] == 0x04) {
      return p;
    }
  }
  return std::nullopt;
}

SkpParseError zip_error(std::string message) {
  return SkpParseError(std::move(message), {.stage = ParseStage::zip_extract});
}

SkpParseError invalid(const std::string& reason) {
  return zip_error("Invalid ZIP container: " + reason);
}

std::string folded(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// Names without the UTF-8 flag are UTF-8 when they read as such, code page 437 otherwise.
std::string entry_name(ByteView stored, std::uint16_t flags) {
  std::string name(stored.begin(), stored.end());
  if ((flags & kUtf8Names) || valid_utf8(name) == name) return name;
  std::string converted;
  for (unsigned char c : name) {
    if (c < 0x80) converted.push_back(static_cast<char>(c));
    else append_utf8(converted, kCp437High[c - 0x80]);
  }
  return converted;
}

// Where the central directory lies and how many entries it declares.
struct Directory {
  std::uint64_t offset = 0, size = 0, entries = 0;
  std::uint64_t end_record = 0;  // where the plain end record lies
  bool zip64 = false;
};

// The zip64 end record replaces each field the plain one saturated.
Directory widened(ByteView archive, std::uint64_t end_at, Directory plain) {
  if (end_at < kLocatorSize || archive.u32(end_at - kLocatorSize) != kEnd64LocatorSignature) return plain;
  const std::uint64_t at = archive.varint(end_at - kLocatorSize + 8, 8);
  if (archive.u32(at) != kEnd64Signature) throw std::out_of_range("no zip64 end record");
  return {archive.varint(at + 48, 8), archive.varint(at + 40, 8), archive.varint(at + 32, 8), end_at, true};
}

// The end record closest to the end of the archive, with the directory it points to; nullopt when
// there is none.
std::optional<Directory> find_directory(ByteView archive) {
  if (archive.size() < kEndSize) return std::nullopt;
  const std::uint64_t last = archive.size() - kEndSize;
  const std::uint64_t first = last > kMaxComment ? last - kMaxComment : 0;
  for (std::uint64_t at = last + 1; at-- > first;) {
    if (archive.u32(at) != kEndSignature) continue;
    // A comment longer than what follows is a stray signature inside a comment or entry.
    if (archive.u16(at + 20) > archive.size() - at - kEndSize) continue;
    if (archive.u16(at + 4) != 0 || archive.u16(at + 6) != 0 || archive.u16(at + 8) != archive.u16(at + 10)) {
      throw invalid("Multi-disk zip archives not supported");
    }
    return widened(archive, at, {archive.u32(at + 16), archive.u32(at + 12), archive.u16(at + 10), at});
  }
  return std::nullopt;
}

// Sizes and offset the 32-bit fields saturated, from the zip64 extra field, in its order.
void widen_entry(ByteView extra, std::uint32_t size32, std::uint32_t compressed32, std::uint32_t offset32,
                 std::uint64_t& size, std::uint64_t& compressed, std::uint64_t& offset) {
  for (std::uint64_t at = 0; at + 4 <= extra.size();) {
    const std::uint16_t id = extra.u16(at), length = extra.u16(at + 2);
    const ByteView field = extra.sub(at + 4, length);
    at += 4 + std::uint64_t{length};
    if (id != 1) continue;
    std::uint64_t k = 0;
    auto take = [&](std::uint32_t narrow, std::uint64_t& wide) {
      if (narrow != 0xFFFFFFFF) return;
      wide = field.varint(k, 8);
      k += 8;
    };
    take(size32, size);
    take(compressed32, compressed);
    take(offset32, offset);
    return;
  }
}

// The end of an entry's local header, where its data begins.
std::uint64_t data_start(ByteView archive, std::uint64_t local_header) {
  if (local_header > archive.size() || archive.size() - local_header < kLocalSize ||
      archive.u32(local_header) != kLocalSignature) {
    return 0;
  }
  return local_header + kLocalSize + archive.u16(local_header + 26) + archive.u16(local_header + 28);
}

}  // namespace

bool has_zip_container(const std::vector<std::uint8_t>& buffer) {
  return find_signature(buffer).has_value();
}

Zip::Zip(const std::vector<std::uint8_t>& buffer, const ParseOptions& options)
    : budget_(options.max_inflated_bytes) {
  auto start = find_signature(buffer);
  if (!start) throw zip_error("No ZIP container found after the header");
  archive_ = buffer.data() + *start;
  extent_ = buffer.size() - *start;
  const ByteView archive(archive_, extent_);
  std::optional<Directory> directory;
  try {
    directory = find_directory(archive);
  } catch (const std::out_of_range&) {
    throw invalid("Zip archive inconsistent: no zip64 end record where its locator points");
  }
  // A ZIP's directory stands at its end, so a file cut short loses it first.
  if (!directory) throw invalid("Not a zip archive, no directory at its end (cut short?)");
  try {
    entries_ = read_entries(archive.sub(directory->offset, directory->size), directory->entries);
  } catch (const std::out_of_range&) {
    throw invalid("Zip archive inconsistent: its directory (" + std::to_string(directory->entries) + " entries, " +
                  std::to_string(directory->size) + " bytes at offset " + std::to_string(directory->offset) +
                  ") does not read within the container's " + std::to_string(extent_) + " bytes");
  }
  for (std::uint32_t k = 0; k < entries_.size(); ++k) {
    const std::string& name = entries_[k].name;
    by_folded_name_.emplace(folded(name), k);
    if (name.empty() || name.back() != '/') names_.push_back(name);
  }
}

std::vector<Zip::Entry> Zip::read_entries(ByteView records, std::uint64_t count) {
  if (count > records.size() / kCentralSize) throw std::out_of_range("more entries than fit");
  std::vector<Entry> entries;
  entries.reserve(count);
  std::uint64_t at = 0;
  for (std::uint64_t k = 0; k < count; ++k) {
    if (records.u32(at) != kCentralSignature) throw std::out_of_range("no directory record");
    Entry entry;
    entry.flags = records.u16(at + 8);
    entry.method = records.u16(at + 10);
    entry.crc = records.u32(at + 16);
    const std::uint32_t compressed32 = records.u32(at + 20), size32 = records.u32(at + 24);
    const std::uint16_t name_length = records.u16(at + 28), extra_length = records.u16(at + 30);
    const std::uint16_t comment_length = records.u16(at + 32);
    const std::uint32_t offset32 = records.u32(at + 42);
    entry.compressed = compressed32;
    entry.size = size32;
    entry.local_header = offset32;
    entry.name = entry_name(records.sub(at + kCentralSize, name_length), entry.flags);
    widen_entry(records.sub(at + kCentralSize + name_length, extra_length), size32, compressed32,
                offset32, entry.size, entry.compressed, entry.local_header);
    at += kCentralSize + name_length + extra_length + comment_length;
    records.require(0, at);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<std::uint64_t> Zip::declared_size(std::span<const std::uint8_t> tail, std::string_view name) {
  const ByteView bytes(tail.data(), tail.size());
  try {
    // A zip64 end record is found by an offset from the archive's start, which a tail lacks.
    const std::optional<Directory> directory = find_directory(bytes);
    if (!directory || directory->zip64 || directory->size > directory->end_record) return std::nullopt;
    const std::string wanted = folded(std::string(name));
    const std::uint64_t start = directory->end_record - directory->size;
    for (const Entry& entry : read_entries(bytes.sub(start, directory->size), directory->entries)) {
      if (folded(entry.name) == wanted) return entry.size;
    }
  } catch (const std::exception&) {
    // Not a directory that reads: the caller goes by the file's size.
  }
  return std::nullopt;
}

ZipBytes Zip::get(const std::string& name) const {
  const auto located = by_folded_name_.find(folded(name));
  if (located == by_folded_name_.end()) return nullptr;
  const std::uint32_t index = located->second;
  if (auto cached = cache_.find(index); cached != cache_.end()) return cached->second;

  const Entry& entry = entries_[index];
  const std::uint64_t declared = entry.size;
  const std::uint64_t compressed = entry.compressed;
  const std::string& stored = entry.name;

  if (declared > kZipEntryCeiling) {
    throw zip_error("ZIP entry '" + stored + "' declares " + std::to_string(declared) +
                    " bytes uncompressed, exceeding the " + std::to_string(kZipEntryCeiling) +
                    "-byte safety ceiling");
  }
  if (declared >= kZipRatioThreshold &&
      (compressed == 0 || declared / compressed > kZipRatioCeiling)) {
    throw zip_error("ZIP entry '" + stored + "' declares an implausible compression ratio (" +
                    std::to_string(declared) + " bytes from " + std::to_string(compressed) +
                    " bytes compressed) - likely a decompression bomb");
  }
  if (compressed > extent_) {
    throw zip_error(stored + ": declared compressed size " + std::to_string(compressed) +
                    " exceeds the " + std::to_string(extent_) + " bytes of the container");
  }
  if (entry.flags & kEncrypted) throw zip_error(stored + ": encrypted");
  if (entry.method != kStored && entry.method != kDeflated) {
    throw zip_error(stored + ": compression method not supported");
  }
  const std::uint64_t start = data_start(ByteView(archive_, extent_), entry.local_header);
  if (start == 0) throw zip_error(stored + ": inconsistent with its directory entry");
  if (start > extent_ || extent_ - start < compressed) {
    throw zip_error(stored + ": data runs past the end of the container");
  }

  const std::uint64_t allowed = budget_ - std::min(budget_, inflated_);
  auto fewer = [&](std::uint64_t got) {
    return zip_error(stored + ": inflates to " + std::to_string(got) +
                     " bytes, fewer than its declared " + std::to_string(declared));
  };
  // Room for an honest entry is taken at once (untouched pages cost nothing) and inflated into
  // in place; past kReserveCap it grows by doubling with the bytes really inflated, so a size
  // that lies costs little, and never past the budget.
  // One byte past the smaller bound is asked for, to catch an entry that inflates to more; room
  // for it is taken at once too, or the last piece would copy the whole entry.
  const std::uint64_t limit = std::min(declared, allowed) + 1;
  std::vector<std::uint8_t> content;
  content.reserve(static_cast<std::size_t>(std::min(limit, kReserveCap)));

  z_stream z{};
  if (entry.method == kDeflated && inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  struct End {
    z_stream& z;
    bool deflated;
    ~End() {
      if (deflated) inflateEnd(&z);
    }
  } end{z, entry.method == kDeflated};
  const std::uint8_t* data = archive_ + start;
  std::uint64_t consumed = 0;  // compressed bytes taken
  bool finished = false;
  while (!finished) {
    const std::uint64_t want = std::min(kChunk, limit - content.size());
    const std::size_t old_size = content.size();
    if (old_size + want > content.capacity()) {
      const std::uint64_t doubled = std::max<std::uint64_t>(2 * content.capacity(), old_size + want);
      content.reserve(static_cast<std::size_t>(std::min(doubled, limit)));
    }
    prefault(content.data() + old_size, want);
    content.resize(old_size + want);
    std::uint64_t got = 0;
    if (entry.method == kStored) {
      got = std::min(want, compressed - consumed);
      std::copy_n(data + consumed, got, content.data() + old_size);
      consumed += got;
      finished = consumed == compressed;
    } else {
      const std::uint64_t input = std::min<std::uint64_t>(compressed - consumed, 1u << 30);
      z.next_in = const_cast<Bytef*>(data + consumed);
      z.avail_in = static_cast<uInt>(input);
      z.next_out = content.data() + old_size;
      z.avail_out = static_cast<uInt>(want);
      const int status = inflate(&z, Z_NO_FLUSH);
      consumed += input - z.avail_in;
      got = want - z.avail_out;
      if (status == Z_MEM_ERROR) throw std::bad_alloc();
      if (status == Z_DATA_ERROR || status == Z_NEED_DICT) {
        throw zip_error(stored + ": damaged compressed data");
      }
      finished = status == Z_STREAM_END;
      // Out of input before the stream ends: the entry is cut short.
      if (!finished && got == 0 && consumed == compressed) {
        content.resize(old_size);
        if (content.size() < declared) throw fewer(content.size());
        throw zip_error(stored + ": damaged compressed data");
      }
    }
    content.resize(old_size + got);
    const std::uint64_t size = content.size();
    if (size > declared) {
      throw zip_error(stored + ": inflates to more than its declared " + std::to_string(declared) +
                      " bytes");
    }
    if (size > allowed) {
      throw InflateBudgetExceeded(stored + ": inflating it passes the budget of " +
                                      std::to_string(budget_) + " bytes for one parse",
                                  {.stage = ParseStage::zip_extract});
    }
  }
  if (content.size() < declared) throw fewer(content.size());
  if (crc32_z(0, content.data(), content.size()) != entry.crc) throw zip_error(stored + ": CRC mismatch");

  inflated_ += content.size();
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(content));
  cache_.emplace(index, bytes);
  return bytes;
}

}  // namespace quorvel
