#pragma once
// A Fragments document read back as a viewer sees it: what is drawn in world space, the items,
// their relations and the spatial tree.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// The bytes of a document, inflated when they are one zlib stream.
std::vector<std::uint8_t> document_bytes(const std::vector<std::uint8_t>& file);

// One drawn side of a triangle: its three corners in world space, wound as it faces the viewer
// who sees it, and its colour.
struct WorldTriangle {
  std::array<double, 9> corners{};
  std::array<std::uint8_t, 4> colour{};
  auto operator<=>(const WorldTriangle&) const = default;
};

// Every side of a triangle the document draws, sorted: two documents draw the same when these
// are equal, however their items, samples and materials are laid out.
std::vector<WorldTriangle> world_triangles(const std::vector<std::uint8_t>& document);

struct ReadItem {
  std::uint32_t local_id = 0;
  std::string category;
  std::string guid;  // empty when it has none
  std::map<std::string, std::string> attributes;            // name to value text
  std::map<std::string, std::vector<std::uint32_t>> relations;  // name to local ids
};

struct ReadTreeNode {
  std::string category;  // of a category node
  std::int64_t local_id = -1;  // of an item node
  std::vector<ReadTreeNode> children;
};

struct ReadDocument {
  std::vector<ReadItem> items;  // in item order
  std::map<std::uint32_t, std::size_t> index;  // local id to position in items
  std::vector<std::uint32_t> with_geometry;    // local ids as mesh_items lists them
  ReadTreeNode tree;
  std::string metadata;
};

ReadDocument read_document(const std::vector<std::uint8_t>& document);

}  // namespace testing_support
