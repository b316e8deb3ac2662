/*
 * Checks the transform helpers in two layouts: placements of up to 13 values with a row-order
 * linear part, and 16-value column-order matrices. Most expectations apply a product to a point
 * and compare it with applying the factors one after the other, which pins down the order of
 * operands. The local helper through plays the part for 16-value matrices that transform_point
 * plays for placements. Short or singular transforms and degenerate faces have their fallback
 * results checked as well.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "quorvel/geometry/face_normal.hpp"
#include "quorvel/geometry/transforms.hpp"

using namespace quorvel;

namespace {

// Nine linear values in row order, then the translation, then a scale: the first row (0, -1, 0)
// gives x' = -y + 10.
const std::vector<double> kRotZ90{0, -1, 0, 1, 0, 0, 0, 0, 1, 10, 20, 30, 1};  // x -> y

void expect_point(const Point3& got, const Point3& want) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << i;
}

// The translation is at 12 to 14. The bottom row is not read and nothing is divided by w, so this
// suits affine matrices only.
Point3 through(const Matrix4& m, const Point3& p) {
  Point3 out;
  for (int r = 0; r < 3; ++r) out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
  return out;
}

}  // namespace

TEST(MultiplyMatrices, EmptyOperandsAndDefaults) {
  EXPECT_EQ(multiply_matrices({}, kRotZ90), kRotZ90);
  EXPECT_EQ(multiply_matrices(kRotZ90, {}), kRotZ90);
  EXPECT_TRUE(multiply_matrices({}, {}).empty());

  std::vector<double> a{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2};
  std::vector<double> b{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 3};
  // The scales at index 12 multiply: 2 * 3 = 6, and 2 * 1 = 2 once b has none.
  EXPECT_EQ(multiply_matrices(a, b)[12], 6.0);
  b.resize(12);  // missing scale reads as 1
  EXPECT_EQ(multiply_matrices(a, b)[12], 2.0);
  // Nine values: no translation.
  const std::vector<double> linear{2, 0, 0, 0, 2, 0, 0, 0, 2};
  const auto c = multiply_matrices(kRotZ90, linear);
  ASSERT_EQ(c.size(), 13u);
  // The absent translation counts as zero, so the first operand's comes through unchanged, and the
  // result is filled out to 13 values.
  EXPECT_EQ((std::vector<double>(c.begin() + 9, c.end())), (std::vector<double>{10, 20, 30, 1}));
}

TEST(MultiplyMatrices, AppliesSecondOperandFirst) {
  const std::vector<double> shift{1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 0, 0, 1};
  const Point3 p{1, 2, 3};
  // The shift gives (6, 2, 3) and the turn then (8, 26, 33). The other order would give (13, 21,
  // 33), so swapped operands cannot pass.
  expect_point(transform_point(multiply_matrices(kRotZ90, shift), p),
               transform_point(kRotZ90, transform_point(shift, p)));
  expect_point(transform_point(kRotZ90, p), {-2 + 10, 1 + 20, 3 + 30});
}

TEST(MultiplyMatrix4, AppliesSecondOperandFirst) {
  const Matrix4 turn{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // x -> y
  const Matrix4 shift{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  const Point3 p{1, 2, 3};
  expect_point(through(multiply_matrix4(shift, turn), p), through(shift, through(turn, p)));
  expect_point(through(multiply_matrix4(turn, shift), p), through(turn, through(shift, p)));
  // Fixed numbers, independent of how the products compare: (1, 2, 3) turns to (-2, 1, 3) and
  // shifts to (3, 7, 10).
  expect_point(through(multiply_matrix4(shift, turn), p), {-2 + 5, 1 + 6, 3 + 7});
}

// The metre matrix of a placement must move converted points where the placement moves points,
// and compose the way the placements compose.
TEST(MetresYUp, MatrixAgreesWithThePlacement) {
  // The last placement has no scale. As the pairs below wrap round, it is used as the first and as
  // the second operand.
  const std::vector<std::vector<double>> placements = {
      kRotZ90,
      {1, 0, 0, 0, 0, -1, 0, 1, 0, -4, 0, 9, 1},  // quarter turn about x
      {2, 0, 0, 0, 3, 0, 0, 0, 4, 1, 2, 3, 1},     // unequal scales
      {1, 0, 0, 0, -1, 0, 0, 0, 1, 0, 0, 0, 1},    // mirror in y
      {0.6, 0.8, 0, -0.8, 0.6, 0, 0, 0, 1, 1.5, -2.5, 0.5},
  };
  const Point3 p{1, 2, 3};
  for (std::size_t i = 0; i < placements.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<double>& m = placements[i];
    // Converting and then applying the metre matrix must equal applying the placement and then
    // converting; the composition check below follows from this rule.
    expect_point(through(metres_y_up_matrix(m), metres_y_up(p)),
                 metres_y_up(transform_point(m, p)));
    const std::vector<double>& next = placements[(i + 1) % placements.size()];
    const Matrix4 composed = metres_y_up_matrix(multiply_matrices(m, next));
    const Matrix4 product = multiply_matrix4(metres_y_up_matrix(m), metres_y_up_matrix(next));
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(composed[k], product[k], 1e-12) << k;
  }
}

TEST(TransformPoint, ShortTransformsLeaveThePoint) {
  std::vector<double> m = kRotZ90;
  // Eleven values hold the linear part but not the whole translation, and the point then stays as
  // it is instead of being partly transformed.
  m.resize(11);
  expect_point(transform_point(m, {1, 2, 3}), {1, 2, 3});
}

TEST(TransformNormal, Cases) {
  struct Case {
    const char* name;
    std::vector<double> m;
    Point3 n;
    Point3 want;
    double det;
  };
  // In "scale" the cofactors of diag(2, 1, 1) are diag(1, 2, 2), so (1, 1, 0) becomes (1, 2, 0),
  // perpendicular to the scaled tangent (2, -1, 0). Results are not normalised. In "mirror scaled"
  // the cofactors give (0, -2, 0), and the negative determinant turns that into (0, 2, 0).
  const Case cases[] = {
      {"short transform", {2, 0, 0, 0, 2}, {0, 0, 1}, {0, 0, 1}, 1.0},
      {"rotation", kRotZ90, {1, 0, 0}, {0, 1, 0}, 1.0},
      // Non-uniform scale: the inverse-transpose keeps normals perpendicular (times det).
      {"scale", {2, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 1, 0}, {1, 2, 0}, 2.0},
      // A mirror flips the cofactor product so the normal keeps pointing outwards.
      {"mirror x", {-1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0}, {-1, 0, 0}, -1.0},
      {"mirror scaled", {-2, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 0}, {0, 2, 0}, -2.0},
      // Singular: the plain linear part.
      {"flattened z", {1, 0, 0, 0, 1, 0, 0, 0, 0}, {0, 1, 1}, {0, 1, 0}, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_point(transform_normal(c.m, c.n), c.want);
    EXPECT_DOUBLE_EQ(transform_determinant(c.m), c.det);
  }
}

TEST(ComputeFaceNormal, Cases) {
  // No normal comes from fewer than three points, from collinear ones or from a NaN coordinate.
  EXPECT_FALSE(compute_face_normal({{0, 0, 0}, {1, 0, 0}}));
  EXPECT_FALSE(compute_face_normal({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}));
  EXPECT_FALSE(compute_face_normal({{0, 0, 0}, {NAN, 0, 0}, {0, 1, 0}}));
  auto up = compute_face_normal({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  ASSERT_TRUE(up);
  expect_point(*up, {0, 0, 1});
  // Clockwise seen from +z, so the normal points down; the common height of 5 has no effect.
  auto down = compute_face_normal({{0, 1, 5}, {1, 1, 5}, {1, 0, 5}, {0, 0, 5}});
  ASSERT_TRUE(down);
  expect_point(*down, {0, 0, -1});
}

TEST(Identities, AreColumnOrderIdentity) {
  for (int i = 0; i < 16; ++i) {
    // i % 5 == 0 picks the diagonal: 0, 5, 10 and 15.
    EXPECT_EQ(kIdentityMatrix[i], i % 5 == 0 ? 1.0 : 0.0);
    EXPECT_EQ(kIdentityGltf[i], kIdentityMatrix[i]);
  }
}
