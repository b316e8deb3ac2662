#pragma once
// What the file-level targets do with one file: the converter's path (instanced scene, then the
// Fragments document) and the library's model path (model, primitive scene, JSON), from one parse.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <vector>

#include "quorvel/export/fragments_generated.h"
#include "quorvel/api/entry_points.hpp"
#include "quorvel/api/parse_results.hpp"
#include "quorvel/export/fragments_writer.hpp"
#include "quorvel/export/json.hpp"
#include "quorvel/export/model_json.hpp"
#include "quorvel/model/skp_model.hpp"
#include "quorvel/scene/instance_rules.hpp"
#include "quorvel/scene/instanced_scene.hpp"
#include "quorvel/scene/scene.hpp"

namespace fuzzing {

// Reports a fault the sanitizers cannot see; the fuzzer saves the input.
[[noreturn]] inline void finding(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

inline quorvel::ParseOptions parse_options() {
  quorvel::ParseOptions options;
  // Servers lower the budget this way; it keeps the fuzzer on parsing rather than on buffers
  // the size of the machine.
  options.max_inflated_bytes = 256ULL << 20;
  return options;
}

// Refusing a bad file with an exception is the library's contract; running out of memory is not
// (with the inflate budget set, no input should need gigabytes).
template <typename Step>
void refusal_allowed(Step&& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    finding("std::bad_alloc: the input asked for more memory than the machine has");
  } catch (const std::exception&) {
  }
}

inline void check_indices(const quorvel::InstancedScene& scene) {
  for (const auto& mesh : scene.meshes) {
    for (const auto& primitive : mesh.primitives) {
      const std::size_t points = primitive.positions.size() / 3;
      if (primitive.indices.size() % 3 != 0) finding("a primitive with a partial triangle");
      for (std::uint32_t index : primitive.indices) {
        if (index >= points) finding("a triangle index past the primitive's points");
      }
    }
  }
}

inline void check_document(const std::vector<std::uint8_t>& document) {
  // The verifier's defaults are too tight for valid documents: the spatial tree nests as deep as
  // the placements (up to kMaxSceneDepth, far beyond 64 tables), and a large model may hold more
  // than a million tables.
  flatbuffers::Verifier verifier(document.data(), document.size(),
                                 static_cast<flatbuffers::uoffset_t>(4 * quorvel::kMaxSceneDepth),
                                 1u << 30);
  if (!quorvel::fragments_fb::VerifyModelBuffer(verifier)) {
    finding("the Fragments document does not verify against its schema");
  }
}

inline void run_pipeline(const std::vector<std::uint8_t>& bytes) {
  // One parse builds what the command uses and what the library's model path does.
  refusal_allowed([&] {
    quorvel::Results results =
        quorvel::parse_results(bytes, {.model = true, .scene = true, .instanced_scene = true}, parse_options());
    check_indices(*results.instanced_scene);
    check_document(quorvel::to_fragments(*results.instanced_scene, true));
    quorvel::to_json_string(quorvel::to_json(*results.model, &*results.scene), 0);
  });
}

}  // namespace fuzzing
