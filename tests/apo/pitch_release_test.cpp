// A pitch shift set back to none while the stream runs: the object drops the shifter, says it took
// the command up, and the tone comes out at its own pitch again.
#include "locked_effect_test.hpp"
#include "tallomir/windows/runtime_pitch_command.hpp"

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

namespace {

using namespace platform;
using namespace platform::com;

// Rising zero crossings per second of the left channel, between the first and the last crossing.
double dominantFrequency(const std::vector<float>& interleaved, std::uint32_t rate) {
    std::vector<double> crossings;
    for (std::size_t i = 2; i < interleaved.size(); i += 2) {
        const float a = interleaved[i - 2], b = interleaved[i];
        if (a < 0.0f && b >= 0.0f) crossings.push_back(double(i / 2 - 1) + double(-a) / double(b - a));
    }
    if (crossings.size() < 3) return 0.0;
    return double(crossings.size() - 1) * rate / (crossings.back() - crossings.front());
}

TEST_F(LockedEffectTest, APitchShiftSetBackToNoneLeavesTheToneAtItsOwnPitch) {
    const std::uint32_t rate = 48000, period = rate / 100;
    openLocked(rate);
    if (HasFatalFailure()) return;
    TestStream& stream = *this->stream;

    // A 1 kHz tone, one period after another.
    std::uint64_t frame = 0;
    std::vector<float> tone(2 * period), output(2 * period);
    auto run = [&](std::vector<float>* heard) {
        for (std::uint32_t i = 0; i < period; ++i, ++frame)
            tone[2 * i] = tone[2 * i + 1] =
                0.25f * float(std::sin(2.0 * std::numbers::pi * 1000.0 * double(frame) / rate));
        stream.process(rt, tone.data(), output.data(), period);
        if (heard) heard->insert(heard->end(), output.begin(), output.end());
    };
    // The workers prepare the object's new states between periods, as the engine's own pace allows.
    auto runUntil = [&](std::uint32_t generation) {
        for (int i = 0; i < 2500 && mapped().pitch.preparedGeneration != generation; ++i) {
            run(nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return mapped().pitch.preparedGeneration == generation;
    };
    auto heardFrequency = [&] {
        for (int i = 0; i < 100; ++i) run(nullptr);  // the fade between the two states ends
        std::vector<float> heard;
        for (int i = 0; i < 50; ++i) run(&heard);
        return dominantFrequency(heard, rate);
    };

    auto block = equalizerBlock({}, 0.0f, 0);
    block.sampleRate = block.formatSampleRate = rate;
    block.formatChannels = 2;
    block.pitch = tallomir::windows::makePitchCommand(rate, 2, -3.0, 0.0, 1, 0);
    ASSERT_NE(publish(block), 0u);
    ASSERT_TRUE(runUntil(1));
    EXPECT_NEAR(heardFrequency(), 1000.0 * std::pow(2.0, -300.0 / 1200.0), 0.5);

    block.pitch = tallomir::windows::makePitchCommand(rate, 2, 0.0, 0.0, 2, 0);
    ASSERT_EQ(block.pitch.enabled, 0u);
    ASSERT_NE(publish(block), 0u);
    EXPECT_TRUE(runUntil(2)) << "the object never took up the pitch shift's removal";
    EXPECT_NEAR(heardFrequency(), 1000.0, 0.5);

}

}  // namespace
