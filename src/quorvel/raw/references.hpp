#pragma once
// What the references of a finished model name, decided once, where a reader hands its model
// over: geometry that cannot be built from what the file holds (an edge or vertex a face or edge
// names and the file never gives, an edge without an end, a placement of a definition never
// given) refuses the file; a material or layer that is not there falls back to the default, with
// one warning for each kind.
#include <optional>
#include <string>

#include "quorvel/base/parse_options.hpp"
#include "quorvel/raw/geometry_store.hpp"
#include "quorvel/raw/raw_parsed.hpp"

namespace quorvel {

// The first vertex or edge reference of the store that names nothing, as a sentence naming the
// face or edge that holds it; empty when every face and edge can be built.
std::optional<std::string> missing_geometry(const GeometryStore& store);

// Throws SkpParseError (at the given stage, with the definition) for geometry that cannot be
// built; warns through on_log for materials and layers that are not there.
void check_references(const RawParsed& parsed, ParseStage stage, const ParseOptions& options);

}  // namespace quorvel
