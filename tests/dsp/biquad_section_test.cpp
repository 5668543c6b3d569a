#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>
#include <xmmintrin.h>

#include "dsp/biquad_design.hpp"
#include "dsp/biquad_section.hpp"
#include "dsp/realtime_guard.hpp"

#include "biquad_pair_cascade.hpp"

namespace zemb {
namespace {

// Steady-state level of a sine after the filter has settled, in dB.
double measuredGainDb(const BiquadCoefficients& c, double frequency, double rate) {
    BiquadSection section(c);
    const int settle = static_cast<int>(rate / 2);  // 0.5 s lets the narrowest band here settle
    const int measure = static_cast<int>(rate / 5);
    double inEnergy = 0.0, outEnergy = 0.0;
    for (int n = 0; n < settle + measure; ++n) {
        const double x = std::sin(2.0 * M_PI * frequency * n / rate);
        const double y = section.process(x);
        if (n >= settle) {
            inEnergy += x * x;
            outEnergy += y * y;
        }
    }
    return 10.0 * std::log10(outEnergy / inEnergy);
}

TEST(BiquadSection, SineSweepThroughAPeakingBandMatchesItsMagnitude) {
    const double rate = 48000.0;
    const EQBand band{EQFilterType::Peaking, 1000.0f, 6.0f, 2.0f, true};
    const BiquadCoefficients c = designBandBiquad(band, rate);
    // Whole numbers of cycles per measuring window keep the energy estimate exact.
    for (double f : {50.0, 200.0, 500.0, 800.0, 1000.0, 1250.0, 2000.0, 5000.0, 12000.0}) {
        const double expectedDb = 20.0 * std::log10(biquadMagnitude(c, f, rate));
        EXPECT_NEAR(measuredGainDb(c, f, rate), expectedDb, 0.01) << f << " Hz";
    }
    EXPECT_NEAR(20.0 * std::log10(biquadMagnitude(c, 1000.0, rate)), 6.0, 1e-9);
}

TEST(BiquadSection, IdentityPassesAndDesignedStepsFollowTheDifferenceEquation) {
    BiquadSection identity;
    EXPECT_EQ(identity.process(0.3), 0.3);
    const BiquadCoefficients c{0.5, 0.25, 0.125, -0.5, 0.25};
    BiquadSection s(c);
    // Direct-form reference: y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2].
    const double x[] = {1.0, -0.5, 0.25, 0.0, 0.75, 0.0, 0.0};
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double v : x) {
        const double expected = c.b0 * v + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        EXPECT_NEAR(s.process(v), expected, 1e-15);
        x2 = x1, x1 = v, y2 = y1, y1 = expected;
    }
}

TEST(BiquadSection, DecayingStateIsFlushedToExactZero) {
    BiquadSection s(designBandBiquad({EQFilterType::LowPass, 100.0f, 0.0f, 0.7f, true}, 48000.0));
    s.process(1.0);
    for (int i = 0; i < 20000; ++i) {
        const double y = s.process(0.0);
        ASSERT_TRUE(y == 0.0 || std::fabs(y) >= 1e-31) << i;  // never lingers in the denormal range
    }
    // The tail has decayed below the threshold: both state words are exactly zero.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.process(0.0), 0.0);
}

TEST(BiquadSection, StereoCascadeMatchesMonoSectionsBitForBit) {
    std::vector<BiquadCoefficients> coefficients;
    for (int i = 0; i < 10; ++i)
        coefficients.push_back(designBandBiquad(
            {static_cast<EQFilterType>(i % 3), 60.0f * float(i + 1) * float(i + 1), 3.0f - float(i), 1.4f, true},
            48000.0));
    testing::BiquadPairCascade stereo(coefficients);
    std::vector<BiquadSection> left, right;
    for (const auto& c : coefficients) {
        left.emplace_back(c);
        right.emplace_back(c);
    }
    std::vector<float> frames(2 * 512);
    for (std::size_t i = 0; i < 512; ++i) {
        frames[2 * i] = static_cast<float>(std::sin(0.01 * double(i)));
        frames[2 * i + 1] = (i % 17 == 0) ? 1.0f : 0.0f;
    }
    const std::vector<float> input = frames;
    stereo.run(frames.data(), 512);
    for (std::size_t i = 0; i < 512; ++i) {
        double l = input[2 * i], r = input[2 * i + 1];
        for (auto& s : left) l = s.process(l);
        for (auto& s : right) r = s.process(r);
        ASSERT_EQ(frames[2 * i], static_cast<float>(l)) << i;
        ASSERT_EQ(frames[2 * i + 1], static_cast<float>(r)) << i;
    }
}

}  // namespace
}  // namespace zemb

namespace zemb {
namespace {

TEST(BiquadSectionBlocks, ANonFiniteValueRingsOnWithinTheBlockAndASectionClearsItAtTheBoundary) {
    testing::BiquadPairCascade chain({designBandBiquad({EQFilterType::Peaking, 1000.0f, 6.0f, 1.0f, true}, 48000.0)});
    std::vector<float> block(2 * 64, 0.25f);
    block[10] = std::nanf("");
    chain.run(block.data(), 64);
    EXPECT_TRUE(std::isnan(block[20]));  // within the block the NaN rings on

    BiquadSection mono(designBandBiquad({EQFilterType::Peaking, 1000.0f, 6.0f, 1.0f, true}, 48000.0));
    mono.process(std::nan(""));
    mono.clearNonFiniteState();
    EXPECT_TRUE(std::isfinite(mono.process(1.0)));
}

TEST(BiquadSectionBlocks, TheRealTimeGuardReadsDenormalsAsZeroAndRestoresTheCallersMode) {
#if defined(__SSE__) || defined(__x86_64__)
    const unsigned before = _mm_getcsr();
    testing::BiquadPairCascade chain({kIdentityBiquad});
    std::vector<float> block(2 * 8, 1e-39f);  // denormal input
    {
        const RealtimeFloatGuard guard;
        chain.run(block.data(), 8);
    }
    EXPECT_EQ(before, _mm_getcsr());
    EXPECT_EQ(0.0f, block[0]);  // denormals are read as zero inside the real-time call
#endif
}

}  // namespace
}  // namespace zemb

namespace zemb {
namespace {

// The cascade against one section after another, channel by channel: every length (within one
// register, across registers, past one pass of the widest path and past one group of sections),
// blocks shorter than the cascade and long ones in a row, states that decay into the flush and a
// value that is not finite. Run on every vector path, each must give the same bits.
TEST(BiquadCascadeLanes, EveryLengthAndBlockGivesTheSectionBySectionBits) {
    const std::vector<std::size_t> blocks = {1, 2, 5, 9, 31, 480, 3, 700};
    for (const std::size_t count : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 10u, 16u, 17u, 20u, 33u, 40u}) {
        SCOPED_TRACE(count);
        testing::BiquadPairCascade stereo;
        std::vector<BiquadSection> left, right;
        for (std::size_t i = 0; i < count; ++i) {
            // Designed bands, and now and then a section whose state decays by half each frame,
            // so that the flush below 1e-30 acts within the test.
            const BiquadCoefficients c =
                i % 4 == 3 ? BiquadCoefficients{0.5, 0.25, 0.125, -0.5, 0.25}
                           : designBandBiquad({static_cast<EQFilterType>(i % 3), 40.0f * float(i + 1) * float(i + 1),
                                               4.0f - float(i % 7), 0.5f + 0.3f * float(i % 5), true},
                                              48000.0);
            stereo.add(c);
            left.emplace_back(c);
            right.emplace_back(c);
        }
        std::uint32_t seed = 12345;
        auto noise = [&] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
        };
        std::size_t frame = 0;
        for (const std::size_t n : blocks) {
            std::vector<float> block(2 * n);
            for (std::size_t i = 0; i < n; ++i, ++frame) {
                // Sound, then silence long enough for the fast sections' states to be flushed.
                const bool quiet = frame % 600 >= 300;
                block[2 * i] = quiet ? 0.0f : noise();
                block[2 * i + 1] = quiet ? 0.0f : 0.5f * noise();
            }
            // In both channels: the block's end clears a section's two channels together.
            if (n == 31) block[6] = block[7] = std::numeric_limits<float>::infinity();
            const std::vector<float> input = block;
            stereo.run(block.data(), n);
            for (std::size_t i = 0; i < n; ++i) {
                double l = input[2 * i], r = input[2 * i + 1];
                for (auto& s : left) l = s.process(l);
                for (auto& s : right) r = s.process(r);
                const float expected[2] = {static_cast<float>(l), static_cast<float>(r)};
                for (int c = 0; c < 2; ++c) {
                    // NaN is NaN whatever its payload; every other value to the bit.
                    if (std::isnan(expected[c])) {
                        ASSERT_TRUE(std::isnan(block[2 * i + c])) << "block of " << n << ", frame " << i;
                    } else {
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(block[2 * i + c]), std::bit_cast<std::uint32_t>(expected[c]))
                            << "block of " << n << ", frame " << i << ", channel " << c;
                    }
                }
            }
            stereo.clearNonFiniteStates();
            for (auto& s : left) s.clearNonFiniteState();
            for (auto& s : right) s.clearNonFiniteState();
        }
    }
}

}  // namespace
}  // namespace zemb
