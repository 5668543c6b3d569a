// Configuration, controls and reported figures of the spectral pitch shifter.

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <limits>
#include <thread>

#include "dsp/fft_pitch/work_area.hpp"
#include "fft_pitch_support.hpp"

namespace zemb {
namespace {

struct ConfigureCase {
    const char* name;
    SpectralPitchShifterConfig config;
    bool accepted;
    std::uint32_t latency;  // samples when accepted
    std::uint32_t extraDelay;
};

SpectralPitchShifterConfig make(std::uint32_t rate, std::uint32_t channels, float cents, std::uint32_t quality = 0,
                                std::uint32_t fft = 0, float latency = 0.0f) {
    return {rate, channels, cents, quality, fft, latency};
}

TEST(SpectralPitchConfigure, AcceptsOnlyTheSupportedSettings) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const ConfigureCase cases[] = {
        {"48k quality 0", make(48000, 2, -300), true, 1152, 129},
        {"48k quality 1", make(48000, 2, -300, 1), true, 2304, 257},
        {"44.1k quality 0", make(44100, 1, 0), true, 1058, 35},
        {"44.1k quality 1", make(44100, 8, -600, 1), true, 2117, 70},
        {"fft 2048 on quality 0", make(48000, 2, -300, 0, 2048, 0.05f), true, 2400, 353},
        {"latency exactly N - 1", make(48000, 2, -300, 0, 1024, 1023.0f / 48000.0f), true, 1023, 0},
        {"latency N - 1 + 4096", make(48000, 2, -300, 0, 1024, 5119.0f / 48000.0f), true, 5119, 4096},
        {"8 kHz", make(8000, 2, -300), false, 0, 0},
        {"384 kHz", make(384000, 2, -300), false, 0, 0},
        {"no channels", make(48000, 0, -300), false, 0, 0},
        {"9 channels", make(48000, 9, -300), false, 0, 0},
        {"+1 cent", make(48000, 2, 1.0f), false, 0, 0},
        {"+300 cents", make(48000, 2, 300.0f), false, 0, 0},
        {"-600.5 cents", make(48000, 2, -600.5f), false, 0, 0},
        {"-700 cents", make(48000, 2, -700.0f), false, 0, 0},
        {"NaN cents", make(48000, 2, nan), false, 0, 0},
        {"infinite cents", make(48000, 2, -inf), false, 0, 0},
        {"quality 2", make(48000, 2, -300, 2), false, 0, 0},
        {"fft 256", make(48000, 2, -300, 0, 256), false, 0, 0},
        {"fft 512", make(44100, 2, -300, 0, 512), false, 0, 0},
        {"fft 1000", make(48000, 2, -300, 0, 1000), false, 0, 0},
        {"fft 4096", make(48000, 2, -300, 0, 4096), false, 0, 0},
        {"latency below N - 1", make(48000, 2, -300, 0, 1024, 1022.0f / 48000.0f), false, 0, 0},
        {"latency beyond the delay ring", make(48000, 2, -300, 0, 1024, 5120.0f / 48000.0f), false, 0, 0},
        {"infinite latency", make(48000, 2, -300, 0, 1024, inf), false, 0, 0},
    };
    for (const auto& c : cases) {
        auto shifter = std::make_unique<SpectralPitchShifter>();
        EXPECT_EQ(c.accepted, shifter->configure(c.config)) << c.name;
        if (!c.accepted || !shifter->isConfigured()) continue;
        EXPECT_EQ(c.latency, shifter->processingDelay()) << c.name;
        EXPECT_EQ(c.extraDelay, shifter->outputDelay()) << c.name;
        EXPECT_EQ(c.config.cents != 0.0f ? c.latency : 0u, shifter->latencySamples()) << c.name;
    }
}

TEST(SpectralPitchConfigure, RefusedConfigurationKeepsThePreviousOne) {
    auto shifter = spectraltest::makeShifter(48000, 2, -300.0f);
    ASSERT_NE(shifter, nullptr);
    EXPECT_FALSE(shifter->configure(make(48000, 2, -300, 0, 512)));
    EXPECT_TRUE(shifter->isConfigured());
    EXPECT_EQ(1024u, shifter->frameSize());
    EXPECT_EQ(1152u, shifter->latencySamples());
}

TEST(SpectralPitchConfigure, TimingFiguresFollowTheHop) {
    struct Row {
        std::uint32_t rate, fft;
        float hopScale;
        std::uint32_t history, model;
        float fine, finer;
    };
    const Row rows[] = {{48000, 2048, 0.25f, 6, 5, 0.2f, 0.002f},
                        {48000, 1024, 0.125f, 12, 10, 0.1f, 0.001f},
                        {44100, 2048, 0.2721088f, 6, 5, 0.2176871f, 0.002176871f},
                        {44100, 1024, 0.1360544f, 11, 9, 0.1088435f, 0.001088435f}};
    for (const Row& r : rows) {
        const auto f = deriveTimingFigures(double(r.fft / 4) / double(r.rate));
        EXPECT_NEAR(r.hopScale, f.hopScale, 1e-6f) << r.rate << "/" << r.fft;
        EXPECT_EQ(r.history, f.historyFrames) << r.rate << "/" << r.fft;
        EXPECT_EQ(r.model, f.modelFrames) << r.rate << "/" << r.fft;
        EXPECT_NEAR(r.fine, f.fineStep, 1e-6f);
        EXPECT_NEAR(r.finer, f.finerStep, 1e-8f);
    }
}

TEST(SpectralPitchConfigure, BandsCoverEveryBinOnce) {
    for (const std::uint32_t quality : {0u, 1u}) {
        auto shifter = spectraltest::makeShifter(48000, 1, -100.0f, quality);
        ASSERT_NE(shifter, nullptr);
        const std::uint32_t N = shifter->frameSize();
        EXPECT_EQ(N == 1024 ? 66u : 78u, shifter->bands());
        std::uint32_t next = 0;
        for (std::uint32_t b = 0; b < shifter->bands(); ++b) {
            EXPECT_EQ(next, shifter->band(b).firstBin);
            EXPECT_GE(shifter->band(b).binCount, 1u);
            if (b <= 16) {
                EXPECT_EQ(1u, shifter->band(b).binCount);
            }
            next += shifter->band(b).binCount;
        }
        EXPECT_EQ(N / 2 + 1, next);
        if (N == 1024) {
            EXPECT_EQ(456u, shifter->band(65).firstBin);
        }
    }
}

TEST(SpectralPitchControls, CentsRequestsAndFigures) {
    auto shifter = spectraltest::makeShifter(48000, 2, 0.0f, 1);
    ASSERT_NE(shifter, nullptr);
    // Inactive until a negative request is applied: no latency, no cost.
    EXPECT_EQ(0u, shifter->reportedLatency());
    EXPECT_EQ(0u, shifter->processingCost());
    EXPECT_FALSE(shifter->requestCents(300.0f));
    EXPECT_FALSE(shifter->requestCents(-700.0f));
    EXPECT_FALSE(shifter->requestCents(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(shifter->setCents(-601.0f));
    std::vector<float> block(2 * 100, 0.0f);
    shifter->process(block.data(), 100, 2);
    EXPECT_FALSE(shifter->isActive());
    EXPECT_EQ(0u, shifter->latencySamples());

    ASSERT_TRUE(shifter->requestCents(-300.0f));
    shifter->process(block.data(), 0, 2);  // no frames, but the request is taken
    EXPECT_TRUE(shifter->isActive());
    EXPECT_EQ(2304u, shifter->latencySamples());
    EXPECT_EQ(shifter->processingDelay(), shifter->reportedLatency());
    EXPECT_EQ(420u, shifter->processingCost());
    EXPECT_EQ(240u, shifter->glideSamplesLeft());
    shifter->process(block.data(), 100, 2);
    EXPECT_EQ(140u, shifter->glideSamplesLeft());
    // The same cents again is a new request (a new sequence number): the glide restarts.
    ASSERT_TRUE(shifter->requestCents(-300.0f));
    shifter->process(block.data(), 0, 2);
    EXPECT_EQ(240u, shifter->glideSamplesLeft());
    EXPECT_EQ(200u, shifter->status().framesProcessed);

    // setCents resets with the new value.
    ASSERT_TRUE(shifter->setCents(-600.0f));
    EXPECT_EQ(0u, shifter->status().framesProcessed);
    EXPECT_FLOAT_EQ(-600.0f, shifter->cents());
    EXPECT_EQ(0u, shifter->glideSamplesLeft());
}

TEST(SpectralPitchControls, UnconfiguredAndMismatchedBlocksChangeNothing) {
    auto owner = std::make_unique<SpectralPitchShifter>();
    SpectralPitchShifter& unconfigured = *owner;
    EXPECT_FALSE(unconfigured.requestCents(-100.0f));
    EXPECT_FALSE(unconfigured.setCents(-100.0f));
    EXPECT_EQ(sizeof(SpectralPitchShifter), unconfigured.memoryFootprint());
    std::vector<float> block(2 * 64, 0.25f);
    unconfigured.process(block.data(), 64, 2);
    EXPECT_EQ(0.25f, block[5]);

    auto shifter = spectraltest::makeShifter(48000, 2, -300.0f);
    ASSERT_NE(shifter, nullptr);
    EXPECT_EQ(sizeof(SpectralPitchShifter) + 32u * 4096u * 4u + sizeof(SpectralPitchShifter::WorkArea),
              shifter->memoryFootprint());
    shifter->process(block.data(), 64, 1);
    shifter->process(nullptr, 64, 2);
    EXPECT_EQ(0.25f, block[5]);
    EXPECT_EQ(0u, shifter->status().framesProcessed);
}

// Requests and status reads from another thread while the audio thread processes: every
// request is taken whole (cents and sequence together), and the last one wins.
TEST(SpectralPitchControls, RequestsFromAnotherThreadAreTakenWhole) {
    auto shifter = spectraltest::makeShifter(48000, 2, -100.0f);
    ASSERT_NE(shifter, nullptr);
    std::atomic<bool> stop{false};
    std::thread control([&] {
        const float values[] = {-200.0f, -400.0f, -600.0f, 0.0f};
        for (int i = 0; i < 2000 && !stop.load(); ++i) {
            EXPECT_TRUE(shifter->requestCents(values[i % 4]));
            const auto s = shifter->status();
            EXPECT_EQ(1152u, s.latencySamples);
        }
        EXPECT_TRUE(shifter->requestCents(-500.0f));
    });
    std::vector<float> block(2 * 64, 0.1f);
    for (int i = 0; i < 400; ++i) {
        shifter->process(block.data(), 64, 2);
        const float c = shifter->cents();
        EXPECT_TRUE(c <= 0.0f && c >= -600.0f) << c;
    }
    stop.store(true);
    control.join();
    for (int i = 0; i < 10; ++i) shifter->process(block.data(), 64, 2);
    EXPECT_EQ(-500.0f, shifter->cents());
}

}  // namespace
}  // namespace zemb
