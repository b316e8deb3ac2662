/*
 * Encodes values as byte vectors, nests them into tag-length-value records and packs the finished
 * entries behind a header as a ZIP held in memory. The encoders return fresh buffers that cat
 * joins, so a record is built from its innermost payload outwards. SkpFixture collects the entries
 * and build serialises them; write and TempDir put the result on disk for tests that need a real
 * path.
 */
#include "support/skp_fixture.hpp"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace testing_support {
namespace {

// Copies the value in host byte order, so the result is little-endian on a little-endian host.
template <typename T>
Bytes little_endian(T value) {
  Bytes out(sizeof(T));
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

std::uint8_t hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  throw std::invalid_argument("not a hexadecimal digit");
}

// Reads digits in pairs and drops an odd last one; tlv and guid_bytes check the length first.
Bytes hex_bytes(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(hex_digit(hex[i]) << 4 | hex_digit(hex[i + 1])));
  }
  return out;
}

}  // namespace

Bytes u8(std::uint8_t v) { return {v}; }
Bytes u16(std::uint16_t v) { return little_endian(v); }
Bytes u32(std::uint32_t v) { return little_endian(v); }
Bytes i32(std::int32_t v) { return little_endian(v); }
Bytes u64(std::uint64_t v) { return little_endian(v); }
Bytes i64(std::int64_t v) { return little_endian(v); }
Bytes f64(double v) { return little_endian(v); }

Bytes f64s(std::initializer_list<double> values) {
  Bytes out;
  for (double v : values) {
    auto b = f64(v);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Adds a zero high byte to each char, which is right for ASCII only: 14 characters become 28
// bytes.
Bytes utf16(std::string_view s) {
  Bytes out;
  for (char c : s) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

Bytes guid_bytes(std::string_view hex32) {
  if (hex32.size() != 32) throw std::invalid_argument("a GUID has 32 hexadecimal digits");
  return hex_bytes(hex32);
}

Bytes cat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The explicit vector selects the other overload; passing the list on as it is would call this one
// again.
Bytes cat(std::initializer_list<Bytes> parts) { return cat(std::vector<Bytes>(parts)); }

// The length counts the payload alone, not the 6 bytes of tag and length: tlv("B036") gives B0 36
// 00 00 00 00.
Bytes tlv(std::string_view tag, const Bytes& payload) {
  if (tag.size() != 4) throw std::invalid_argument("a tag has 4 hexadecimal digits");
  return cat({hex_bytes(tag), u32(static_cast<std::uint32_t>(payload.size())), payload});
}

Bytes tlv(std::string_view tag, std::initializer_list<Bytes> children) {
  return tlv(tag, cat(children));
}

Bytes tlv_children(std::string_view tag, const std::vector<Bytes>& children) {
  return tlv(tag, cat(children));
}

// The number is stored low byte first, so 0x01F9 writes the same tag bytes as tlv("F901").
Bytes tlv_int(std::uint16_t tag, const Bytes& payload) {
  return cat({u16(tag), u32(static_cast<std::uint32_t>(payload.size())), payload});
}

Bytes tlv_int(std::uint16_t tag, std::initializer_list<Bytes> children) {
  return tlv_int(tag, cat(children));
}

// Both strings carry a one-byte count of characters, not bytes: 0x0E is the 14 of the title, and
// "{21.0.339}" gives 10 followed by 20 bytes. A version must therefore stay below 256 characters.
Bytes skp_header(std::string_view version) {
  auto title = utf16("SketchUp Model");
  return cat({Bytes{0xFF, 0xFE, 0xFF, 0x0E}, title, Bytes{0xFF, 0xFE, 0xFF},
              u8(static_cast<std::uint8_t>(version.size())), utf16(version),
              Bytes{0x56, 0x46, 0x46, 0x08, 0x00, 0x01, 0x00, 0x0B, 0x00}});
}

Bytes make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* sink = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!sink) throw std::runtime_error("zip source");
  // zip_close gives up the archive's reference to the sink; this extra one keeps the buffer alive
  // so it can be read back afterwards.
  zip_source_keep(sink);
  zip_t* archive = zip_open_from_source(sink, ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip open");
  for (const auto& entry : entries) {
    // The 0 leaves ownership with the entry, and libzip reads the data only in zip_close, so
    // entries must stay unchanged until then.
    zip_source_t* data = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
    // A name ending in '/' becomes a directory and its data is ignored. Names must not be empty,
    // as back() needs a character.
    zip_int64_t index = entry.name.back() == '/'
                            ? zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8)
                            : zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    // zip_dir_add takes no source, so the unused one is released here; zip_file_add takes
    // ownership when it succeeds.
    if (entry.name.back() == '/') zip_source_free(data);
    if (index < 0) throw std::runtime_error("zip add " + entry.name);
    if (!entry.compress) zip_set_file_compression(archive, index, ZIP_CM_STORE, 0);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip close");
  zip_stat_t stat;
  // The size is known only once zip_close has written the archive into the sink.
  zip_source_stat(sink, &stat);
  Bytes out(stat.size);
  zip_source_open(sink);
  zip_source_read(sink, out.data(), out.size());
  zip_source_close(sink);
  zip_source_free(sink);
  zip_error_fini(&error);
  return out;
}

void damage_stored(Bytes& bytes, const Bytes& data) {
  auto at = std::search(bytes.begin(), bytes.end(), data.begin(), data.end());
  // An empty search matches at the start, so it needs its own check; otherwise the flip would hit
  // an unrelated byte.
  if (data.empty() || at == bytes.end()) throw std::invalid_argument("data not found");
  // Changes the lowest bit of the middle byte, index 2 of 5, so the size stays the same.
  at[static_cast<std::ptrdiff_t>(data.size() / 2)] ^= 0x01;
}

SkpFixture& SkpFixture::add(std::string name, Bytes data) {
  entries.push_back({std::move(name), std::move(data)});
  return *this;
}

SkpFixture& SkpFixture::add(std::string name, std::string_view data) {
  return add(std::move(name), text(data));
}

// Twelve bytes: the F401 tag, a length of 6, then the F601 record with length 0.
Bytes empty_model() { return tlv("F401", {tlv("F601")}); }

// Entries go in unchecked after model.dat and meta/meta.dat; a name that is already present makes
// make_zip throw.
Bytes SkpFixture::build() const {
  std::vector<ZipEntry> all;
  if (model) all.push_back({"model.dat", *model});
  if (meta) all.push_back({"meta/meta.dat", *meta});
  all.insert(all.end(), entries.begin(), entries.end());
  return cat({skp_header(version), make_zip(all)});
}

std::filesystem::path SkpFixture::write(const std::filesystem::path& path) const {
  write_file(path, build());
  return path;
}

void write_file(const std::filesystem::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers opening and
  // writing.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir() {
  // The counter separates directories within one process, the process id and random number those
  // of different runs.
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() /
          ("brantlow-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal through ec instead of throwing from the
  // destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace testing_support
