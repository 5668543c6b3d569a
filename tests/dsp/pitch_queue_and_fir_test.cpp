// Frame queues and FIR filters of the pitch chain.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "dsp/pitch/fir_filter.hpp"
#include "dsp/pitch/sample_queue.hpp"

namespace zemb::soundtouch {
namespace {

std::vector<float> ramp(std::size_t n, float start = 0.0f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = start + float(i);
    return v;
}

TEST(SampleQueue, GrowsInPageStepsAndKeepsItsFramesInOrder) {
    FIFOSampleBuffer queue(2);
    EXPECT_EQ(queue.capacityFrames(), 512u);
    const auto frames = ramp(2 * 513);
    queue.appendFrames(frames.data(), 513);
    EXPECT_EQ(queue.capacityFrames(), 1024u);  // 8192 bytes
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(queue.frontFrames()) % 16, 0u);

    // Consumed space at the front is reclaimed by the next append, with the order kept.
    EXPECT_EQ(queue.dropFrames(500), 500u);
    queue.appendFrames(frames.data(), 400);
    EXPECT_EQ(queue.availableFrames(), 413u);
    EXPECT_EQ(queue.frontFrames()[0], 1000.0f);
    EXPECT_EQ(queue.frontFrames()[2 * 13], 0.0f);
    EXPECT_EQ(queue.capacityFrames(), 1024u);

    std::vector<float> out(2 * 20);
    EXPECT_EQ(queue.takeFrames(out.data(), 20), 20u);
    EXPECT_EQ(out[0], 1000.0f);
    EXPECT_EQ(out[2 * 13 + 1], 1.0f);
}

TEST(SampleQueue, DropTrimClearAndChannelChangeEdges) {
    FIFOSampleBuffer queue(2);
    const auto frames = ramp(20);
    queue.appendFrames(frames.data(), 10);
    EXPECT_EQ(queue.dropFrames(25), 10u);
    EXPECT_TRUE(queue.isDrained());

    queue.appendFrames(frames.data(), 10);
    EXPECT_EQ(queue.trimFrames(50), 10u);
    EXPECT_EQ(queue.trimFrames(4), 4u);
    EXPECT_EQ(queue.frontFrames()[7], 7.0f);
    EXPECT_EQ(queue.trimFrames(0), 0u);

    queue.appendFrames(frames.data(), 10);
    queue.setChannelCount(1);
    EXPECT_EQ(queue.availableFrames(), 0u);
    EXPECT_THROW(queue.setChannelCount(33), std::runtime_error);
    EXPECT_EQ(queue.channelCount(), 1u);

    FIFOSampleBuffer empty(1), target(1);
    target.appendFrames(frames.data(), 3);
    target.moveFramesFrom(empty);
    EXPECT_EQ(target.availableFrames(), 3u);
    empty.appendSilence(5);
    target.moveFramesFrom(empty);
    EXPECT_EQ(target.availableFrames(), 8u);
    EXPECT_TRUE(empty.isDrained());
}

TEST(SampleQueue, ChannelCountCheckNamesTheFault) {
    EXPECT_TRUE(checkChannelCount(1));
    EXPECT_TRUE(checkChannelCount(32));
    try {
        checkChannelCount(0);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error: Illegal number of channels");
    }
}

// Direct convolution in double precision, the reference for every filter variant.
std::vector<double> directConvolution(const std::vector<float>& src, const std::vector<float>& taps,
                                      std::uint32_t channels, std::uint32_t outFrames) {
    std::vector<double> out(outFrames * channels, 0.0);
    for (std::uint32_t j = 0; j < outFrames; ++j)
        for (std::uint32_t c = 0; c < channels; ++c)
            for (std::size_t i = 0; i < taps.size(); ++i)
                out[j * channels + c] += double(src[(j + i) * channels + c]) * taps[i];
    return out;
}

TEST(FirFilter, EveryChannelLayoutMatchesDirectConvolution) {
    std::vector<float> taps(32);
    for (std::size_t i = 0; i < taps.size(); ++i) taps[i] = std::sin(0.37f * float(i)) * 1000.0f;
    for (const std::uint32_t channels : {1u, 2u, 3u, 5u}) {
        const std::uint32_t frames = 301;
        std::vector<float> src(frames * channels);
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::cos(0.011f * float(i * i % 977));
        auto fir = FIRFilter::create();
        fir->loadCoefficients(taps.data(), 32, 10);  // scaled by 1/1024
        std::vector<float> out(frames * channels, -99.0f);
        const std::uint32_t produced = fir->apply(out.data(), src.data(), frames, channels);
        // The vector stereo path computes two frames per step.
        EXPECT_EQ(produced, channels == 2 ? 268u : 269u) << channels;
        std::vector<float> scaled(taps);
        for (auto& t : scaled) t /= 1024.0f;
        const auto expected = directConvolution(src, scaled, channels, produced);
        for (std::size_t k = 0; k < expected.size(); ++k)
            ASSERT_NEAR(out[k], expected[k], 2e-4) << channels << " " << k;
    }
}

TEST(FirFilter, LengthRulesAndScaling) {
    auto fir = FIRFilter::create();
    std::vector<float> taps(64, 16384.0f);
    fir->loadCoefficients(taps.data(), 64, 14);
    try {
        fir->loadCoefficients(taps.data(), 60, 0);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "FIR filter length not divisible by 8");
    }
    EXPECT_EQ(fir->tapCount(), 64u);
    std::vector<float> src(65, 0.5f), out(65);
    EXPECT_EQ(fir->apply(out.data(), src.data(), 64, 1), 0u);
    // Each coefficient became 1, so one frame past the taps sums 64 halves.
    EXPECT_EQ(fir->apply(out.data(), src.data(), 65, 1), 1u);
    EXPECT_EQ(out[0], 32.0f);
}

TEST(AntiAliasFilter, PassesDcAndStopsAboveTheCutoff) {
    AntiAliasFilter filter(64);
    filter.setCutoff(0.25);
    const std::uint32_t frames = 2000;
    FIFOSampleBuffer source(1), destination(1);
    std::vector<float> dc(frames, 1.0f), high(frames);
    for (std::uint32_t i = 0; i < frames; ++i) high[i] = (i % 2) ? 1.0f : -1.0f;  // the Nyquist frequency
    source.appendFrames(dc.data(), frames);
    EXPECT_EQ(filter.apply(destination, source), frames - 64);
    EXPECT_EQ(source.availableFrames(), 64u);
    EXPECT_NEAR(destination.frontFrames()[100], 1.0, 2e-3);
    std::vector<float> out(frames);
    filter.apply(out.data(), high.data(), frames, 1);
    EXPECT_LT(std::fabs(out[500]), 2e-3f);
    EXPECT_THROW(filter.setTaps(12), std::runtime_error);
    EXPECT_EQ(filter.tapCount(), 64u);
}

}  // namespace
}  // namespace zemb::soundtouch
