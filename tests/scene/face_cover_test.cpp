/*
 * Parses each corpus file and checks, face by face, that the triangles made for a face cover its
 * outline. The outline, the triangles and any crossing points are handed to check_cover, whose
 * report decides whether the face fails. Failures are added without stopping, so one run lists the
 * bad faces of the whole corpus along with counts per file and in total.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "quorvel/api/full_parse.hpp"
#include "quorvel/geometry/triangulate_face.hpp"
#include "support/corpus.hpp"
#include "support/face_cover.hpp"

using namespace quorvel;
using namespace testing_support;

TEST(FaceCoverCorpus, EveryFaceIsCoveredExactly) {
  SKIP_WITHOUT_CORPUS();
  std::size_t checked = 0, failing = 0;
  std::vector<std::filesystem::path> files = corpus_files("");
  for (const char* folder : {"skp-hard", "skp-hard-2"}) {
    const auto more = corpus_folder_files(folder);
    files.insert(files.end(), more.begin(), more.end());
  }
  for (const auto& path : files) {
    const std::string file = path.parent_path().filename().string() + "/" + path.filename().string();
    RawParsed parsed;
    try {
      parsed = full_parse(read_file(path), {});
    } catch (const std::exception& e) {
      // A file that cannot be parsed fails the test, but the remaining files are still checked.
      ADD_FAILURE() << file << ": " << e.what();
      continue;
    }
    // These pointers lead into parsed, which must stay alive and unchanged while the loop below
    // runs.
    std::vector<std::pair<std::string, const GeometryStore*>> stores{{"root", &parsed.root}};
    for (const auto& [id, d] : parsed.definitions) {
      stores.emplace_back("definition " + std::to_string(id), &d.geometry);
    }
    std::size_t file_checked = 0, file_failing = 0;
    for (const auto& [store, g] : stores) {
      for (std::uint32_t f = 0; f < g->faces.size(); ++f) {
        const std::int64_t face_id = g->face_ids[f];
        const Point3& normal = g->faces[f].normal;
        const auto loops = loop_indices(*g, f);
        const auto flat = project_loops(g->positions, loops, normal);
        if (flat.empty()) continue;  // no loops, or a vertex the store lacks: no triangles
        ++file_checked;
        std::vector<Point3> crossings;
        const auto triangles = triangulate_face_3d(g->positions, loops, normal, &crossings);
        // Crossings are points the triangulation reports beyond the stored vertices; they are
        // projected with the same normal as the loops so that both lie in one plane's coordinates.
        const CoverReport report =
            check_cover(flat, triangles, project_crossings(g->positions, crossings, normal));
        if (report.ok()) continue;
        ++file_failing;
        std::size_t n = 0;
        for (const auto& l : loops) n += l.size();
        ADD_FAILURE() << file << " " << store << " face " << face_id << " (" << loops.size()
                      << " loops, " << n << " vertices): " << report.summary();
      }
    }
    std::cout << file << ": " << file_checked << " faces, " << file_failing << " failing\n";
    checked += file_checked, failing += file_failing;
  }
  std::cout << checked << " faces checked, " << failing << " failing\n";
}
