/*
 * Checks quaternion functions and a windowed-sinc delay against values worked out by hand or built
 * from simpler calls. The quaternion tests mostly build rotations from an axis and angle, pass
 * them through product, slerp or matrix conversion, and compare components or angles. The delay
 * tests pin the kernel at whole numbers first, then shift a ramp, a single impulse and a constant.
 * No state passes from one test to another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/fractional_delay.hpp"
#include "dsp/quaternion.hpp"

namespace zemb {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compares sign as well as size: q and -q are the same rotation, yet would fail here. The
// tolerance is absolute.
void expectQuaternion(const Quaternion& q, double w, double x, double y, double z, double tol = 1e-12) {
    EXPECT_NEAR(q.w, w, tol);
    EXPECT_NEAR(q.x, x, tol);
    EXPECT_NEAR(q.y, y, tol);
    EXPECT_NEAR(q.z, z, tol);
}

TEST(Quaternion, DegenerateInputsAreNotValid) {
    EXPECT_FALSE(normalizeQuaternion({0, 0, 0, 0}).valid);
    EXPECT_FALSE(normalizeQuaternion({1, kInf, 0, 0}).valid);
    EXPECT_FALSE(normalizeQuaternion({kNaN, 0, 0, 0}).valid);
    EXPECT_FALSE(quaternionToMatrix({0, 0, 0, 0}).valid);
    // The length is 5, so normalizing gives 3/5 = 0.6 and 4/5 = 0.8.
    const auto n = normalizeQuaternion({0, 3, 0, 4});
    ASSERT_TRUE(n.valid);
    expectQuaternion(n.q, 0, 0.6, 0, 0.8);
}

TEST(Quaternion, MatrixOfAScaledIdentityIsTheIdentity) {
    const auto m = quaternionToMatrix({2, 0, 0, 0});
    ASSERT_TRUE(m.valid);
    // Indices 0, 4 and 8 are the diagonal. Exact equality holds only if the scale of 2 is divided
    // out.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m.m[i], (i % 4 == 0) ? 1.0 : 0.0);
}

TEST(Quaternion, MatrixRotatesVectors) {
    // 90 degrees about z takes x to y.
    const auto m = quaternionToMatrix(quaternionFromAxisAngle({0, 0, 1}, M_PI / 2));
    ASSERT_TRUE(m.valid);
    // The matrix is stored row by row, so a column takes every third entry. Weights 1, 0, 0 then
    // pick the image of x.
    const Vector3 col0{m.m[0], m.m[3], m.m[6]}, col1{m.m[1], m.m[4], m.m[7]}, col2{m.m[2], m.m[5], m.m[8]};
    const Vector3 v = weightedVectorSum(col0, col1, col2, 1, 0, 0);
    EXPECT_NEAR(v[0], 0, 1e-12);
    EXPECT_NEAR(v[1], 1, 1e-12);
    EXPECT_NEAR(v[2], 0, 1e-12);
}

TEST(Quaternion, AxisAngleEdgeCases) {
    // A zero axis or a NaN angle falls back to the identity instead of spreading NaN.
    expectQuaternion(quaternionFromAxisAngle({0, 0, 0}, 1.0), 1, 0, 0, 0);
    expectQuaternion(quaternionFromAxisAngle({0, 0, 1}, kNaN), 1, 0, 0, 0);
    // The axis of length 2 is normalized first; otherwise z would come out as 2.
    expectQuaternion(quaternionFromAxisAngle({0, 0, 2}, M_PI), std::cos(M_PI / 2), 0, 0, 1);
}

TEST(Quaternion, ProductConjugateAndAngles) {
    const Quaternion q = quaternionFromAngles(0.3, -0.2, 0.7);
    const Quaternion one = quaternionProduct(q, quaternionConjugate(q));
    expectQuaternion(one, 1, 0, 0, 0);
    // Angles compose as z, then y, then x.
    const Quaternion expected = quaternionProduct(
        quaternionProduct(quaternionFromAxisAngle({0, 0, 1}, 0.3), quaternionFromAxisAngle({0, 1, 0}, -0.2)),
        quaternionFromAxisAngle({1, 0, 0}, 0.7));
    expectQuaternion(q, expected.w, expected.x, expected.y, expected.z);
    // Near zero an angle is sensitive: a cosine off by 1e-16 already moves it by about 1e-8, hence
    // the looser tolerance.
    EXPECT_NEAR(angleBetweenQuaternions(q, {-q.w, -q.x, -q.y, -q.z}), 0.0, 1e-6);
    EXPECT_NEAR(angleBetweenQuaternions({1, 0, 0, 0}, quaternionFromAxisAngle({1, 0, 0}, 0.5)), 0.5, 1e-9);
    EXPECT_EQ(angleBetweenQuaternions({0, 0, 0, 0}, q), 0.0);
}

TEST(Quaternion, SlerpFollowsTheShorterArc) {
    const Quaternion end = quaternionFromAxisAngle({0, 0, 1}, M_PI / 2);
    const Quaternion half = quaternionSlerp({1, 0, 0, 0}, end, 0.5);
    const Quaternion expected = quaternionFromAxisAngle({0, 0, 1}, M_PI / 4);
    expectQuaternion(half, expected.w, expected.x, expected.y, expected.z);
    // A fraction of 1.5 is clamped to the end point, not extrapolated to 135 degrees.
    const Quaternion beyond = quaternionSlerp({1, 0, 0, 0}, end, 1.5);
    expectQuaternion(beyond, end.w, end.x, end.y, end.z);
    // The negated end point is the same orientation: still a 45-degree step.
    const Quaternion flipped = quaternionSlerp({1, 0, 0, 0}, {-end.w, -end.x, -end.y, -end.z}, 0.5);
    expectQuaternion(flipped, expected.w, expected.x, expected.y, expected.z);
}

TEST(FractionalDelay, KernelValues) {
    EXPECT_FLOAT_EQ(blackmanSinc(0.0f), 1.0f);
    // The zeros at whole distances let a whole shift copy samples without mixing in neighbours.
    for (float x : {1.0f, 2.0f, 3.0f, -1.0f, -2.0f, -3.0f}) EXPECT_NEAR(blackmanSinc(x), 0.0f, 1e-6f) << x;
    EXPECT_EQ(blackmanSinc(4.0f), 0.0f);
    EXPECT_EQ(blackmanSinc(-4.0f), 0.0f);
    EXPECT_NEAR(fractionalDelayPeakFactor(), 1.476, 0.001);
}

TEST(FractionalDelay, WholeShiftsMoveSamples) {
    const std::vector<float> in{1, 2, 3, 4, 5};
    std::vector<float> out(5);
    fractionalDelay(in.data(), 5, 0.0f, out.data());
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(out[i], in[i]);
    // A positive shift reads ahead: out[i] takes in[i + 1], and the read past the end counts as
    // zero.
    fractionalDelay(in.data(), 5, 1.0f, out.data());
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], in[i + 1], 1e-6);
    EXPECT_NEAR(out[4], 0.0f, 1e-6);
}

TEST(FractionalDelay, HalfSampleShiftIsSymmetric) {
    std::vector<float> in(24, 0.0f), out(24);
    // The impulse at 10 lands at 10 - 2.5 = 7.5; a kernel reaching 4 each way covers 3.5 to 11.5.
    in[10] = 1.0f;
    fractionalDelay(in.data(), 24, 2.5f, out.data());
    // Centred between 7 and 8: out[7 - k] == out[8 + k], nothing outside 4..11.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[7 - k], out[8 + k], 1e-6) << k;
    for (int i = 0; i < 24; ++i) {
        if (i < 4 || i > 11) {
            EXPECT_EQ(out[i], 0.0f) << i;
        }
    }
    EXPECT_GT(out[7], 0.5f);
}

TEST(FractionalDelay, ConstantStaysConstantAwayFromTheEdges) {
    std::vector<float> in(40, 0.75f), out(40);
    fractionalDelay(in.data(), 40, -0.25f, out.data());
    // Output 4 reads samples 0 to 7, the first full kernel span. Nearer the start, taps fall
    // outside the input and the sum drifts from 0.75.
    for (int i = 4; i < 36; ++i) EXPECT_NEAR(out[i], 0.75f, 1e-6) << i;
    EXPECT_GT(std::fabs(out[0] - 0.75f), 1e-4);
    EXPECT_GT(std::fabs(out[39] - 0.75f), 1e-4);
}

TEST(FractionalDelay, EmptyAndNonFiniteShifts) {
    float sentinel = 9.0f;
    // With a length of zero nothing may be written, even though the pointer is valid.
    fractionalDelay(&sentinel, 0, 0.5f, &sentinel);
    EXPECT_EQ(sentinel, 9.0f);
    const std::vector<float> in(8, 1.0f);
    std::vector<float> out(8, 5.0f);
    // The output starts at 5, so zeros prove that it was overwritten rather than skipped.
    fractionalDelay(in.data(), 8, std::numeric_limits<float>::quiet_NaN(), out.data());
    for (float v : out) EXPECT_EQ(v, 0.0f);
    // A shift this large exceeds any integer index type, so it must end in silence before it is
    // turned into an index.
    fractionalDelay(in.data(), 8, 1e30f, out.data());
    for (float v : out) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace zemb
