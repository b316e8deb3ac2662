#pragma once
// Builds synthetic .skp files for tests: the header, a ZIP container with model.dat made of
// tag-length-value records, XML files, images and meta/meta.dat.
//
//   SkpFixture f;
//   f.version = "{22.0.316}";
//   f.model = tlv("F401", {tlv("F601", {...}), ...});
//   f.add("materials/Red/material.xml", "<material .../>");
//   std::vector<std::uint8_t> bytes = f.build();
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// Little-endian encodings.
Bytes u8(std::uint8_t v);
Bytes u16(std::uint16_t v);
Bytes u32(std::uint32_t v);
Bytes i32(std::int32_t v);
Bytes u64(std::uint64_t v);
Bytes i64(std::int64_t v);
Bytes f64(double v);
Bytes f64s(std::initializer_list<double> values);
// The bytes of a text, without terminator.
Bytes text(std::string_view s);
// UTF-16LE code units of an ASCII text.
Bytes utf16(std::string_view s);
// 16 bytes of a GUID given as 32 hexadecimal digits.
Bytes guid_bytes(std::string_view hex32);

Bytes cat(std::initializer_list<Bytes> parts);
Bytes cat(const std::vector<Bytes>& parts);

// One record: tag as 4 hexadecimal digits in file byte order ("F901" is the bytes F9 01),
// then the payload length and the payload.
Bytes tlv(std::string_view tag, const Bytes& payload = {});
// A record whose payload is its children's records concatenated.
Bytes tlv(std::string_view tag, std::initializer_list<Bytes> children);
Bytes tlv_children(std::string_view tag, const std::vector<Bytes>& children);

// A record with a 16-bit numeric tag (little-endian), then the payload length and the payload.
Bytes tlv_int(std::uint16_t tag, const Bytes& payload = {});
Bytes tlv_int(std::uint16_t tag, std::initializer_list<Bytes> children);

// The common header: magic, "SketchUp Model" and the version string (for example "{21.0.339}").
Bytes skp_header(std::string_view version);

struct ZipEntry {
  std::string name;
  Bytes data;
  bool compress = true;
};

// A ZIP archive in memory (written with libzip).
Bytes make_zip(const std::vector<ZipEntry>& entries);

// Flips one byte inside the first copy of data found in bytes: a stored entry holding data then
// fails its CRC check.
void damage_stored(Bytes& bytes, const Bytes& data);
// model.dat of a model without entities: the F401 wrapper around an empty F601.
Bytes empty_model();

struct SkpFixture {
  std::string version = "{21.0.339}";
  std::optional<Bytes> model = empty_model();  // model.dat; nullopt leaves it out
  std::optional<Bytes> meta;             // meta/meta.dat
  std::vector<ZipEntry> entries;         // everything else, in order

  SkpFixture& add(std::string name, Bytes data);
  SkpFixture& add(std::string name, std::string_view data);
  // Header followed by the ZIP container.
  Bytes build() const;
  // Writes build() to a file and returns its path.
  std::filesystem::path write(const std::filesystem::path& path) const;
};

// A fresh empty directory under the system temporary directory, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const Bytes& data);

}  // namespace testing_support
