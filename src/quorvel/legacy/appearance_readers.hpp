#pragma once
// Readers of the records that say how the model looks and what it carries besides geometry:
// attributes, layers, materials, images and cameras.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "quorvel/legacy/archive.hpp"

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

// The bodies of a camera and of an image record read by a cursor outside the archive's walk.
void read_camera_fields(ArchiveCursor& cursor, std::optional<std::int32_t> schema);
void read_camera_body(ArchiveCursor& cursor);
void read_dib_body(ArchiveCursor& cursor);

}  // namespace quorvel::legacy
