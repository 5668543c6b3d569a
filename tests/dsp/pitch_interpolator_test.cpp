// Interpolators and the rate transposer against closed forms.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "dsp/pitch/interpolators.hpp"
#include "dsp/pitch/rate_transposer.hpp"
#include "dsp/pitch/sample_queue.hpp"

namespace zemb::soundtouch {
namespace {

// Resamples `frames` frames of signal(frame, channel) and returns the output queue's frames.
template <typename Signal>
std::vector<float> resample(TransposerBase& interpolator, double rate, std::uint32_t channels, std::uint32_t frames,
                            Signal signal, std::uint32_t* leftOver = nullptr) {
    interpolator.setChannelCount(static_cast<std::int32_t>(channels));
    interpolator.setRateFactor(rate);
    FIFOSampleBuffer destination(static_cast<std::int32_t>(channels));
    std::vector<float> in(std::size_t(frames) * channels);
    for (std::uint32_t i = 0; i < frames; ++i)
        for (std::uint32_t c = 0; c < channels; ++c) in[i * channels + c] = static_cast<float>(signal(double(i), c));
    // Two calls, so that the position carries over between them.
    const std::uint32_t half = frames / 2;
    FIFOSampleBuffer first(static_cast<std::int32_t>(channels));
    first.appendFrames(in.data(), half);
    interpolator.resampleInto(destination, first);
    first.appendFrames(in.data() + std::size_t(half) * channels, frames - half);
    interpolator.resampleInto(destination, first);
    if (leftOver) *leftOver = first.availableFrames();
    return {destination.frontFrames(),
            destination.frontFrames() + std::size_t(destination.availableFrames()) * channels};
}

struct ShortCase {
    InterpolationAlgorithm algorithm;
    int latency;
    std::uint32_t keep;
};

TEST(Interpolators, ShortKernelsReproduceThePolynomialsTheyAreExactFor) {
    // Linear reproduces lines, the cubic (Catmull-Rom) quadratics; each output frame k stands for
    // the source at latency + k * rate.
    const ShortCase cases[] = {{InterpolationAlgorithm::Linear, 0, 1}, {InterpolationAlgorithm::Cubic, 1, 4}};
    for (const auto& cs : cases) {
        for (const std::uint32_t channels : {1u, 2u, 3u}) {
            auto interpolator = TransposerBase::create(cs.algorithm);
            EXPECT_EQ(interpolator->latencyFrames(), cs.latency);
            const double rate = 0.6;
            auto signal = [&](double t, std::uint32_t c) {
                return cs.algorithm == InterpolationAlgorithm::Linear ? 0.25 * t - 3.0 * c : 0.01 * t * t - 0.5 * t + c;
            };
            std::uint32_t leftOver = 0;
            const auto out = resample(*interpolator, rate, channels, 200, signal, &leftOver);
            EXPECT_GE(leftOver, cs.keep);
            ASSERT_GT(out.size() / channels, 300u);
            for (std::size_t k = 0; k < out.size() / channels; ++k)
                for (std::uint32_t c = 0; c < channels; ++c)
                    ASSERT_NEAR(out[k * channels + c], signal(cs.latency + k * rate, c), 2e-3)
                        << int(cs.algorithm) << " " << k;
        }
    }
}

TEST(Interpolators, FixedPointLinearStepsInSixtyFourThousandths) {
    InterpolateLinearInteger interpolator;
    const auto out = resample(interpolator, 0.75, 2, 100, [](double t, std::uint32_t c) { return t + 100.0 * c; });
    for (std::size_t k = 0; k < out.size() / 2; ++k) {
        ASSERT_FLOAT_EQ(out[2 * k], float(0.75 * k));
        ASSERT_FLOAT_EQ(out[2 * k + 1], float(0.75 * k + 100.0));
    }
}

TEST(Interpolators, ShannonFollowsItsWindowedSincSumAndRefusesMoreThanTwoChannels) {
    const double window[8] = {0.41778693317814, 0.64888025049173, 0.83508562409944, 0.93887857733412,
                              0.93887857733412, 0.83508562409944, 0.64888025049173, 0.41778693317814};
    auto signal = [](double t, std::uint32_t c) { return std::sin(0.3 * t + c); };
    InterpolateShannon interpolator;
    const double rate = 0.7;
    const auto out = resample(interpolator, rate, 2, 120, signal);
    for (std::size_t k = 0; k < out.size() / 2; ++k) {
        const double position = k * rate;
        const double base = std::floor(position), phi = position - base;
        for (std::uint32_t c = 0; c < 2; ++c) {
            double expected = 0.0;
            for (int j = 0; j < 8; ++j) {
                const double x = std::numbers::pi * (j - 3 - phi);
                expected += float(signal(base + j, c)) * (x == 0.0 ? 1.0 : std::sin(x) / x) * window[j];
            }
            ASSERT_NEAR(out[2 * k + c], expected, 1e-5) << k;
        }
    }
    InterpolateShannon multi;
    EXPECT_TRUE(resample(multi, rate, 3, 120, signal).empty());
}

TEST(SincInterpolator, KernelTableRowsPassDcAndRateOneIsAnImpulse) {
    InterpolateSinc sinc;
    EXPECT_EQ(sinc.cutoff(), 1.0);
    for (std::uint32_t j = 0; j <= InterpolateSinc::kPhases; j += 64) {
        double sum = 0.0;
        for (std::uint32_t k = 0; k < InterpolateSinc::kTaps; ++k) sum += sinc.kernelRow(j)[k];
        EXPECT_NEAR(sum, 1.0, 1e-5) << j;
    }
    for (std::uint32_t k = 0; k < InterpolateSinc::kTaps; ++k)
        EXPECT_NEAR(sinc.kernelRow(0)[k], k == 63 ? 1.0 : 0.0, 1e-7) << k;
    // Row 1024 is row 0 moved by one tap.
    for (std::uint32_t k = 1; k < InterpolateSinc::kTaps; ++k)
        EXPECT_NEAR(sinc.kernelRow(InterpolateSinc::kPhases)[k], sinc.kernelRow(0)[k - 1], 1e-6);

    // Every interpolator at a cutoff of 1 reads the one table built for the process.
    InterpolateSinc other;
    EXPECT_EQ(other.kernelRow(0), sinc.kernelRow(0));

    sinc.setRateFactor(0.0);
    EXPECT_EQ(sinc.rateFactor(), 0.001);
    sinc.setRateFactor(5000.0);
    EXPECT_EQ(sinc.rateFactor(), 1000.0);
    sinc.setRateFactor(2.0);
    EXPECT_EQ(sinc.cutoff(), 0.5);
    // A rate of 2 halves the band: the centre tap of phase 0 is the cutoff itself before
    // normalisation.
    EXPECT_GT(sinc.kernelRow(0)[62], 0.2f);
    InterpolateSinc fresh;
    EXPECT_NEAR(fresh.kernelRow(0)[62], 0.0f, 1e-7f);
}

// A row is 512 bytes; starting each on a cache line keeps every 64-byte read of it within one
// line, for the shared table and for one built for another cutoff.
TEST(SincInterpolator, KernelTableRowsStartOnCacheLines) {
    InterpolateSinc sinc;
    const auto lineOffset = [&] { return reinterpret_cast<std::uintptr_t>(sinc.kernelRow(0)) % 64; };
    EXPECT_EQ(lineOffset(), 0u);
    sinc.setRateFactor(1.5);
    EXPECT_EQ(lineOffset(), 0u);
}

TEST(SincInterpolator, NeedsMoreThanItsTapsBeforeTheFirstOutput) {
    InterpolateSinc sinc;
    sinc.setChannelCount(1);
    std::vector<float> src(200, 1.0f), dst(400);
    std::uint32_t n = 128;
    EXPECT_EQ(sinc.interpolateMono(dst.data(), src.data(), n), 0u);
    EXPECT_EQ(n, 0u);
    n = 129;
    EXPECT_EQ(sinc.interpolateMono(dst.data(), src.data(), n), 1u);
    EXPECT_EQ(n, 1u);
    EXPECT_NEAR(dst[0], 1.0f, 1e-6f);
}

// The vector paths read whole registers of source; a source that ends exactly where its last
// frame does (so the address checker sees any read past it) is read only within its frames,
// whatever the length, rate or layout.
TEST(SincInterpolator, ReadsOnlyTheSourceFramesItIsGiven) {
    for (const std::uint32_t channels : {1u, 2u, 8u, 13u})
        for (const double rate : {0.5, 0.8408964, 1.0})
            for (std::uint32_t frames = 129; frames < 190; ++frames) {
                InterpolateSinc sinc;
                sinc.setChannelCount(std::int32_t(channels));
                sinc.setRateFactor(rate);
                std::vector<float> src(std::size_t(frames) * channels, 0.5f);
                std::vector<float> dst(std::size_t(2 * frames + 64) * channels);
                std::uint32_t n = frames;
                const std::uint32_t produced =
                    channels == 1   ? sinc.interpolateMono(dst.data(), src.data(), n)
                    : channels == 2 ? sinc.interpolateStereo(dst.data(), src.data(), n)
                                    : sinc.interpolateMulti(dst.data(), src.data(), n);
                ASSERT_GT(produced, 0u);
                ASSERT_LE(n, frames - 128);
                // A constant passes unchanged (each row sums to 1).
                EXPECT_NEAR(dst[std::size_t(produced - 1) * channels + channels - 1], 0.5f, 1e-5f);
            }
}

TEST(SincInterpolator, BandLimitedSineIsResampledToItsExactValues) {
    // A sine well inside the band is reconstructed between its samples to about 1e-5.
    for (const std::uint32_t channels : {1u, 2u, 5u}) {
        InterpolateSinc sinc;
        const double rate = 0.70710678;
        auto signal = [](double t, std::uint32_t c) { return 0.8 * std::sin(0.2 * t + 0.5 * c); };
        const auto out = resample(sinc, rate, channels, 2000, signal);
        ASSERT_GT(out.size() / channels, 2500u);
        for (std::size_t k = 0; k < out.size() / channels; ++k)
            for (std::uint32_t c = 0; c < channels; ++c)
                ASSERT_NEAR(out[k * channels + c], signal(63.0 + k * rate, c), 2e-5) << channels << " " << k;
    }
}

// Every channel layout and vector path gives each channel what mono gives it bit for bit: at
// rates where offsets repeat often (0.5), rarely (0.84), never (1) or skip frames (1.41, 3.3),
// over lengths that end the interpolator's batches full and part-full; 13 channels take the
// 8-, 4- and 1-channel sums side by side.
TEST(SincInterpolator, EveryChannelLayoutSumsInTapOrderLikeMono) {
    auto signal = [](double t, std::uint32_t c) { return std::sin(0.05 * t * (c + 1)) + 0.1 * c; };
    for (const double rate : {0.5, 0.7071068, 0.8408964, 1.0, 1.4142136, 3.3})
        for (const std::uint32_t frames : {389u, 700u})
            for (const std::uint32_t channels : {2u, 5u, 8u, 13u}) {
                InterpolateSinc together;
                const auto all = resample(together, rate, channels, frames, signal);
                for (std::uint32_t c = 0; c < channels; ++c) {
                    InterpolateSinc alone;
                    const auto one =
                        resample(alone, rate, 1, frames, [&](double t, std::uint32_t) { return signal(t, c); });
                    ASSERT_EQ(one.size(), all.size() / channels);
                    for (std::size_t k = 0; k < one.size(); ++k)
                        ASSERT_EQ(all[k * channels + c], one[k])
                            << "rate " << rate << ", " << frames << " frames, " << channels << " channels, channel "
                            << c << ", frame " << k;
                }
            }
}

// A sample that is not finite reaches exactly the frames whose taps cover it, on every layout
// and vector path: sums that walk source frames some of their frames' taps do not cover must
// leave those frames as they are, not add a product of the sample to them.
TEST(SincInterpolator, EveryChannelLayoutKeepsANonFiniteSampleToTheFramesItReaches) {
    const double infinite = std::numeric_limits<double>::infinity();
    auto signal = [&](double t, std::uint32_t c) {
        return t == 300.0 + 7.0 * c ? infinite : std::sin(0.05 * t) + 0.1 * c;
    };
    auto same = [](float a, float b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; };
    for (const double rate : {0.5, 0.8408964, 1.0})
        for (const std::uint32_t channels : {2u, 8u}) {
            InterpolateSinc together;
            const auto all = resample(together, rate, channels, 700, signal);
            for (std::uint32_t c = 0; c < channels; ++c) {
                InterpolateSinc alone;
                const auto one = resample(alone, rate, 1, 700, [&](double t, std::uint32_t) { return signal(t, c); });
                ASSERT_EQ(one.size(), all.size() / channels);
                std::size_t reached = 0;
                for (std::size_t k = 0; k < one.size(); ++k) {
                    reached += std::isfinite(one[k]) ? 0 : 1;
                    ASSERT_TRUE(same(all[k * channels + c], one[k]))
                        << "rate " << rate << ", " << channels << " channels, channel " << c << ", frame " << k
                        << ": " << all[k * channels + c] << " against " << one[k];
                }
                // 128 taps cover the sample: about 128 / rate frames, the rest stay finite.
                EXPECT_NEAR(double(reached), 128.0 / rate, 2.0) << rate;
            }
        }
}

TEST(RateTransposer, PrimedSilenceMakesRateOneAnIdentityWithItsTapsKeptBack) {
    RateTransposer transposer;
    transposer.setChannelCount(1);
    transposer.enableAntiAlias(false);
    EXPECT_EQ(transposer.latencyFrames(), 63);
    std::vector<float> in(1000);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.05f * float(i)) + 0.001f * float(i % 7);
    transposer.appendFrames(in.data(), 1000);
    ASSERT_EQ(transposer.availableFrames(), 1000u - 65u);
    for (std::uint32_t i = 0; i < 935; ++i) ASSERT_NEAR(transposer.frontFrames()[i], in[i], 1e-6f) << i;
    EXPECT_FALSE(transposer.isDrained());

    // A rate of 0.5 yields about two frames per input frame.
    transposer.setRateFactor(0.5);
    transposer.clearFrames();
    transposer.appendFrames(in.data(), 1000);
    EXPECT_NEAR(double(transposer.availableFrames()), 2.0 * (1000 + 63 - 128), 2.0);

    RateTransposer filtered;
    EXPECT_TRUE(filtered.isAntiAliasEnabled());
    EXPECT_EQ(filtered.latencyFrames(), 63 + 32);
    EXPECT_THROW(filtered.setChannelCount(0), std::runtime_error);
}

}  // namespace
}  // namespace zemb::soundtouch
