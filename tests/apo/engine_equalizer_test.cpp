// The processing object as the engine stand-in loads it from an endpoint's slot: the published
// equalizer is heard in the sink exactly as an offline run of the same filters, a new preset
// crossfades, turning the equalizer off fades to the unchanged signal, and a block with
// processing off passes audio unchanged.
#include "apo_sandbox.hpp"
#include "system_eq_presets/preset_text_import.hpp"

#include <algorithm>

namespace {

using namespace platform;
using tallomir::windows::RuntimeControlBlock;

std::vector<zemb::EQBand> presetBands(float& preampDb) {
    const auto parsed = zemb::parseEqualizerApoText(kTenBandPresetText);
    EXPECT_TRUE(parsed.hasNoErrors());
    preampDb = parsed.preset.preamp;
    return parsed.preset.bands;
}

std::vector<float> slice(const std::vector<float>& samples, std::size_t firstFrame, std::size_t frames) {
    return {samples.begin() + static_cast<std::ptrdiff_t>(firstFrame * 2),
            samples.begin() + static_cast<std::ptrdiff_t>((firstFrame + frames) * 2)};
}

double largestStep(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    double worst = 0.0;
    for (std::size_t f = std::max<std::size_t>(from, 1); f < to; ++f)
        for (int c = 0; c < 2; ++c) worst = std::max(worst, std::fabs(double{samples[f * 2 + c]} - samples[(f - 1) * 2 + c]));
    return worst;
}

class ApoEngineTest : public ApoSandboxTest {
protected:
    // Starts the engine with the object in the endpoint slot and a render stream holding `played`.
    std::unique_ptr<AudioClient> startWith(const std::vector<float>& played) {
        placeSlot(renderId(), 7, REG_SZ, {kEndpointEffectText});
        startEngine();
        auto client = openRenderStream(renderId(), event_);
        EXPECT_TRUE(client);
        played_ = &played;
        return client;
    }
    // Plays the next `periods` periods of the signal.
    void play(AudioClient& client, std::uint32_t periods) {
        writeFrames(client, played_->data() + std::size_t{position_} * 2, periods * 480, 8);
        position_ += periods * 480;
        engine_->step(periods);
    }
    const std::vector<float>* played_ = nullptr;
    std::uint32_t position_ = 0;
    AudioStreamEvent event_;
};

TEST_F(ApoEngineTest, APublishedTenBandPresetIsHeardAsTheOfflineRunAndANewPresetCrossfades) {
    createRuntimeFile(renderId());
    float preampDb = 0.0f;
    const auto bands = presetBands(preampDb);
    ASSERT_EQ(bands.size(), 10u);
    const RuntimeControlBlock first = equalizerBlock(bands, preampDb, 0);
    ASSERT_NE(publish(first), 0u);

    const auto played = sine(9600, 2, 997.0, 0.5f);
    auto client = startWith(played);
    ASSERT_EQ(engine_->loadedEffects(renderId()), std::vector<std::string>{kEndpointEffectText});
    play(*client, 10);  // 4800 frames with the first preset

    auto brighter = bands;
    for (auto& band : brighter) band.gainDb = -band.gainDb;
    const RuntimeControlBlock second = equalizerBlock(brighter, -3.0f, 20);  // 960 frames of crossfade
    ASSERT_NE(publish(second), 0u);
    play(*client, 10);

    const auto sink = sinkOf(renderId());
    ASSERT_EQ(sink.framesWritten, 9600u);
    const auto a = offlineRun(first, played);
    const auto b = offlineRun(second, played);
    const auto expected = offlineRun(first, played, 4800, &second, 960);
    EXPECT_LT(largestDifference(slice(sink.samples, 0, 4800), slice(a, 0, 4800)), 1e-5);
    // The fade as the chain makes it, and no step larger than the two signals take themselves.
    EXPECT_LT(largestDifference(sink.samples, expected), 1e-5);
    // (a frame of the fade moves by at most the larger signal's own step plus 1/L of their gap)
    EXPECT_LE(largestStep(sink.samples, 4790, 5800),
              std::max(largestStep(a, 4790, 5800), largestStep(b, 4790, 5800)) +
                  largestDifference(slice(a, 4800, 960), slice(b, 4800, 960)) / 960.0 + 1e-6);
    EXPECT_EQ(mapped().report.sampleRate, 48000u);
    EXPECT_GT(mapped().report.counter, 0u);
}

TEST_F(ApoEngineTest, TurningTheEqualizerOffFadesToTheUnchangedSignalAndProcessingOffPassesAudio) {
    createRuntimeFile(renderId());
    float preampDb = 0.0f;
    const RuntimeControlBlock on = equalizerBlock(presetBands(preampDb), preampDb, 0);
    ASSERT_NE(publish(on), 0u);
    const auto played = sine(9600, 2, 440.0, 0.5f);
    auto client = startWith(played);
    play(*client, 5);
    RuntimeControlBlock off = on;
    off.enabled = 0;
    off.transitionMs = 10;  // 480 frames
    ASSERT_NE(publish(off), 0u);
    play(*client, 5);
    play(*client, 10);

    const auto sink = sinkOf(renderId());
    ASSERT_EQ(sink.framesWritten, 9600u);
    const auto a = offlineRun(on, played);
    EXPECT_LT(largestDifference(slice(sink.samples, 0, 2400), slice(a, 0, 2400)), 1e-5);
    for (std::size_t k = 0; k < 480; ++k) {
        const double p = double(k + 1) / 480;
        const std::size_t i = (2400 + k) * 2;
        ASSERT_NEAR(sink.samples[i], a[i] + (played[i] - a[i]) * p, 1e-5) << "frame " << k;
    }
    // After the fade: the samples exactly as played.
    EXPECT_TRUE(std::equal(sink.samples.begin() + 2880 * 2, sink.samples.end(), played.begin() + 2880 * 2));
}

TEST_F(ApoEngineTest, WithoutARuntimeFileOrWithProcessingOffTheAudioPassesBitForBit) {
    for (const bool withFile : {false, true}) {
        SCOPED_TRACE(withFile ? "processing off" : "no runtime file");
        if (withFile) {
            TearDown();
            SetUp();
            createRuntimeFile(renderId());
            float preampDb = 0.0f;
            RuntimeControlBlock block = equalizerBlock(presetBands(preampDb), preampDb, 5);
            block.enabled = 0;
            ASSERT_NE(publish(block), 0u);
        }
        const auto played = sine(4800, 2, 1234.0, 0.7f);
        auto client = startWith(played);
        play(*client, 10);
        const auto sink = sinkOf(renderId());
        EXPECT_EQ(sink.samples, played);
        client.reset();
        engine_.reset();
        position_ = 0;
    }
}

}  // namespace
