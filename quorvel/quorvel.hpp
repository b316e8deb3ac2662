#pragma once
// Umbrella header for library users.
#include "core/entry_points.hpp"
#include "core/parse_options.hpp"
#include "core/raw_parsed.hpp"
#include "fragments/export.hpp"
#include "model/json.hpp"
#include "model/model_json.hpp"
#include "model/skp_model.hpp"
#include "modern/full_parse.hpp"
#include "scene/instanced_scene.hpp"
#include "scene/instanced_scene_builder.hpp"
#include "scene/scene.hpp"
#include "scene/scene_builder.hpp"
