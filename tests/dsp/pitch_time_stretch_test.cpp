// The waveform-similarity time-stretch stage: its timing table, sequencing and limits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "dsp/pitch/sound_touch.hpp"
#include "dsp/pitch/time_stretch.hpp"

namespace zemb::soundtouch {
namespace {

// Every offset of a series (several offsets summed side by side, as the overlap searches do it)
// gives the same bits as the one-offset correlation, whatever the count, spacing, channel count
// and the alignment of the first position; the full search's series (one frame apart, moving on
// over the window, the samples' squares formed once) as well.
TEST(TimeStretch, SeriesCorrelationsMatchSingleOnesBitForBit) {
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    for (const std::int32_t channels : {1, 2, 3, 4, 8}) {
        auto stage = TDStretch::create();
        stage->setChannelCount(channels);
        stage->configureTiming(48000, -1, -1, -1);
        stage->setTempoFactor(1.189207);
        // Enough input for a few sequences, so the overlap buffer holds signal.
        std::vector<float> feed(std::size_t(20000) * channels);
        for (auto& v : feed) v = noise(rng);
        stage->appendFrames(feed.data(), 20000);
        std::vector<float> input(std::size_t(4000) * channels);
        for (auto& v : input) v = noise(rng);
        auto check = [&](const float* position, std::int32_t step, std::int32_t count, const double* series,
                         const char* mode) {
            for (std::int32_t j = 0; j < count; ++j) {
                const double single = stage->correlationAt(position + std::size_t(j) * step * channels);
                EXPECT_EQ(0, std::memcmp(&single, &series[j], sizeof single))
                    << mode << ", " << channels << " channels, step " << step << ", count " << count << ", offset "
                    << j << ": " << series[j] << " against " << single;
            }
        };
        for (const std::int32_t step : {1, 16})
            for (std::int32_t count = 1; count <= TDStretch::kSeriesMax; ++count)
                for (std::int32_t start = 0; start < 3; ++start) {
                    const float* position = input.data() + std::size_t(start) * channels;
                    double series[TDStretch::kSeriesMax];
                    stage->correlationSeries(position, step, count, series);
                    check(position, step, count, series, "apart");
                }
        // The full search's walk: series of 16 one frame apart, each starting where the last
        // ended, over a whole seek window.
        for (std::int32_t start = 0; start < 3; ++start) {
            const std::int32_t window = stage->seekLength();
            double series[TDStretch::kSeriesMax];
            for (std::int32_t first = 1; first < window; first += TDStretch::kSeriesMax) {
                const std::int32_t count = std::min(TDStretch::kSeriesMax, window - first);
                const float* position = input.data() + std::size_t(start + first) * channels;
                stage->correlationSeries(position, 1, count, series, true);
                check(position, 1, count, series, "full search");
            }
            stage->endSearch();
        }
    }
}

struct TimingRow {
    std::int32_t rate;
    double cents, tempo;
    std::int32_t overlap, sequence, seek, body;
    double nominalSkip;
    std::int32_t requiredInput;
};

TEST(TimeStretch, TimingFollowsTheTempoAsThePitchShifterUsesIt) {
    const TimingRow rows[] = {
        {48000, 0, 1.0, 384, 3504, 864, 2736, 3120.0, 4368},
        {48000, -300, 1.189207, 384, 3216, 864, 2448, 3367.835, 4616},
        {48000, -600, 1.414214, 384, 2880, 816, 2112, 3529.877, 4730},
        {44100, 0, 1.0, 352, 3219, 793, 2515, 2867.0, 4012},
        {44100, -600, 1.414214, 352, 2646, 749, 1942, 3244.206, 4345},
    };
    for (const auto& row : rows) {
        SoundTouch chain;
        chain.setSampleRateHz(static_cast<std::uint32_t>(row.rate));
        chain.setChannelCount(2);
        chain.setPitchSemitones(row.cents / 100.0);
        const TDStretch& stage = chain.stretcher();
        SCOPED_TRACE(testing::Message() << row.rate << " Hz, " << row.cents << " cents");
        EXPECT_NEAR(chain.tempo(), row.tempo, 1e-6);
        EXPECT_EQ(stage.overlapLength(), row.overlap);
        EXPECT_EQ(stage.sequenceLength(), row.sequence);
        EXPECT_EQ(stage.seekLength(), row.seek);
        EXPECT_EQ(stage.sequenceLength() - 2 * stage.overlapLength(), row.body);
        EXPECT_NEAR(stage.nominalSkipFrames(), row.nominalSkip, 1e-3);
        EXPECT_EQ(stage.latencyFrames(), row.requiredInput);
        EXPECT_EQ(stage.outputBatchFrames(), row.sequence - row.overlap);
    }
}

std::vector<float> testSignal(std::size_t frames, std::uint32_t channels) {
    std::vector<float> v(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::uint32_t c = 0; c < channels; ++c)
            v[i * channels + c] = 0.5f * std::sin(0.031f * float(i) + float(c)) + 0.2f * std::sin(0.0071f * float(i));
    return v;
}

TEST(TimeStretch, SkipsAfterTheFirstAreWholeSequencesAtTempoOne) {
    TDStretch stage;
    stage.configureTiming(48000, -1, -1, -1);
    const auto in = testSignal(16000, 2);
    std::vector<std::uint32_t> skips;
    std::uint32_t held = 0;
    for (std::uint32_t i = 0; i < 16000; ++i) {
        stage.appendFrames(in.data() + 2 * i, 1);
        const std::uint32_t now = stage.inputQueue().availableFrames();
        if (now < held + 1) skips.push_back(held + 1 - now);
        held = now;
    }
    ASSERT_GE(skips.size(), 3u);
    EXPECT_EQ(skips[0], 3120u - 816u);
    for (std::size_t k = 1; k < skips.size(); ++k) EXPECT_EQ(skips[k], 3120u);
}

TEST(TimeStretch, OutputDoesNotDependOnHowTheInputIsCut) {
    for (const bool quick : {false, true}) {
        TDStretch whole, pieces;
        for (TDStretch* stage : {&whole, &pieces}) {
            stage->setChannelCount(3);
            stage->configureTiming(44100, -1, -1, -1);
            stage->setTempoFactor(1.3);
            stage->setQuickSeek(quick);
        }
        const auto in = testSignal(30000, 3);
        whole.appendFrames(in.data(), 30000);
        for (std::uint32_t i = 0; i < 30000; i += 97) pieces.appendFrames(in.data() + 3 * i, std::min(97u, 30000 - i));
        ASSERT_EQ(whole.availableFrames(), pieces.availableFrames());
        for (std::uint32_t k = 0; k < 3 * whole.availableFrames(); ++k)
            ASSERT_EQ(whole.frontFrames()[k], pieces.frontFrames()[k]) << k;
        // The output is shorter by the tempo, less what is still held back.
        EXPECT_NEAR(whole.availableFrames(), 30000 / 1.3, whole.latencyFrames());
    }
}

TEST(TimeStretch, FirstSequenceStartsAtOnceLaterOnesWaitForTheSeekWindow) {
    TDStretch stage;
    stage.configureTiming(48000, -1, -1, -1);
    const auto in = testSignal(8000, 2);
    stage.appendFrames(in.data(), 1);
    EXPECT_EQ(stage.availableFrames(), 1u);
    EXPECT_EQ(stage.frontFrames()[0], in[0]);
    stage.appendFrames(in.data() + 2, 2735);
    EXPECT_EQ(stage.availableFrames(), 2736u);  // the first body, without a crossfade
    stage.clearInputSide();
    EXPECT_EQ(stage.availableFrames(), 2736u);
}

TEST(TimeStretch, TimingLimits) {
    TDStretch stage;
    try {
        stage.configureTiming(192001, -1, -1, -1);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error: Excessive samplerate");
    }
    std::int32_t rate = 0, sequence = -1, seek = -1, overlap = 0;
    stage.readTiming(&rate, &sequence, &seek, &overlap);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(sequence, 0);
    EXPECT_EQ(seek, 0);
    EXPECT_EQ(overlap, 8);
    EXPECT_EQ(stage.overlapLength(), 352);
    stage.configureTiming(192000, -1, -1, -1);
    stage.configureTiming(8000, -1, -1, 1);
    EXPECT_EQ(stage.overlapLength(), 16);
    EXPECT_THROW(stage.setChannelCount(33), std::runtime_error);
}

}  // namespace
}  // namespace zemb::soundtouch
