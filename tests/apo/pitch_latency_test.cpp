// The delay the pitch stage really adds, measured with a click through the object, against the
// figures the system states for it: the latency the runtime file publishes and the shifter
// reports. The click is followed by silent buffers, so it is heard only if the object's silence
// tail outlasts the real delay.
#include "locked_effect_test.hpp"
#include "tallomir/windows/apo-runtime/object/tallomir_apo.hpp"
#include "tallomir/windows/runtime_pitch_command.hpp"

#include <chrono>
#include <cmath>
#include <thread>

namespace {

using namespace platform;
using namespace platform::com;

class PitchLatencyTest : public LockedEffectTest, public testing::WithParamInterface<std::uint32_t> {};

TEST_P(PitchLatencyTest, AClickThroughThePitchStageComesOutAfterTheReportedLatency) {
    const std::uint32_t rate = GetParam();
    const std::uint32_t period = rate / 100;
    openLocked(rate);
    if (HasFatalFailure()) return;
    TestStream& stream = *this->stream;

    auto block = equalizerBlock({}, 0.0f, 0);
    block.sampleRate = rate;
    block.formatSampleRate = rate;
    block.formatChannels = 2;
    block.pitch = tallomir::windows::makePitchCommand(rate, 2, -2.0, 0.0, 1, 0);
    ASSERT_NE(publish(block), 0u);
    std::vector<float> silence(2 * period, 0.0f), output(2 * period);
    for (int i = 0; i < 2500 && mapped().pitch.preparedGeneration != 1; ++i) {
        stream.process(rt, silence.data(), output.data(), period);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(mapped().pitch.preparedGeneration, 1u);
    // Let the fade from the unshifted stream end.
    for (int i = 0; i < 100; ++i) stream.process(rt, silence.data(), output.data(), period);

    // A click, then buffers the engine marks silent; the output's largest sample marks the delay.
    std::vector<float> heard;
    std::vector<float> click(2 * period, 0.0f);
    click[0] = click[1] = 1.0f;
    for (int p = 0; p < 60; ++p) {
        stream.process(rt, p == 0 ? click.data() : silence.data(), output.data(), period,
                       p == 0 ? BUFFER_VALID : BUFFER_SILENT);
        heard.insert(heard.end(), output.begin(), output.end());
    }
    std::size_t loudest = 0;
    for (std::size_t i = 0; i < heard.size(); i += 2)
        if (std::fabs(heard[i]) > std::fabs(heard[loudest])) loudest = i;
    const std::size_t measured = loudest / 2;
    const std::uint32_t published = tallomir::windows::pitchLatencyFrames(rate);
    const std::uint64_t shifterFigure = static_cast<tallomir::apo::TallomirAPO*>(object)->reportedLatencyFrames();
    RecordProperty("measuredDelayFrames", static_cast<int>(measured));
    SCOPED_TRACE("measured " + std::to_string(measured) + " frames, published " + std::to_string(published) +
                 ", shifter " + std::to_string(shifterFigure));
    // Both figures are the lookahead plus one block, and the click comes out within 2 ms of them.
    EXPECT_EQ(published, rate * 40 / 1000 + 256);
    EXPECT_EQ(shifterFigure, published);
    EXPECT_GT(std::fabs(heard[loudest]), 0.1f);
    EXPECT_NEAR(static_cast<double>(measured), static_cast<double>(published), rate / 500.0);

}

INSTANTIATE_TEST_SUITE_P(Rates, PitchLatencyTest, testing::Values(44100u, 48000u),
                         [](const testing::TestParamInfo<std::uint32_t>& info) {
                             return "Rate" + std::to_string(info.param);
                         });

}  // namespace
