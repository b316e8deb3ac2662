#pragma once
// Umbrella header for library users: the entry points and the results they return.
#include "quorvel/api/entry_points.hpp"
#include "quorvel/api/parse_results.hpp"
#include "quorvel/base/parse_options.hpp"
#include "quorvel/export/fragments_file.hpp"
#include "quorvel/export/json.hpp"
#include "quorvel/export/model_json.hpp"
#include "quorvel/model/skp_model.hpp"
#include "quorvel/scene/instanced_scene.hpp"
#include "quorvel/scene/scene.hpp"
