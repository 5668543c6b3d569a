// How long the object keeps processing after its input turned silent: the tail of its own stages
// (here the crossfeed's) plus the longest tail of its prepared graphs. A graph whose tail fills
// the whole frame counter must keep the stream ringing, not wrap the sum to a short count.
#include "locked_effect_test.hpp"
#include "tallomir/windows/apo-runtime/prepared_audio_side.hpp"
#include "tallomir/windows/apo-runtime/stages/crossfeed.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace platform::com;

// A prepared graph that still rings: every block it runs on carries a small constant, and it
// declares the tail it was given.
class RingingGraphSide final : public tallomir::windows::PreparedAudioSide {
public:
    RingingGraphSide(std::uint32_t channels, std::uint32_t tailFrames) : channels_(channels), tail_(tailFrames) {}
    bool workerPass() override { return false; }
    void retireGraphs() override {}
    void adoptPacket() override {}
    bool hasGraph() const override { return true; }
    float currentGain() const override { return 1.0f; }
    void runStage(float* samples, std::uint32_t frames) override {
        for (std::uint32_t i = 0; i < frames * channels_; ++i) samples[i] += 0.125f;
    }
    std::uint32_t tailFrames() const override { return tail_; }

private:
    std::uint32_t channels_;
    std::uint32_t tail_;
};

// The factory takes a plain function, so the tail the next side declares sits here.
std::uint32_t nextGraphTail = 0;

std::unique_ptr<tallomir::windows::PreparedAudioSide> createRingingSide(
    const std::string&, const tallomir::windows::PreparedAudioFormat& format) {
    return std::make_unique<RingingGraphSide>(format.channels, nextGraphTail);
}

struct TailCase {
    const char* name;
    std::uint32_t graphTail;
    bool ringsPastTheCount;  // still ringing after far more silent frames than the crossfeed's tail
};

class SilenceTailTest : public LockedEffectTest, public testing::WithParamInterface<TailCase> {
protected:
    void TearDown() override {
        LockedEffectTest::TearDown();
        tallomir::windows::installPreparedAudioSideFactory(nullptr);
    }
};

TEST_P(SilenceTailTest, SilentInputRingsForTheStagesAndTheGraphsTail) {
    const std::uint32_t rate = 48000, period = rate / 100;
    nextGraphTail = GetParam().graphTail;
    tallomir::windows::installPreparedAudioSideFactory(&createRingingSide);
    openLocked(rate);
    if (HasFatalFailure()) return;

    auto block = equalizerBlock({}, 0.0f, 0);
    block.sampleRate = block.formatSampleRate = rate;
    block.formatChannels = 2;
    block.crossfeed = tallomir::windows::crossfeedConfigure(1.0f, 300.0f, 2000.0f, rate);
    const std::uint32_t crossfeedTail = block.crossfeed.tailSamples;
    ASSERT_GT(crossfeedTail, 0u);
    ASSERT_NE(publish(block), 0u);

    std::vector<float> input(2 * period, 0.25f), output(2 * period);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(stream->process(rt, input.data(), output.data(), period).u32BufferFlags, BUFFER_VALID);

    // Silent periods well past the crossfeed's tail plus a short graph's, and nowhere near 2^32.
    const std::uint32_t silentPeriods = (crossfeedTail + 960) / period + 20;
    std::uint32_t ringing = 0;
    for (std::uint32_t i = 0; i < silentPeriods; ++i) {
        const auto out = stream->process(rt, nullptr, output.data(), period, BUFFER_SILENT);
        ASSERT_EQ(out.u32ValidFrameCount, period);
        if (out.u32BufferFlags != BUFFER_VALID) break;
        ++ringing;
    }
    EXPECT_GE(ringing, (crossfeedTail + 960) / period) << "the tail ended before the stages' and the graph's";
    if (GetParam().ringsPastTheCount)
        EXPECT_EQ(ringing, silentPeriods);
    else
        EXPECT_LT(ringing, silentPeriods);
}

INSTANTIATE_TEST_SUITE_P(GraphTails, SilenceTailTest,
                         testing::Values(TailCase{"ShortGraph", 960, false},
                                         TailCase{"GraphTailFillsTheCounter", 0xFFFFFFFFu, true},
                                         TailCase{"GraphTailJustBelowTheTop", 0xFFFFFFFFu - 100, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
