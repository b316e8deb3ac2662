#pragma once
// The file's 13-value placement transform: 3x3 linear part in row order (0..8), translation
// (9..11) in inches, and a trailing scale factor (12).
#include <array>
#include <span>
#include <vector>

#include "quorvel/base/values.hpp"

namespace quorvel {

// A 4x4 matrix in column order, as scene nodes carry it.
using Matrix4 = std::array<double, 16>;

// Column-order 4x4 identity: the Fragments writer's starting world matrix.
inline constexpr Matrix4 kIdentityMatrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Column-order 4x4 identity: the scene root's transform and the scene walk's start.
inline constexpr Matrix4 kIdentityGltf{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// a·b of column-order matrices: applies b first.
Matrix4 multiply_matrix4(const Matrix4& a, const Matrix4& b);

// Inches with Z up to metres with Y up: (x, y, z) -> (0.0254 x, 0.0254 z, -0.0254 y).
Point3 metres_y_up(const Point3& inches_z_up);

// The same change of axes without the scale, for directions.
Point3 axes_y_up(const Point3& z_up);

// A file transform as a column-order 4x4 in metres with Y up: the change of axes on both sides of
// the linear part, the translation through metres_y_up. A missing linear part counts as the
// identity, missing translation values as 0; the scale factor is not used.
Matrix4 metres_y_up_matrix(std::span<const double> file_transform);

// Applies b first, then a; an empty operand leaves the other unchanged.
std::vector<double> multiply_matrices(std::span<const double> a, std::span<const double> b);

// L·p + t; the point is returned unchanged when the transform has fewer than 12 values.
Point3 transform_point(std::span<const double> m, const Point3& p);

// Cofactor image of n (signed so mirrors keep facing out), or L·n when L is singular; not normalised.
Point3 transform_normal(std::span<const double> m, const Point3& n);

// Determinant of the linear part; 1 when the transform has fewer than 9 values.
double transform_determinant(std::span<const double> m);

}  // namespace quorvel
