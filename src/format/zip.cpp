#include "quorvel/format/zip.hpp"

#include <zip.h>

#include <algorithm>
#include <new>
#include <optional>

namespace quorvel {
namespace {

constexpr std::size_t kSignatureWindow = 4096;
// Inflated in pieces of this size, so that resident memory follows the data, not the declared size.
constexpr std::uint64_t kChunk = 262144;
// Most bytes taken before an entry proves its declared size.
constexpr std::uint64_t kReserveCap = std::uint64_t{1} << 30;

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

// What libzip found wrong with an entry, in the words of the error message.
std::string damage_text(zip_error_t* error) {
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_CRC: return "CRC mismatch";
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA: return "damaged compressed data";
    case ZIP_ER_EOF: return "data runs past the end of the container";
    case ZIP_ER_INCONS: return "inconsistent with its directory entry";
    case ZIP_ER_COMPNOTSUPP: return "compression method not supported";
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return "encrypted";
    case ZIP_ER_MEMORY: throw std::bad_alloc();  // out of memory keeps its identity
    default: return std::string("unreadable (") + zip_error_strerror(error) + ")";
  }
}

// Closes the entry on every path out of the reader.
struct OpenEntry {
  zip_file_t* file;
  ~OpenEntry() {
    if (file) zip_fclose(file);
  }
};

}  // namespace

bool has_zip_container(const std::vector<std::uint8_t>& buffer) {
  return find_signature(buffer).has_value();
}

Zip::Zip(const std::vector<std::uint8_t>& buffer, const ParseOptions& options)
    : budget_(options.max_inflated_bytes) {
  auto start = find_signature(buffer);
  if (!start) throw zip_error("No ZIP container found after the header");
  extent_ = buffer.size() - *start;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(buffer.data() + *start, extent_, 0, &error);
  if (source) archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (source && !archive_) zip_source_free(source);
  if (!archive_) {
    // A ZIP's directory stands at its end, so a file cut short loses it first.
    const bool no_directory = zip_error_code_zip(&error) == ZIP_ER_NOZIP;
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw zip_error("Invalid ZIP container: " + reason +
                    (no_directory ? ", no directory at its end (cut short?)" : ""));
  }
  zip_error_fini(&error);

  zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(i), 0, &stat) != 0) continue;
    if (!(stat.valid & ZIP_STAT_NAME) || !stat.name) continue;
    std::string name = stat.name;
    if (!name.empty() && name.back() == '/') continue;
    names_.push_back(std::move(name));
  }
}

Zip::~Zip() {
  if (archive_) zip_discard(archive_);
}

ZipBytes Zip::get(const std::string& name) const {
  zip_int64_t located = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
  if (located < 0) return nullptr;
  const auto index = static_cast<zip_uint64_t>(located);
  if (auto cached = cache_.find(index); cached != cache_.end()) return cached->second;

  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_, index, 0, &stat) != 0) {
    throw zip_error(name + ": " + damage_text(zip_get_error(archive_)));
  }
  const std::uint64_t declared = stat.size;
  const std::uint64_t compressed = stat.comp_size;
  const std::string stored = stat.name ? stat.name : name;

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

  OpenEntry entry{zip_fopen_index(archive_, index, 0)};
  if (!entry.file) throw zip_error(stored + ": " + damage_text(zip_get_error(archive_)));

  const std::uint64_t allowed = budget_ - std::min(budget_, inflated_);
  auto fewer = [&](std::uint64_t got) {
    return zip_error(stored + ": inflates to " + std::to_string(got) +
                     " bytes, fewer than its declared " + std::to_string(declared));
  };
  // Room for an honest entry is taken at once (untouched pages cost nothing) and inflated into
  // in place; past kReserveCap it grows by doubling with the bytes really inflated, so a size
  // that lies costs little, and never past the budget.
  // One byte past the smaller bound is asked for, to catch an entry that inflates to more; room
  // for it is taken at once too, or the last read would copy the whole entry.
  const std::uint64_t limit = std::min(declared, allowed) + 1;
  std::vector<std::uint8_t> content;
  content.reserve(static_cast<std::size_t>(std::min(limit, kReserveCap)));
  for (;;) {
    const std::uint64_t want = std::min(kChunk, limit - content.size());
    const std::size_t old_size = content.size();
    if (old_size + want > content.capacity()) {
      const std::uint64_t doubled = std::max<std::uint64_t>(2 * content.capacity(), old_size + want);
      content.reserve(static_cast<std::size_t>(std::min(doubled, limit)));
    }
    content.resize(old_size + want);
    const zip_int64_t n = zip_fread(entry.file, content.data() + old_size, want);
    content.resize(old_size + static_cast<std::size_t>(std::max<zip_int64_t>(n, 0)));
    if (n < 0) {
      zip_error_t* error = zip_file_get_error(entry.file);
      // libzip checks the CRC and the size only at the end of the data: a short entry is
      // told by its size first.
      const int code = zip_error_code_zip(error);
      if ((code == ZIP_ER_CRC || code == ZIP_ER_INCONS) && content.size() < declared) {
        throw fewer(content.size());
      }
      throw zip_error(stored + ": " + damage_text(error));
    }
    if (n == 0) break;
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
  const int closed = zip_fclose(entry.file);
  entry.file = nullptr;
  if (closed != 0) {
    zip_error_t error;
    zip_error_init_with_code(&error, closed);
    std::string what = damage_text(&error);
    zip_error_fini(&error);
    throw zip_error(stored + ": " + what);
  }

  inflated_ += content.size();
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(content));
  cache_.emplace(index, bytes);
  return bytes;
}

}  // namespace quorvel
