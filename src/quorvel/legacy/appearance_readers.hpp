#pragma once
// Readers of the records that say how the model looks and what it carries besides geometry:
// attributes, layers, materials, images and cameras.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "quorvel/legacy/archive.hpp"
#include "quorvel/raw/raw_parsed.hpp"

namespace quorvel::legacy {

// Body readers of the appearance records, dispatched by Archive::read.
void read_attribute_container(Archive& archive, LegacyObject& out, const std::string&,
                              std::uint64_t);
void read_attribute_named(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t);
void read_layer(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t);
void read_material(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t);
void read_dib(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t);
void read_camera(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t);
void read_thumbnail(Archive& archive, LegacyObject& out, const std::string&, std::uint64_t);

// Reads one object position of the expected class outside the main numbering.
void skip_typed_ref(LegacySlotTable& table, ArchiveCursor& cursor,
                    const std::string& expected_class,
                    const std::function<void(ArchiveCursor&)>& body);

// The fields a camera record starts with, as a view: eye, target and up (three doubles each), two
// doubles, the projection byte (0: orthographic), the field of view and the orthographic height;
// none when they are no view (not numbers, the eye on the target, no field of view).
inline constexpr std::uint64_t kCameraFields = 137;
std::optional<RawCamera> camera_of_fields(ByteView fields);

// The bodies of a camera and of an image record read by a cursor outside the archive's walk; the
// camera's view where its fields hold one.
std::optional<RawCamera> read_camera_fields(ArchiveCursor& cursor, std::optional<std::int32_t> schema);
void read_camera_body(ArchiveCursor& cursor);
void read_dib_body(ArchiveCursor& cursor);

}  // namespace quorvel::legacy
