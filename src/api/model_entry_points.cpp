/*
 * Chains the parse to the model or scene builder, dropping the input in between to lower peak
 * memory.
 */
#include <utility>

#include "quorvel/api/entry_points.hpp"
#include "quorvel/model/build_model.hpp"
#include "quorvel/api/full_parse.hpp"
#include "quorvel/scene/scene_builder.hpp"

namespace quorvel {
namespace {

// The input bytes are not needed once parsed; release them before the builder runs.
RawParsed parse_and_release(std::vector<std::uint8_t>& bytes, const ParseOptions& options) {
  RawParsed raw = full_parse(bytes, options);
  // Swapping with an empty temporary gives up the capacity too, which clear() would keep.
  std::vector<std::uint8_t>().swap(bytes);
  return raw;
}

}  // namespace

SkpModel parse_skp(std::vector<std::uint8_t> bytes, const ParseOptions& options) {
  return build_model(parse_and_release(bytes, options), options);
}

Scene build_scene(std::vector<std::uint8_t> bytes, const ParseOptions& options) {
  return build_scene_raw(parse_and_release(bytes, options), options);
}

// The by-value parameter receives a copy, so the release leaves this object's bytes intact for
// another call.
SkpModel SkpFile::parse(const ParseOptions& options) const { return parse_skp(bytes, options); }

Scene SkpFile::build_scene(const ParseOptions& options) const {
  return quorvel::build_scene(bytes, options);
}

}  // namespace quorvel
