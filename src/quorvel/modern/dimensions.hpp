#pragma once
// Linear dimensions of model.dat with their ends resolved to coordinates.
#include <map>
#include <string>
#include <vector>

#include "quorvel/raw/raw_parsed.hpp"
#include "quorvel/modern/tlv.hpp"

namespace quorvel {

using VertexPositions = std::map<std::string, Point3>;
using InstanceTransforms = std::map<std::string, std::vector<double>>;

// Records the stored position of every vertex in node's subtree by identifier text.
void scan_vertex_positions(const TlvNode& node, VertexPositions& positions);
// Records every instance's placement composed with its containers' by identifier text.
void scan_instance_transforms(const TlvNode& node, InstanceTransforms& transforms);
// Offsets of the records anywhere in the model.dat bytes that describe both ends of a dimension.
std::vector<std::uint64_t> find_dimension_records(ByteView bytes);
// Every dimension record found anywhere in the model.dat bytes whose two ends resolve.
std::vector<RawDimension> parse_dimensions(ByteView bytes, const VertexPositions& positions,
                                           const InstanceTransforms& transforms);
// The same for the records find_dimension_records returned.
std::vector<RawDimension> parse_dimensions(ByteView bytes,
                                           const std::vector<std::uint64_t>& records,
                                           const VertexPositions& positions,
                                           const InstanceTransforms& transforms);

}  // namespace quorvel
