#pragma once
// The model's own dictionaries, name and description, which the archive writes before the
// section that the walk reads.
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel/base/byte_view.hpp"
#include "quorvel/raw/raw_parsed.hpp"
#include "quorvel/legacy/archive.hpp"
#include "quorvel/raw/attributes.hpp"

namespace quorvel::legacy {

// Where the model's preamble ends: its attribute container and entity flags come just before a
// block of eight bytes (nine from the writers with an entity flag byte), then the current layer
// and one more object, then the material count. section is where the walk starts: the material
// count's end, or the current layer itself when it is written in full there. Nothing when the
// bytes before the section do not have that shape.
std::optional<std::uint64_t> model_preamble_end(ByteView bytes, std::int32_t version,
                                                std::uint64_t section, bool leading_layer,
                                                std::uint32_t material_count);

// The view the model was saved in: the archive's first camera, the one that declares the class
// CCamera, which the model writes before any definition's preview. Its fields as a camera record
// holds them (eye, target and up, two doubles, the projection byte, field of view, orthographic
// height); none without such a record or with fields that are no view.
std::optional<RawCamera> read_model_camera(ByteView bytes);

// The dictionaries of the attribute container of the preamble that ends at preamble_end.
// Containers are read forward only, so each place a container can start is tried, nearest
// first, and the one whose read ends exactly there is the model's. Empty when none is found
// (the model has none); warnings gets a line when the search ran out of budget.
AttributeDictionaries read_model_dictionaries(ByteView bytes, std::int32_t version,
                                              const VersionMap& schemas,
                                              std::uint64_t preamble_end,
                                              std::vector<std::string>& warnings);

// The dictionaries of the archive's first attribute container when its class record lies
// before limit: writers open the archive with the one holding "ModelProperties".
AttributeDictionaries read_first_container(ByteView bytes, std::int32_t version,
                                           const VersionMap& schemas, std::uint64_t limit);

}  // namespace quorvel::legacy
