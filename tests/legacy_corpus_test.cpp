/*
 * Parses each corpus file whose listing matches "legacy-" and requires the whole set of
 * definitions plus root to hold some faces and vertices. A file that throws is reported with its
 * chain of causes and the loop goes on to the next one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <exception>

#include "legacy/parse_legacy.hpp"
#include "support/corpus.hpp"

using namespace quorvel;

namespace {

// Recurses through nested causes, outermost first, giving text such as "a <- b <- c". It stops at
// an exception that is not a SkpParseError or carries no cause.
std::string describe(const std::exception& e) {
  std::string text = e.what();
  if (auto* parse = dynamic_cast<const SkpParseError*>(&e); parse && parse->cause) {
    // A stored exception can only be inspected by throwing it again; the null check above matters
    // because rethrowing a null pointer is undefined.
    try {
      std::rethrow_exception(parse->cause);
    } catch (const std::exception& inner) {
      text += " <- " + describe(inner);
    }
  }
  return text;
}

}  // namespace

// Every legacy file of the corpus parses and yields geometry.
TEST(LegacyCorpus, EveryFileParsesWithGeometry) {
  SKIP_WITHOUT_CORPUS();
  auto files = testing_support::corpus_files("legacy-");
  // Without this, an empty list would skip the loop and pass.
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
      // Each definition counts once, however often it is placed.
      for (const auto& [id, def] : parsed.definitions) {
        faces += def.geometry.faces.size();
        vertices += def.geometry.vertices.size();
        instances += def.geometry.instances.size();
      }
      std::printf("%-40s ok defs=%zu faces=%zu vertices=%zu instances=%zu materials=%zu "
                  "layers=%zu pages=%zu %.3fs\n",
                  path.filename().c_str(), parsed.definitions.size(), faces, vertices, instances,
                  parsed.materials_by_key.size(), parsed.layer_names.size(), parsed.pages.size(),
                  seconds);
      EXPECT_GT(faces, 0u);
      EXPECT_GT(vertices, 0u);
    } catch (const std::exception& e) {
      std::printf("%-40s FAILED %s\n", path.filename().c_str(), describe(e).c_str());
      ADD_FAILURE() << describe(e);
    }
  }
}
