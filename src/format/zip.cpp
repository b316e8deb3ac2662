#include "quorvel/format/zip.hpp"

#include <zip.h>

#include "quorvel/base/parse_options.hpp"

namespace quorvel {
namespace {

constexpr std::size_t kSignatureWindow = 4096;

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

// Reads exactly size bytes and then expects the end: libzip verifies the CRC at the end.
bool read_entry(::zip* archive, zip_uint64_t index, std::uint8_t* out, zip_uint64_t size) {
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (!file) return false;
  zip_uint64_t done = 0;
  bool ok = true;
  while (done < size) {
    zip_int64_t n = zip_fread(file, out + done, size - done);
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<zip_uint64_t>(n);
  }
  std::uint8_t extra;
  if (ok && zip_fread(file, &extra, 1) != 0) ok = false;
  if (zip_fclose(file) != 0) ok = false;
  return ok;
}

}  // namespace

Zip::Zip(const std::vector<std::uint8_t>& buffer) {
  auto start = find_signature(buffer);
  if (!start) throw zip_error("No ZIP container found");
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source =
      zip_source_buffer_create(buffer.data() + *start, buffer.size() - *start, 0, &error);
  if (source) archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (source && !archive_) zip_source_free(source);
  zip_error_fini(&error);
  if (!archive_) throw zip_error("Invalid ZIP container");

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

std::optional<std::vector<std::uint8_t>> Zip::get(const std::string& name) const {
  zip_int64_t index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return std::nullopt;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
    return std::nullopt;
  }
  const std::uint64_t uncompressed = stat.size;
  const std::uint64_t compressed = stat.comp_size;
  const std::string stored = stat.name ? stat.name : name;

  if (uncompressed == 0) {
    if (!read_entry(archive_, static_cast<zip_uint64_t>(index), nullptr, 0)) return std::nullopt;
    return std::vector<std::uint8_t>{};
  }
  if (uncompressed > kZipEntryCeiling) {
    throw zip_error("ZIP entry '" + stored + "' declares " + std::to_string(uncompressed) +
                    " bytes uncompressed, exceeding the " + std::to_string(kZipEntryCeiling) +
                    "-byte safety ceiling");
  }
  if (uncompressed >= kZipRatioThreshold &&
      (compressed == 0 || uncompressed / compressed > kZipRatioCeiling)) {
    throw zip_error("ZIP entry '" + stored + "' declares an implausible compression ratio (" +
                    std::to_string(uncompressed) + " bytes from " + std::to_string(compressed) +
                    " bytes compressed) - likely a decompression bomb");
  }
  std::vector<std::uint8_t> content(uncompressed);
  if (!read_entry(archive_, static_cast<zip_uint64_t>(index), content.data(), uncompressed)) {
    return std::nullopt;
  }
  return content;
}

}  // namespace quorvel
