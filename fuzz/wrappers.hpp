#pragma once
// How the reader-level targets turn their inputs into whole files, and back: the seed generator
// uses the inverse to make inputs of real files.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

#include "quorvel/format/zip.hpp"
#include "support/skp_fixture.hpp"

namespace fuzzing {

using testing_support::Bytes;

// The container's other entries, fixed, so that the records of model.dat find materials with
// textures, a layer colour, a style and units to refer to. Material ids 3, 4 and 5 name them in
// the seeds.
inline const std::vector<testing_support::ZipEntry>& container_entries() {
  using testing_support::text;
  static const std::vector<testing_support::ZipEntry> entries = {
      {"meta/meta.dat", testing_support::tlv("6D00", text("Inches"))},
      {"materials/Brick/material.xml",
       text("<material name='Brick' colorRed='200' colorGreen='80' colorBlue='60'>"
            "<texture textureFilename='Brick.png' xScale='2.5' yScale='1.5'/></material>")},
      {"materials/Brick/Brick.png", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0}},
      {"materials/Glass/material.xml",
       text("<material name='Glass' colorRed='120' colorGreen='180' colorBlue='220' "
            "useTrans='1' trans='0.6'/>")},
      {"materials/Wood/material.xml",
       text("<material name='Wood' type='1' colorizeType='1'><texture/>"
            "<image path='../shared/wood.jpg'/></material>")},
      {"materials/Wood/shared/wood.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'}},
      {"materials/Layer/material.xml",
       text("<material name='Layer_Walls' colorRed='10' colorGreen='200' colorBlue='30'/>")},
      {"styles/Default/style.xml",
       text("<style name='Default'><item id='4000'><variant>16711680</variant></item>"
            "<item id='4001'><variant>255</variant></item></style>")},
  };
  return entries;
}

// A ZIP of stored entries, written here rather than by libzip: every input pays for it, and
// libzip sets up a deflate stream even for stored entries.
inline Bytes stored_zip(const std::vector<const testing_support::ZipEntry*>& entries) {
  using testing_support::u16;
  using testing_support::u32;
  Bytes local, central;
  for (const testing_support::ZipEntry* entry : entries) {
    const auto crc = static_cast<std::uint32_t>(crc32_z(0, entry->data.data(), entry->data.size()));
    const auto size = static_cast<std::uint32_t>(entry->data.size());
    const auto name = static_cast<std::uint16_t>(entry->name.size());
    const auto offset = static_cast<std::uint32_t>(local.size());
    local = testing_support::cat({local, u32(0x04034b50), u16(20), u16(0), u16(0), u16(0), u16(0), u32(crc),
                                  u32(size), u32(size), u16(name), u16(0), testing_support::text(entry->name),
                                  entry->data});
    central = testing_support::cat({central, u32(0x02014b50), u16(20), u16(20), u16(0), u16(0), u16(0), u16(0),
                                    u32(crc), u32(size), u32(size), u16(name), u16(0), u16(0), u16(0), u16(0),
                                    u32(0), u32(offset), testing_support::text(entry->name)});
  }
  const auto count = static_cast<std::uint16_t>(entries.size());
  return testing_support::cat({local, central, u32(0x06054b50), u16(0), u16(0), u16(count), u16(count),
                               u32(static_cast<std::uint32_t>(central.size())),
                               u32(static_cast<std::uint32_t>(local.size())), u16(0)});
}

// A modern file around model.dat, every entry stored.
inline Bytes modern_file(Bytes model) {
  const testing_support::ZipEntry model_entry{"model.dat", std::move(model), false};
  std::vector<const testing_support::ZipEntry*> entries{&model_entry};
  for (const auto& entry : container_entries()) entries.push_back(&entry);
  return testing_support::cat({testing_support::skp_header("{21.0.339}"), stored_zip(entries)});
}

// model.dat of a modern file, if it has one.
inline std::optional<Bytes> model_of(const Bytes& file) {
  try {
    quorvel::Zip zip(file);
    if (quorvel::ZipBytes model = zip.get("model.dat")) return *model;
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The header up to the end of its version text: magic, title and the version's text record.
inline Bytes legacy_header(int major) {
  std::string version = std::to_string(major);  // in steps: GCC 12 warns wrongly on "{" + text
  version.insert(version.begin(), '{');
  version += ".0.100}";
  return testing_support::cat({Bytes{0xFF, 0xFE, 0xFF, 0x0E},
                               testing_support::utf16("SketchUp Model"), Bytes{0xFF, 0xFE, 0xFF},
                               testing_support::u8(static_cast<std::uint8_t>(version.size())),
                               testing_support::utf16(version)});
}

// A legacy input is its major version (first byte, modulo 21) and what follows the header's
// version text; every input reaches the legacy walker, whatever the mutations.
inline Bytes legacy_file(const std::uint8_t* data, std::size_t size) {
  Bytes file = legacy_header(size ? data[0] % 21 : 0);
  if (size > 1) file.insert(file.end(), data + 1, data + size);
  return file;
}

// The inverse, for files whose header has the usual layout; nullopt otherwise.
inline std::optional<Bytes> legacy_input(const Bytes& file) {
  const std::size_t marker = 4 + 28;  // magic, then "SketchUp Model" in UTF-16
  if (file.size() < marker + 4 || file[marker] != 0xFF || file[marker + 1] != 0xFE ||
      file[marker + 2] != 0xFF) {
    return std::nullopt;
  }
  const std::size_t length = file[marker + 3];
  const std::size_t end = marker + 4 + 2 * length;
  if (file.size() < end) return std::nullopt;
  std::string version;
  for (std::size_t at = marker + 4; at < end; at += 2) version.push_back(static_cast<char>(file[at]));
  if (version.size() < 2 || version[0] != '{') return std::nullopt;
  const int major = std::atoi(version.c_str() + 1);
  if (major < 1 || major > 20) return std::nullopt;
  Bytes input{static_cast<std::uint8_t>(major)};
  input.insert(input.end(), file.begin() + static_cast<std::ptrdiff_t>(end), file.end());
  return input;
}

}  // namespace fuzzing
