#pragma once
// Triangulation of a projected face: outer boundary first, then holes.
#include <vector>

#include "quorvel/geometry/crossing_loops.hpp"
#include "quorvel/geometry/polygon_2d.hpp"

namespace quorvel {

// Bridges the holes into the outer boundary and clips the result; when two holes overlap it
// clips the outer boundary alone and drops the triangles whose centroids fall into a hole (holes
// that only share vertices touch, they do not overlap). A face whose loops pass some vertex
// twice, one loop or several, is first split into parts that each keep to one region.
// Given `crossings`, edges that cross between vertices are cut there first and the face taken
// by the even-odd rule; the crossing points are appended to it and triangles may name them.
std::vector<Triangle> earcut_2d(std::vector<Polygon2d> polygons,
                                std::vector<Crossing>* crossings = nullptr);

// The single polygon the clipper receives when no holes overlap: each hole spliced into the
// outer boundary at its rightmost vertex, through the nearest outer vertex not left of it that
// the bridge reaches crossing no loop (or the vertex a ray to its right sees first, when no near
// one does), or, when it shares a vertex with the boundary built so far, at that vertex.
Polygon2d bridge_holes(std::vector<Polygon2d> polygons);

}  // namespace quorvel
