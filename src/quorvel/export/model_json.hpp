#pragma once
// Descriptive JSON dump of a model, optionally with its primitive scene.
#include <filesystem>

#include "quorvel/export/json.hpp"
#include "quorvel/model/skp_model.hpp"
#include "quorvel/scene/scene.hpp"

namespace quorvel {

// The whole document; scene may be null.
JsonValue to_json(const SkpModel& model, const Scene* scene = nullptr);

// Writes to_json as text (indent as in to_json_string); throws runtime_error when the file
// cannot be opened or written.
void export_json(const SkpModel& model, const std::filesystem::path& file,
                 const Scene* scene = nullptr, int indent = 2);

}  // namespace quorvel
