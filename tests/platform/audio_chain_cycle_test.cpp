// The chain's cycles as PipeWire's graph runs them, with an equalizer in the chain: a 1 kHz tone
// through a narrow 6 dB cut at 1 kHz (the EQ'd sound 6 dB under the played one). When the graph goes on
// without the chain for a cycle or more (a dropout), the tone has moved on by the time the chain
// runs again, and the filters answer that jump louder than the sound itself unless the chain's
// output comes back from silence. Only an output chain's sound does; a capture chain, a graph
// that merely went on at its usual pace and one that stood still give what the chain gives.
#include "platform/audio_chain_cycle.hpp"

#include "dsp/biquad_design.hpp"
#include "dsp/biquad_section.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace audio_chain_cycle_test_cases {

using platform::ChainClock;
using platform::ChainCycle;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kCycle = 1024;  // PipeWire's default cycle
constexpr std::uint64_t kPeriodNsec = std::uint64_t{kCycle} * 1'000'000'000 / kRate;
constexpr std::size_t kWindow = kRate / 200;  // 5 ms, as the sound is judged

// The equalizer of the case: one band cutting 1 kHz by 6 dB at Q 4, one filter per channel.
class CutAt1k {
public:
    CutAt1k() {
        const auto c = zemb::designBandBiquad({zemb::EQFilterType::Peaking, 1000.0f, -6.0f, 4.0f, true}, kRate);
        left_.setCoefficients(c);
        right_.setCoefficients(c);
    }
    void process(float* frames, std::uint32_t count) {
        for (std::uint32_t f = 0; f < count; ++f) {
            frames[2 * f] = static_cast<float>(left_.process(frames[2 * f]));
            frames[2 * f + 1] = static_cast<float>(right_.process(frames[2 * f + 1]));
        }
    }

private:
    zemb::BiquadSection left_, right_;
};

// The played tone at the graph's position: it goes on whether the chain runs or not.
float tone(std::uint64_t position) {
    return 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(position) / kRate));
}

// What the chain's cycles gave: one channel, its cycles one after another (the gap not heard
// through the chain is left out), and where the cycle after the gap begins.
struct Heard {
    std::vector<float> chain;      // through ChainCycle
    std::vector<float> filtered;   // the same cycles through the equalizer alone
    std::size_t resumedAt = 0;
};

struct Gap {
    std::uint64_t missedCycles;  // cycles the graph ran without the chain
    std::uint64_t nsecLater;     // when the chain's next cycle starts, after its last
};

// 40 cycles of steady tone, the gap, 20 cycles more.
Heard runAcross(bool render, Gap gap) {
    CutAt1k chainFilter, alone;
    ChainCycle cycle;
    cycle.configure(2, kRate, 480, render, [&](float* frames, std::uint32_t count) { chainFilter.process(frames, count); });
    cycle.restart(1.0f);
    Heard heard;
    std::vector<float> left(kCycle), right(kCycle), outLeft(kCycle), outRight(kCycle), interleaved(2 * kCycle);
    std::uint64_t position = 0, nsec = 1'000'000'000;
    for (int k = 0; k < 60; ++k) {
        if (k == 40) {
            position += gap.missedCycles * kCycle;
            nsec += gap.nsecLater - kPeriodNsec;
            heard.resumedAt = heard.chain.size();
        }
        for (std::uint32_t f = 0; f < kCycle; ++f) {
            left[f] = right[f] = tone(position + f);
            interleaved[2 * f] = interleaved[2 * f + 1] = left[f];
        }
        const float* in[] = {left.data(), right.data()};
        const float* straight[] = {nullptr, nullptr};
        float* out[] = {outLeft.data(), outRight.data()};
        cycle.run({nsec, position, kCycle, 1, kRate}, in, straight, out, kCycle);
        alone.process(interleaved.data(), kCycle);
        heard.chain.insert(heard.chain.end(), outLeft.begin(), outLeft.end());
        for (std::uint32_t f = 0; f < kCycle; ++f) heard.filtered.push_back(interleaved[2 * f]);
        position += kCycle;
        nsec += kPeriodNsec;
    }
    return heard;
}

float windowLevel(const std::vector<float>& samples, std::size_t from) {
    double sum = 0.0;
    for (std::size_t i = from; i < from + kWindow; ++i) sum += double{samples[i]} * samples[i];
    return static_cast<float>(std::sqrt(sum / kWindow));
}

float decibels(float ratio) { return 20.0f * std::log10(ratio); }

struct DropoutCase {
    const char* name;
    Gap gap;
};

class ChainAfterADropout : public ::testing::TestWithParam<DropoutCase> {};

// An output chain the graph went on without: every 5 ms window after the gap (taken a millisecond
// apart) stays at or under the EQ'd steady level, and the chain is back at that level within 10 ms.
TEST_P(ChainAfterADropout, AnOutputChainComesBackWithoutAWindowAboveTheEqualizedLevel) {
    const Heard heard = runAcross(true, GetParam().gap);
    const float steady = windowLevel(heard.chain, heard.resumedAt - 4 * kWindow);
    const float played = 0.5f / std::sqrt(2.0f);
    ASSERT_NEAR(decibels(steady / played), -6.0f, 0.1f) << "the equalizer's steady cut";
    float loudest = 0.0f;
    std::size_t loudestAt = 0;
    for (std::size_t at = heard.resumedAt; at + kWindow <= heard.resumedAt + 40 * kWindow; at += kWindow / 5)
        if (const float level = windowLevel(heard.chain, at); level > loudest) {
            loudest = level;
            loudestAt = at - heard.resumedAt;
        }
    EXPECT_LE(decibels(loudest / steady), 0.05f)
        << "a window " << loudestAt * 1000 / kRate << " ms after the dropout stands "
        << decibels(loudest / steady) << " dB over the EQ'd level";
    EXPECT_NEAR(decibels(windowLevel(heard.chain, heard.resumedAt + 2 * kWindow) / steady), 0.0f, 0.05f);
}

INSTANTIATE_TEST_SUITE_P(Gaps, ChainAfterADropout,
                         ::testing::Values(DropoutCase{"OneCycleMissed", {1, 2 * kPeriodNsec}},
                                           DropoutCase{"TwoCyclesMissed", {2, 3 * kPeriodNsec}},
                                           DropoutCase{"FiveCyclesMissed", {5, 6 * kPeriodNsec}},
                                           DropoutCase{"ElevenCyclesMissed", {11, 12 * kPeriodNsec}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct UntouchedCase {
    const char* name;
    bool render;
    Gap gap;
};

class ChainWithoutADropout : public ::testing::TestWithParam<UntouchedCase> {};

// A capture chain after the same gap, an output chain whose graph moved its position on while its
// cycles came at their usual pace, and one whose graph stood still for a second (a new sound):
// the chain's own result throughout, sample for sample.
TEST_P(ChainWithoutADropout, TheChainGivesWhatItsFiltersGive) {
    const Heard heard = runAcross(GetParam().render, GetParam().gap);
    ASSERT_EQ(heard.chain.size(), heard.filtered.size());
    for (std::size_t i = 0; i < heard.chain.size(); ++i)
        ASSERT_EQ(heard.chain[i], heard.filtered[i]) << "sample " << i << " (the gap ends at " << heard.resumedAt << ")";
}

INSTANTIATE_TEST_SUITE_P(Gaps, ChainWithoutADropout,
                         ::testing::Values(UntouchedCase{"CaptureChainThreeCyclesMissed", false, {3, 4 * kPeriodNsec}},
                                           UntouchedCase{"OutputChainAtItsUsualPace", true, {3, kPeriodNsec}},
                                           UntouchedCase{"OutputChainAfterTheGraphStoodStill", true,
                                                         {47, 1'000'000'000}}),
                         [](const auto& info) { return std::string(info.param.name); });

// How long the chain has run steadily counts only the cycles of the driver that runs it now: a
// chain another driver ran until a moment ago has earned nothing with the device's clock, however
// steadily it ran, and starts counting again with its first cycle there.
TEST(ChainCycleSteadiness, CountsOnlyTheCyclesOfTheDriverThatRunsTheChainNow) {
    ChainCycle cycle;
    cycle.configure(2, kRate, 480, true, [](float*, std::uint32_t) {});
    cycle.restart(0.0f);
    std::vector<float> in(kCycle, 0.1f), out(kCycle);
    const float* inputs[] = {in.data(), in.data()};
    const float* straight[] = {nullptr, nullptr};
    float* outputs[] = {out.data(), out.data()};
    std::uint64_t position = 0, nsec = 1'000'000'000;
    const auto run = [&](std::uint32_t driver, int cycles) {
        for (int k = 0; k < cycles; ++k, position += kCycle, nsec += kPeriodNsec)
            cycle.run({nsec, position, kCycle, 1, kRate, driver}, inputs, straight, outputs, kCycle);
    };
    constexpr std::uint32_t kOwnDriver = 31, kDevice = 26;
    run(kOwnDriver, 20);
    EXPECT_EQ(cycle.steadyNsecWith(kOwnDriver), 19 * kPeriodNsec);
    EXPECT_EQ(cycle.steadyNsecWith(kDevice), 0u);
    run(kDevice, 1);
    EXPECT_EQ(cycle.steadyNsecWith(kDevice), 0u) << "its first cycle with the device";
    EXPECT_EQ(cycle.steadyNsecWith(kOwnDriver), 0u);
    run(kDevice, 5);
    EXPECT_EQ(cycle.steadyNsecWith(kDevice), 5 * kPeriodNsec);
    EXPECT_EQ(cycle.steadyNsec(), 5 * kPeriodNsec);
}

}  // namespace audio_chain_cycle_test_cases
