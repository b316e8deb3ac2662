#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <string_view>

#include "quorvel/legacy/parse_legacy.hpp"
#include "quorvel/scene/instanced_scene_builder.hpp"
#include "support/corpus.hpp"

using namespace quorvel;

namespace {

std::string describe(const std::exception& e) {
  std::string text = e.what();
  if (auto* parse = dynamic_cast<const SkpParseError*>(&e); parse && parse->cause) {
    try {
      std::rethrow_exception(parse->cause);
    } catch (const std::exception& inner) {
      text += " <- " + describe(inner);
    }
  }
  return text;
}

// Triangles the scene shows: every placed mesh counted once per placement.
std::size_t placed_triangles(const InstancedScene& scene) {
  std::map<std::string, std::size_t> per_mesh;
  for (const auto& mesh : scene.meshes) {
    for (const auto& p : mesh.primitives) per_mesh[mesh.id] += p.indices.size() / 3;
  }
  std::size_t total = 0;
  std::vector<const InstancedNode*> stack{&scene.root};
  while (!stack.empty()) {
    const InstancedNode* node = stack.back();
    stack.pop_back();
    if (node->mesh_id) total += per_mesh[*node->mesh_id];
    for (const auto& child : node->children) stack.push_back(&child);
  }
  return total;
}

}  // namespace

// Every legacy file of the corpus parses and yields geometry.
TEST(LegacyCorpus, EveryFileParsesWithGeometry) {
  SKIP_WITHOUT_CORPUS();
  auto files = testing_support::corpus_files("legacy-");
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    auto bytes = testing_support::read_file(path);
    auto started = std::chrono::steady_clock::now();
    try {
      RawParsed parsed = parse_legacy(bytes, {});
      double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      std::size_t faces = parsed.root.faces.size();
      std::size_t vertices = parsed.root.vertices.size();
      std::size_t instances = parsed.root.instances.size();
      for (const auto& [id, def] : parsed.definitions) {
        faces += def.geometry.faces.size();
        vertices += def.geometry.vertices.size();
        instances += def.geometry.instances.size();
      }
      std::size_t definitions = parsed.definitions.size();
      std::size_t materials = parsed.materials_by_key.size();
      InstancedScene scene = build_instanced_scene_raw(std::move(parsed), {});
      std::size_t triangles = placed_triangles(scene);
      std::printf("%-36s ok defs=%zu faces=%zu vertices=%zu instances=%zu materials=%zu "
                  "triangles=%zu %.3fs\n",
                  path.filename().c_str(), definitions, faces, vertices, instances, materials,
                  triangles, seconds);
      EXPECT_GT(triangles, 0u);
      EXPECT_GT(faces, 0u);
      EXPECT_GT(vertices, 0u);
    } catch (const std::exception& e) {
      std::printf("%-40s FAILED %s\n", path.filename().c_str(), describe(e).c_str());
      ADD_FAILURE() << describe(e);
    }
  }
}

// Cut and damaged copies of the real files fail with the wrapped error, at an offset inside
// the file when one is known, or still parse.
TEST(LegacyCorpus, DamagedFilesFailCleanly) {
  SKIP_WITHOUT_CORPUS();
  for (const auto& path : testing_support::corpus_files("legacy-")) {
    SCOPED_TRACE(path.filename().string());
    auto bytes = testing_support::read_file(path);
    auto check = [](const std::vector<std::uint8_t>& file) {
      try {
        parse_legacy(file, {});
      } catch (const SkpParseError& e) {
        EXPECT_TRUE(
            std::string_view(e.what()).starts_with("legacy .skp parse failed: "))
            << e.what();
        if (e.offset) {
          EXPECT_LE(*e.offset, file.size()) << e.what();
        }
      }
    };
    constexpr std::size_t kCuts = 24;
    for (std::size_t k = 1; k < kCuts; ++k) {
      std::size_t n = bytes.size() * k / kCuts;
      check(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)));
      auto damaged = bytes;
      for (std::size_t at = n; at < std::min(n + 4, damaged.size()); ++at) damaged[at] ^= 0xA5;
      check(damaged);
    }
  }
}
