#pragma once
// Builds the high-level model from the readers' parse result.
#include <cstdint>

#include "quorvel/base/parse_options.hpp"
#include "quorvel/model/skp_model.hpp"
#include "quorvel/raw/raw_parsed.hpp"

namespace quorvel {

// Takes the parse result apart into a model; unresolvable layer ids are logged as warnings.
SkpModel build_model(RawParsed&& raw, const ParseOptions& options);

// One definition of the model from its raw form.
Definition definition(std::int64_t id, RawDefinition&& raw);

}  // namespace quorvel
