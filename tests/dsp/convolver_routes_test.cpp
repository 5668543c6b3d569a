#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "convolver_test_support.hpp"
#include "dsp/partitioned_convolver.hpp"

namespace zemb {
namespace {

using testing::decayingResponse;
using testing::noiseSignal;

std::vector<float> smooth(const std::vector<float>& x, double s) {
    std::vector<float> y(x.size());
    float v = 0.0f;
    for (std::size_t i = 0; i < x.size(); ++i) {
        v = static_cast<float>((1.0 - s) * v + s * x[i]);
        y[i] = v;
    }
    return y;
}

// Direct convolution with latency `delay`, in double.
std::vector<double> convolve(const std::vector<float>& x, const std::vector<float>& h, std::size_t frames,
                             std::size_t delay) {
    std::vector<double> y(frames, 0.0);
    for (std::size_t t = delay; t < frames; ++t)
        for (std::size_t i = 0; i < h.size() && i <= t - delay; ++i)
            if (t - delay - i < x.size()) y[t] += double(h[i]) * x[t - delay - i];
    return y;
}

std::vector<float> run(PartitionedConvolver& conv, const std::vector<float>& in, std::size_t frames, bool sideA) {
    std::vector<float> padded = in;
    padded.resize(frames, 0.0f);
    std::vector<float> a(frames), b(frames);
    for (std::size_t done = 0; done < frames; done += 37) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(37, frames - done));
        const float* inputs[] = {padded.data() + done};
        conv.process(inputs, 1, a.data() + done, b.data() + done, n);
    }
    return sideA ? a : b;
}

struct RouteCase {
    std::uint32_t block;
    std::uint32_t length;
    double smoothing;
};

class RouteAgainstDirect : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteAgainstDirect, BranchConvolvesTheSmoothedInput) {
    const RouteCase c = GetParam();
    const auto direct = decayingResponse(c.length, 1), branch = decayingResponse(c.length, 2);
    std::vector<ConvolverRoute> routes{{direct, {}, {RouteBranch{c.smoothing, {}, branch}}}};
    PartitionedConvolver conv;
    ASSERT_TRUE(conv.configureRoutes(routes, c.block));
    const auto in = noiseSignal(c.length + 2 * c.block, 5);
    const std::size_t frames = in.size() + c.length + 2 * c.block;
    const auto outA = run(conv, in, frames, true);
    PartitionedConvolver again;
    ASSERT_TRUE(again.configureRoutes(routes, c.block));
    const auto outB = run(again, in, frames, false);
    const auto refA = convolve(in, direct, frames, c.block);
    std::vector<float> padded = in;
    padded.resize(frames, 0.0f);  // the smoothed input rings on after the input ends
    const auto refB = convolve(smooth(padded, c.smoothing), branch, frames, c.block);
    double errA = 0, errB = 0, peakA = 0, peakB = 0;
    for (std::size_t t = 0; t < frames; ++t) {
        errA = std::max(errA, std::fabs(refA[t] - outA[t]));
        errB = std::max(errB, std::fabs(refB[t] - outB[t]));
        peakA = std::max(peakA, std::fabs(refA[t]));
        peakB = std::max(peakB, std::fabs(refB[t]));
    }
    EXPECT_LE(errA / peakA, 1e-5);
    EXPECT_LE(errB / peakB, 2e-5);
}

INSTANTIATE_TEST_SUITE_P(ShortAndLongLevels, RouteAgainstDirect,
                         ::testing::Values(RouteCase{16, 200, 0.1}, RouteCase{5, 64, 0.5}, RouteCase{8, 1200, 0.05},
                                           RouteCase{48, 4000, 0.2}));

TEST(ConvolverRoutes, FullSmoothingBranchActsAsAnotherDirectPair) {
    const auto h1 = decayingResponse(300, 1), h2 = decayingResponse(300, 2);
    std::vector<float> sum(300);
    for (std::size_t i = 0; i < 300; ++i) sum[i] = h1[i] + h2[i];
    PartitionedConvolver routed, paired;
    ASSERT_TRUE(routed.configureRoutes({{h1, {}, {RouteBranch{1.0, h2, {}}}}}, 32));
    ASSERT_TRUE(paired.configureTapPairs({{sum, {}}}, 32));
    const auto in = noiseSignal(600, 3);
    const auto a = run(routed, in, 1000, true), b = run(paired, in, 1000, true);
    for (std::size_t t = 0; t < a.size(); ++t) EXPECT_NEAR(a[t], b[t], 1e-5) << t;
}

TEST(ConvolverRoutes, RejectsBadSmoothingAndShapes) {
    const std::vector<float> taps{1.0f, 0.5f};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    PartitionedConvolver conv;
    EXPECT_FALSE(conv.configureRoutes({}, 16));
    EXPECT_FALSE(conv.configureRoutes({{taps, {}, {}}}, 0));
    EXPECT_FALSE(conv.configureRoutes({{taps, {}, {}}}, 4097));
    EXPECT_FALSE(conv.configureRoutes(std::vector<ConvolverRoute>(65, {taps, {}, {}}), 16));
    EXPECT_FALSE(conv.configureRoutes({{{}, {}, {}}}, 16));  // nothing to convolve
    for (double s : {0.0, -0.5, nan, 1.5})
        EXPECT_FALSE(conv.configureRoutes({{taps, {}, {RouteBranch{s, taps, {}}}}}, 16)) << s;
    EXPECT_FALSE(conv.configureRoutes({{taps, {}, {RouteBranch{0.3, taps, {}}, RouteBranch{0.3, {}, taps}}}}, 16));
    EXPECT_FALSE(conv.configureRoutes({{{std::numeric_limits<float>::infinity()}, {}, {}}}, 16));
    EXPECT_EQ(conv.blockSize(), 0u);
    // Equal smoothing in different routes is fine.
    EXPECT_TRUE(
        conv.configureRoutes({{taps, {}, {RouteBranch{0.3, taps, {}}}}, {taps, {}, {RouteBranch{0.3, taps, {}}}}}, 16));
    EXPECT_EQ(conv.channelCount(), 2u);
    EXPECT_EQ(conv.groupCount(), 1u);
}

TEST(ConvolverRoutes, LongLevelBeginsAboveThreeLongPartitions) {
    const std::uint32_t block = 8, L = 64;
    PartitionedConvolver conv;
    ASSERT_TRUE(conv.configureTapPairs({{std::vector<float>(3 * L, 0.5f), {}}}, block));
    EXPECT_EQ(conv.longPartitionSize(), 0u);
    ASSERT_TRUE(conv.configureTapPairs({{std::vector<float>(3 * L + 1, 0.5f), {}}}, block));
    EXPECT_EQ(conv.longPartitionSize(), L);
}

}  // namespace
}  // namespace zemb
