/*
 * Composes placements in the 13-value row-order form and converts them to column-order 4x4
 * matrices. The two layouts index differently, so multiply_matrices and multiply_matrix4 are not
 * interchangeable. Inputs may be short: each function checks the length it needs and falls back to
 * a default instead of reading past the end.
 */
#include "quorvel/geometry/transforms.hpp"

#include <cstddef>

namespace quorvel {

namespace {

// Missing entries read as 0, except the scale factor, which reads as 1.
double at_or_default(std::span<const double> m, std::size_t i) {
  if (i < m.size()) return m[i];
  return i == 12 ? 1.0 : 0.0;
}

double value_or_zero(std::span<const double> m, std::size_t i) {
  return i < m.size() ? m[i] : 0.0;
}

}  // namespace

Point3 metres_y_up(const Point3& p) { return {0.0254 * p[0], 0.0254 * p[2], -0.0254 * p[1]}; }

Point3 axes_y_up(const Point3& v) { return {v[0], v[2], -v[1]}; }

Matrix4 metres_y_up_matrix(std::span<const double> m) {
  Matrix4 out{};
  if (m.size() >= 9) {
    // Each group of four is a column. The new Z axis is the old -Y, so the third column is the
    // negated second column of the linear part with its own axes swapped: (-m[1], -m[7], m[4]).
    out = {m[0], m[6], -m[3], 0, m[2], m[8], -m[5], 0, -m[1], -m[7], m[4], 0, 0, 0, 0, 0};
  } else {
    out = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  }
  // A translation of (100, 200, 10) inches becomes (2.54, 0.254, -5.08) metres.
  const Point3 t = metres_y_up({value_or_zero(m, 9), value_or_zero(m, 10), value_or_zero(m, 11)});
  out[12] = t[0];
  out[13] = t[1];
  out[14] = t[2];
  out[15] = 1.0;
  return out;
}

std::vector<double> multiply_matrices(std::span<const double> a, std::span<const double> b) {
  if (a.empty()) return {b.begin(), b.end()};
  // The copy keeps its operand's length, so the result has 13 values for certain only when neither
  // operand is empty.
  if (b.empty()) return {a.begin(), a.end()};
  auto A = [&](std::size_t i) { return at_or_default(a, i); };
  auto B = [&](std::size_t i) { return at_or_default(b, i); };
  std::vector<double> out(13, 0.0);
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 3; ++c) {
      out[3 * r + c] = A(3 * r) * B(c) + A(3 * r + 1) * B(3 + c) + A(3 * r + 2) * B(6 + c);
    }
    // The translation of b passes through a's linear part before a's own is added; neither scale
    // factor touches it, as they are only multiplied together below.
    out[9 + r] = A(3 * r) * B(9) + A(3 * r + 1) * B(10) + A(3 * r + 2) * B(11) + A(9 + r);
  }
  out[12] = A(12) * B(12);
  return out;
}

Matrix4 multiply_matrix4(const Matrix4& a, const Matrix4& b) {
  Matrix4 out{};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += a[k * 4 + r] * b[c * 4 + k];
      out[c * 4 + r] = s;
    }
  }
  return out;
}

Point3 transform_point(std::span<const double> m, const Point3& p) {
  if (m.size() < 12) return p;
  return {m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[9],
          m[3] * p[0] + m[4] * p[1] + m[5] * p[2] + m[10],
          m[6] * p[0] + m[7] * p[1] + m[8] * p[2] + m[11]};
}

double transform_determinant(std::span<const double> m) {
  if (m.size() < 9) return 1.0;
  return m[0] * (m[4] * m[8] - m[7] * m[5]) - m[1] * (m[3] * m[8] - m[6] * m[5]) +
         m[2] * (m[3] * m[7] - m[6] * m[4]);
}

Point3 transform_normal(std::span<const double> m, const Point3& n) {
  if (m.size() < 9) return n;
  const double d = transform_determinant(m);
  if (d == 0.0) {
    // Cofactors all vanish once the rank drops to one or less, so a flattening transform maps the
    // normal directly; even this can give zero.
    return {m[0] * n[0] + m[1] * n[1] + m[2] * n[2], m[3] * n[0] + m[4] * n[1] + m[5] * n[2],
            m[6] * n[0] + m[7] * n[1] + m[8] * n[2]};
  }
  // Cofactor matrix = det · inverse-transpose; the sign keeps mirrored normals pointing outwards.
  const double s = d < 0.0 ? -1.0 : 1.0;
  // Under a stretch diag(2, 1, 1) the normal (1, 1, 0) becomes (1, 2, 0), still perpendicular to
  // the tangent (1, -1, 0), which becomes (2, -1, 0).
  const double c00 = m[4] * m[8] - m[5] * m[7], c01 = m[5] * m[6] - m[3] * m[8],
               c02 = m[3] * m[7] - m[4] * m[6];
  const double c10 = m[2] * m[7] - m[1] * m[8], c11 = m[0] * m[8] - m[2] * m[6],
               c12 = m[1] * m[6] - m[0] * m[7];
  const double c20 = m[1] * m[5] - m[2] * m[4], c21 = m[2] * m[3] - m[0] * m[5],
               c22 = m[0] * m[4] - m[1] * m[3];
  return {s * (c00 * n[0] + c01 * n[1] + c02 * n[2]), s * (c10 * n[0] + c11 * n[1] + c12 * n[2]),
          s * (c20 * n[0] + c21 * n[1] + c22 * n[2])};
}

}  // namespace quorvel
