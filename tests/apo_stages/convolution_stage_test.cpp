// The convolution stage: units against direct convolution computed offline, the two mixes, the
// crossfades, the take-over of a prepared stage, the assembly's choices and refusals, and the
// hashes that identify a response.
#include "tallomir/windows/apo-runtime/stages/convolution_assembly.hpp"
#include "tallomir/windows/apo-runtime/stages/convolution_stage.hpp"

#include "dsp/biquad_design.hpp"
#include "stage_fixtures.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <memory>

namespace {

using namespace tallomir::windows;

// A payload whose convolution is on and mixes the convolved signal alone.
RuntimeControlBlock convolutionPayload(std::uint32_t frames, std::uint32_t channels, bool partitioned,
                                       std::uint32_t blockFrames = 256) {
    auto payload = zemb::test::enabledPayload(48000);
    payload.convolutionEnabled = 1;
    // The payload carries only the shape here. The samples go to assembleConvolutionStage as a
    // separate array; the hash tests are the ones that fill the inline samples or the file fields.
    payload.irFrames = frames;
    payload.irChannels = channels;
    payload.partitioned = partitioned ? 1 : 0;
    payload.blockFrames = blockFrames;
    payload.wet = 1.0f;
    payload.dry = 0.0f;
    return payload;
}

// Runs an interleaved block through a stage frame by frame.
void runStage(ConvolutionStage& stage, std::vector<float>& block, std::uint32_t channels) {
    // Works in place, so callers keep a copy of the input when they need it for comparison. The
    // block must hold whole frames, since each step hands the stage `channels` values. Histories
    // and crossfades stay in the stage, so a second call goes on where the first ended.
    for (std::size_t at = 0; at < block.size(); at += channels) stage.processFrame(block.data() + at, channels);
}

// Output channel c of the direct convolution of an interleaved input with response channel r.
std::vector<double> convolveOffline(const std::vector<float>& input, std::uint32_t channels, std::uint32_t c,
                                    const std::vector<float>& response, std::uint32_t responseChannels,
                                    std::uint32_t r) {
    const std::size_t frames = input.size() / channels, taps = response.size() / responseChannels;
    // Summed in double, which keeps the reference's own rounding far below the tolerance it is
    // compared with.
    std::vector<double> out(frames, 0.0);
    // The result is cut to the length of the input, and input before frame 0 counts as silence:
    // with 3 taps, frame 1 sums only k = 0 and k = 1.
    for (std::size_t n = 0; n < frames; ++n)
        for (std::size_t k = 0; k <= n && k < taps; ++k)
            out[n] += static_cast<double>(response[k * responseChannels + r]) * input[(n - k) * channels + c];
    return out;
}

// Compares each output channel with the offline convolution by the response channel that
// `responseOfChannel` names for it, shifted by `delay` frames. Only the largest error is checked,
// which gives one message per channel instead of one per sample.
void expectConvolution(const std::vector<float>& output, const std::vector<float>& input, std::uint32_t channels,
                       const std::vector<float>& response, std::uint32_t responseChannels,
                       const std::vector<std::uint32_t>& responseOfChannel, std::uint32_t delay) {
    const std::size_t frames = input.size() / channels;
    for (std::uint32_t c = 0; c < channels; ++c) {
        const auto expected = convolveOffline(input, channels, c, response, responseChannels, responseOfChannel[c]);
        double worst = 0.0;
        for (std::size_t n = 0; n < frames; ++n) {
            // The frames before the delay has passed must be silent: with a delay of 64, frame 63
            // is expected to be 0 and frame 64 to equal expected[0].
            const double want = n >= delay ? expected[n - delay] : 0.0;
            worst = std::max(worst, std::fabs(output[n * channels + c] - want));
        }
        EXPECT_LT(worst, 1e-4) << "channel " << c;
    }
}

TEST(ConvolutionStage, DirectModeEqualsDirectConvolutionAndReusesResponseChannelZero) {
    const std::uint32_t frames = 300, channels = 4;
    // The two response channels carry different noise, so a stream channel that plays the wrong
    // one misses the tolerance.
    const auto response = zemb::test::noise(frames * 2, 0.1, 11);
    auto payload = convolutionPayload(frames, 2, false);
    auto stage = std::make_unique<ConvolutionStage>();
    ASSERT_TRUE(assembleConvolutionStage(*stage, 48000, channels, response.data(), response.size(), frames, 2, payload));
    EXPECT_TRUE(stage->current().directMode());
    // 2000 frames against 300 taps: from frame 299 on, every tap takes part in the sum.
    const auto input = zemb::test::noise(2000 * channels, 0.5, 12);
    auto output = input;
    runStage(*stage, output, channels);
    // Channels 2 and 3 play response channel 0 in direct mode.
    expectConvolution(output, input, channels, response, 2, {0, 1, 0, 0}, 0);
}

TEST(ConvolutionStage, PartitionedModeEqualsDirectConvolutionOneBlockLater) {
    // 3000 is not a multiple of 64 (46 x 64 = 2944, 56 left over), so the end of the response does
    // not fall on a block boundary.
    const std::uint32_t frames = 3000, channels = 6;
    const auto response = zemb::test::noise(frames * 2, 0.05, 21);
    auto payload = convolutionPayload(frames, 2, true, 16);  // 16 becomes 64
    auto stage = std::make_unique<ConvolutionStage>();
    ASSERT_TRUE(assembleConvolutionStage(*stage, 48000, channels, response.data(), response.size(), frames, 2, payload));
    EXPECT_FALSE(stage->current().directMode());
    EXPECT_EQ(stage->current().partitionFrames(), 64u);
    // Longer than the response and the delay together (3064 frames), so the last taps reach the
    // compared output too.
    const auto input = zemb::test::noise(4000 * channels, 0.5, 22);
    auto output = input;
    runStage(*stage, output, channels);
    // Channels 0, 2, 4 play response channel 0; 1, 3, 5 response channel 1.
    expectConvolution(output, input, channels, response, 2, {0, 1, 0, 1, 0, 1}, 64);
    // The tail is the response plus the one block of delay: 3000 + 64 = 3064 frames.
    EXPECT_EQ(stage->tailFrames(), frames + 64);
}

TEST(ConvolutionStage, AMonoResponseFeedsBothChannelsOfAStereoStream) {
    const auto response = zemb::test::noise(700, 0.1, 31);
    // Keeps the default block of 256 frames, which is also the delay expected below.
    auto payload = convolutionPayload(700, 1, true);
    auto stage = std::make_unique<ConvolutionStage>();
    ASSERT_TRUE(assembleConvolutionStage(*stage, 48000, 2, response.data(), response.size(), 700, 1, payload));
    const auto input = zemb::test::noise(3000 * 2, 0.5, 32);
    auto output = input;
    runStage(*stage, output, 2);
    expectConvolution(output, input, 2, response, 1, {0, 0}, 256);
}

TEST(ConvolutionAssembly, ChoosesDirectOrPartitionedAndLimitsTheBlock) {
    struct Case {
        std::uint32_t frames;
        bool partitioned;
        std::uint32_t blockFrames;
        bool direct;
        std::uint32_t partition;
    };
    // The first two rows sit on the limit: 512 taps stay direct, while 513 go to the partitioned
    // engine although the payload did not ask for it. When it does ask, even 10 taps are
    // partitioned. Block sizes are held between 64 and 256, so 16 and 0 become 64 and 1024 becomes
    // 256, and the limited size is reported in direct mode as well.
    const Case cases[] = {
        {512, false, 256, true, 256},   {513, false, 256, false, 256}, {10, true, 256, false, 256},
        {100, true, 16, false, 64},     {100, true, 1024, false, 256}, {100, false, 0, true, 64},
    };
    for (const Case& c : cases) {
        const auto response = zemb::test::noise(c.frames, 0.1, c.frames);
        auto stage = std::make_unique<ConvolutionStage>();
        ASSERT_TRUE(assembleConvolutionStage(*stage, 48000, 2, response.data(), response.size(), c.frames, 1,
                                             convolutionPayload(c.frames, 1, c.partitioned, c.blockFrames)));
        EXPECT_EQ(stage->current().directMode(), c.direct) << c.frames;
        EXPECT_EQ(stage->current().partitionFrames(), c.partition) << c.frames;
        EXPECT_TRUE(stage->enabled());
    }
}

TEST(ConvolutionAssembly, RefusedRequestsLeaveTheStageAsItWas) {
    const auto response = zemb::test::noise(200, 0.1, 41);
    const auto payload = convolutionPayload(100, 2, false);
    auto stage = std::make_unique<ConvolutionStage>();
    ASSERT_TRUE(assembleConvolutionStage(*stage, 48000, 2, response.data(), 200, 100, 2, payload));
    // The signature covers the shape and every sample, so comparing it after a refusal shows
    // whether the response was touched.
    const std::uint64_t signature = stage->signature();
    struct Case {
        const char* name;
        std::uint32_t rate, channels, frames, responseChannels;
        std::uint64_t values;
    };
    // Each row spoils one argument of a call that is otherwise accepted. The last one offers 199
    // values where 100 frames x 2 channels need 200.
    const Case cases[] = {
        {"rate 0", 0, 2, 100, 2, 200},          {"no channels", 48000, 0, 100, 2, 200},
        {"33 channels", 48000, 33, 100, 2, 200}, {"no frames", 48000, 2, 0, 2, 200},
        {"no response channels", 48000, 2, 100, 0, 200}, {"value count", 48000, 2, 100, 2, 199},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(assembleConvolutionStage(*stage, c.rate, c.channels, response.data(), c.values, c.frames,
                                              c.responseChannels, payload))
            << c.name;
        // A refusal that came only after part of the stage had been overwritten would show in one
        // of these three values.
        EXPECT_EQ(stage->signature(), signature) << c.name;
        EXPECT_EQ(stage->channels(), 2u) << c.name;
        EXPECT_EQ(stage->current().tapsPerChannel(), 100u) << c.name;
    }
    // An all-zero response gives the partitioned engine nothing to convolve: refused as well.
    const std::vector<float> silent(2000, 0.0f);
    // The shape is valid here, 1000 x 2 = 2000 values, so only the content can cause the refusal.
    EXPECT_FALSE(assembleConvolutionStage(*stage, 48000, 2, silent.data(), 2000, 1000, 2, convolutionPayload(1000, 2, true)));
    EXPECT_EQ(stage->signature(), signature);
}

// A one-tap response of `gain`, the mix convolved-only: the stage multiplies by `gain`.
std::unique_ptr<ConvolutionStage> gainStage(float gain, RuntimeControlBlock payload = convolutionPayload(1, 1, false)) {
    // One tap, not partitioned, means direct mode without delay: the gain is visible in the very
    // frame that is fed. `gain` lives only as long as this call while the tests play the stage
    // afterwards, so the assembly must not hold on to its address.
    auto stage = std::make_unique<ConvolutionStage>();
    // EXPECT, because the ASSERT macros can only be used in functions that return void.
    EXPECT_TRUE(assembleConvolutionStage(*stage, 48000, 2, &gain, 1, 1, 1, payload));
    return stage;
}

// Stereo frames of constant 1.0, so each output sample reads directly as the total gain of the
// stage.
std::vector<float> ones(std::uint32_t frames) { return std::vector<float>(2 * frames, 1.0f); }

TEST(ConvolutionMix, ModeZeroWeighsTheWholeDrySignalAndAMixChangeCrossfades) {
    auto payload = convolutionPayload(1, 1, false);
    payload.wet = 0.25f;
    payload.dry = 0.5f;
    payload.volumeLinear = 2.0f;
    auto stage = gainStage(1.0f, payload);
    auto block = ones(4);
    runStage(*stage, block, 2);
    // The volume scales the convolved part only: 1 x 2 x 0.25 + 0.5 = 1.0. Applied to the dry part
    // as well, it would give 1.5.
    EXPECT_FLOAT_EQ(block[0], 1.0f * 2.0f * 0.25f + 0.5f);

    payload.wet = 1.0f;
    payload.dry = 0.0f;
    payload.volumeLinear = 1.0f;
    // Crossfades over 100 frames to a mix that also totals 1.0 (1 x 1 x 1 + 0), so the output has
    // to stay level throughout: weights that did not add up to 1 would show as a dip or a bump.
    stage->applyConvolutionMix(payload, 100);
    block = ones(200);
    runStage(*stage, block, 2);
    for (std::uint32_t k = 0; k < 200; ++k) {
        // The new mix weighs 0.01 in the first frame and 1.0 in the hundredth, then stays there.
        const float t = std::min((k + 1) / 100.0f, 1.0f);
        EXPECT_NEAR(block[2 * k], 1.0f + (1.0f - 1.0f) * t, 1e-6f);
    }
    // The same settings again: nothing changes, no crossfade.
    stage->applyConvolutionMix(payload, 100);
    // Means something only because the 200 frames above outlasted the first crossfade of 100.
    EXPECT_FALSE(stage->current().mixCrossfading());
}

TEST(ConvolutionMix, ModeOneRemovesTheDrySignalOnlyInsideTheBand) {
    // A high-pass band limit at 2 kHz (bilinear Butterworth); wet 0, dry 0: what is left of the
    // dry signal is its share below the band.
    auto payload = convolutionPayload(1, 1, false);
    payload.crossover = 1;
    payload.wet = 0.0f;
    payload.dry = 0.0f;
    // The tangent makes up for the frequency warping of the bilinear transform and puts the cutoff
    // at exactly 2 kHz. Here k is about 0.1317 and n about 0.831.
    const double k = std::tan(std::numbers::pi * 2000.0 / 48000.0);
    const double n = 1.0 / (1.0 + std::numbers::sqrt2 * k + k * k);
    payload.highPassSectionCount = 1;
    // Order b0, b1, b2, a1, a2, already divided by a0. The numerator n, -2n, n adds up to 0, so a
    // constant signal does not pass the high-pass.
    payload.highPassSections[0] = {static_cast<float>(n), static_cast<float>(-2.0 * n), static_cast<float>(n),
                                   static_cast<float>(2.0 * (k * k - 1.0) * n),
                                   static_cast<float>((1.0 - std::numbers::sqrt2 * k + k * k) * n)};
    // Offline: x - HP(x), the high-pass's own phase included.
    const RuntimeSection& hp = payload.highPassSections[0];
    for (double hz : {100.0, 1000.0, 12000.0}) {
        // A new stage for each tone, so no filter memory of the previous one is left in the
        // measurement.
        auto stage = gainStage(1.0f, payload);
        const auto mono = zemb::test::sine(9600, hz, 48000, 0.5);
        auto block = zemb::test::interleave({mono, mono});
        runStage(*stage, block, 2);
        // Measures the second half of the tone, after the filter has settled. 4800 frames hold
        // whole periods of all three tones (10, 100 and 1200), and dividing by the input amplitude
        // 0.5 turns the result into a gain.
        const double kept = zemb::test::amplitudeAt(block, 4800, 4800, hz, 48000, 2, 0) / 0.5;
        const auto h = zemb::biquadComplexResponse({hp.b0, hp.b1, hp.b2, hp.a1, hp.a2}, hz, 48000);
        // The subtraction has to be complex. At the cutoff itself the high-pass has magnitude
        // 0.707 with a 90 degree phase shift, so x - HP(x) has magnitude 1.22, not 1 - 0.707 =
        // 0.29.
        const double expected = std::abs(1.0 - std::complex<double>(h.real, h.imag));
        EXPECT_NEAR(kept, expected, 0.005) << hz;
    }
    const auto low = zemb::biquadComplexResponse({hp.b0, hp.b1, hp.b2, hp.a1, hp.a2}, 100.0, 48000);
    EXPECT_GT(std::abs(1.0 - std::complex<double>(low.real, low.imag)), 0.99);  // below the band: kept
    // Mode 0 with the same settings leaves nothing at all.
    payload.crossover = 0;
    auto stage = gainStage(1.0f, payload);
    auto block = ones(16);
    runStage(*stage, block, 2);
    // Index 30 is the left sample of the last of the 16 frames. With both weights 0 the result is
    // exactly zero, so no tolerance is needed.
    EXPECT_EQ(block[30], 0.0f);
}

TEST(ConvolutionStage, TakingOverAPreparedStageCrossfadesOrSwitchesAtOnce) {
    // Not playing yet: the incoming unit is taken as it is.
    auto live = std::make_unique<ConvolutionStage>();
    auto first = gainStage(1.0f);
    // The 100 frames asked for are ignored, as there is nothing to fade from. The unit moves
    // across and is not shared: afterwards `first` is no longer enabled.
    live->takeOver(*first, 100);
    EXPECT_TRUE(live->enabled());
    EXPECT_FALSE(first->enabled());
    EXPECT_FALSE(live->unitCrossfading());
    auto block = ones(2);
    runStage(*live, block, 2);
    EXPECT_EQ(block[0], 1.0f);

    // Playing, with a crossfade of 10 frames to the response of gain 0.5.
    auto second = gainStage(0.5f);
    const std::uint64_t secondSignature = second->signature();
    live->takeOver(*second, 10);
    EXPECT_TRUE(live->unitCrossfading());
    // The signature names the new response from the start of the crossfade, not from its end.
    EXPECT_EQ(live->signature(), secondSignature);
    block = ones(20);
    runStage(*live, block, 2);
    // Falls by 0.05 per frame: 0.95 at k = 0, 0.5 at k = 9, and level from there.
    for (std::uint32_t k = 0; k < 20; ++k)
        EXPECT_NEAR(block[2 * k], 1.0f + (0.5f - 1.0f) * std::min((k + 1) / 10.0f, 1.0f), 1e-6f) << k;
    // The crossfade ends by itself while frames are processed; no further call is needed.
    EXPECT_FALSE(live->unitCrossfading());

    // Playing, no crossfade: the new response from the next frame; the old unit went to the
    // incoming stage, to be freed by a worker.
    auto third = gainStage(0.25f);
    live->takeOver(*third, 0);
    block = ones(1);
    runStage(*live, block, 2);
    EXPECT_EQ(block[0], 0.25f);
    EXPECT_EQ(third->current().tapsPerChannel(), 1u);

    // A disabled incoming stage changes nothing.
    const std::uint64_t playing = live->signature();
    ConvolutionStage empty;
    live->takeOver(empty, 0);
    EXPECT_EQ(live->signature(), playing);
    block = ones(1);
    runStage(*live, block, 2);
    EXPECT_EQ(block[0], 0.25f);
}

TEST(ConvolutionStage, ResetClearsHistoriesEndsCrossfadesAndKeepsPlaying) {
    const auto response = zemb::test::noise(64, 0.2, 51);
    auto live = std::make_unique<ConvolutionStage>();
    ASSERT_TRUE(assembleConvolutionStage(*live, 48000, 2, response.data(), 64, 64, 1, convolutionPayload(64, 1, false)));
    // 100 frames through 64 taps fill the whole history of the old response before the take-over.
    auto block = zemb::test::noise(2 * 100, 0.5, 52);
    runStage(*live, block, 2);
    auto incoming = gainStage(0.5f);
    // No frame runs between this and the reset, so the crossfade of 1000 frames is still at its
    // very start when it is cut off.
    live->takeOver(*incoming, 1000);
    live->resetRunningState();
    EXPECT_FALSE(live->unitCrossfading());
    block = ones(1);
    runStage(*live, block, 2);
    // Had the crossfade gone on, this frame would be almost entirely the old response, with the
    // new one weighing only 1/1000.
    EXPECT_EQ(block[0], 0.5f);  // the newer response plays, with no history of the old input
}

TEST(ConvolutionHashes, SettingsHashFollowsTheResponseNotTheMix) {
    auto payload = convolutionPayload(4, 2, false);
    // 4 frames x 2 channels are 8 samples, which makes index 7 the last one that belongs to the
    // response.
    for (int i = 0; i < 8; ++i) payload.inlineIrSamples[i] = 0.1f * i;
    const std::uint64_t base = convolutionSettingsHash(payload, 48000, 2);
    EXPECT_NE(base, 0u);

    // Weights, crossover and band limits belong to the mix, which applyConvolutionMix can change
    // on a playing stage, so they must not make the response look like a new one.
    auto mixChanged = payload;
    mixChanged.wet = 0.3f;
    mixChanged.crossover = 1;
    mixChanged.highPassSectionCount = 2;
    EXPECT_EQ(convolutionSettingsHash(mixChanged, 48000, 2), base);

    auto sampleChanged = payload;
    // Changing the very last sample shows that the hash reads to the end of the response.
    sampleChanged.inlineIrSamples[7] = 0.5f;
    EXPECT_NE(convolutionSettingsHash(sampleChanged, 48000, 2), base);
    EXPECT_NE(convolutionSettingsHash(payload, 44100, 2), base);
    EXPECT_NE(convolutionSettingsHash(payload, 48000, 6), base);

    // Inline responses are hashed as the worker limits them.
    auto longer = convolutionPayload(600, 2, false);
    // 600 frames are cut to the 512 that direct mode takes. Neither payload sets any samples, so
    // once the lengths agree the hashes must too.
    auto limited = convolutionPayload(512, 2, false);
    EXPECT_EQ(convolutionSettingsHash(longer, 48000, 2), convolutionSettingsHash(limited, 48000, 2));

    // A response file: its identity counts, its path does not.
    auto file = convolutionPayload(9000, 2, true);
    file.irReferenceVersion = 1;
    // 36 + 72000 + 32 = 72068 bytes, in keeping with the declared 9000 frames of 2 channels.
    file.irFileBytes = 36 + 9000 * 2 * 4 + 32;
    file.irDigest[0] = 7;
    const std::uint64_t fileHash = convolutionSettingsHash(file, 48000, 2);
    auto renamed = file;
    renamed.irPath[0] = u'x';
    EXPECT_EQ(convolutionSettingsHash(renamed, 48000, 2), fileHash);
    auto otherIdentity = file;
    otherIdentity.irDigest[0] = 8;
    EXPECT_NE(convolutionSettingsHash(otherIdentity, 48000, 2), fileHash);
}

TEST(ConvolutionHashes, StageSignatureIsFnvOverTheShapeAndEverySample) {
    // FNV-1a 64 from 0x14650fb0739d0383 over the words 1, 1, 48000, 2 and the sample 1.0f.
    std::uint64_t expected = 0x14650fb0739d0383ull;
    // The words come in the argument order of convolutionStageSignature, followed by the bit
    // pattern of 1.0f, 0x3F800000.
    for (std::uint32_t word : {1u, 1u, 48000u, 2u, 0x3F800000u})
        for (int i = 0; i < 4; ++i) {
            // Low byte first: 48000 is 0xBB80 and enters as 80, BB, 00, 00. The XOR comes before
            // the multiplication; the other way round would be FNV-1, with a different result.
            expected ^= (word >> (8 * i)) & 0xFFu;
            // Unsigned overflow is wanted here: the hash is the product modulo 2^64.
            expected *= 0x100000001b3ull;
        }
    const float one = 1.0f;
    EXPECT_EQ(convolutionStageSignature(1, 1, 48000, 2, std::span<const float>(&one, 1)), expected);
    // An assembled stage must carry the same value as the free function, for its rate of 48000 and
    // its 2 stream channels.
    EXPECT_EQ(gainStage(1.0f)->signature(), expected);
}

TEST(ConvolutionMixSettings, DerivedFromThePayloadWithClamps) {
    auto payload = convolutionPayload(10, 2, false);
    // Each value is out of range in its own way: a wet of NaN becomes 0, a dry of 2 is cut to 1,
    // an infinite volume falls back to 1, nine sections are cut to 4, and a crossover of 5 counts
    // as mode 1. The 3 low-pass sections are within the limit and stay.
    payload.wet = std::numeric_limits<float>::quiet_NaN();
    payload.dry = 2.0f;
    payload.volumeLinear = std::numeric_limits<float>::infinity();
    payload.highPassSectionCount = 9;
    payload.lowPassSectionCount = 3;
    payload.crossover = 5;
    ConvolutionMixSettings m = deriveConvolutionMix(payload, 48000);
    EXPECT_EQ(m.enabled, 1);
    EXPECT_EQ(m.mode, 1);
    EXPECT_EQ(m.wet, 0.0f);
    EXPECT_EQ(m.dry, 1.0f);
    EXPECT_EQ(m.gain, 1.0f);
    EXPECT_EQ(m.highPassCount, 4u);
    EXPECT_EQ(m.lowPassCount, 3u);
    // Goes through the three fields by member pointer and clears one at a time in a fresh copy;
    // any one of them at 0 is enough to switch the mix off.
    for (auto off : {&RuntimeControlBlock::convolutionEnabled, &RuntimeControlBlock::irFrames, &RuntimeControlBlock::irChannels}) {
        auto p = payload;
        p.*off = 0;
        EXPECT_EQ(deriveConvolutionMix(p, 48000).enabled, 0);
    }
}

TEST(ConvolutionMixSettings, BandLimitsOfAFileAtAnotherRateAreRetunedToTheStreamRate) {
    // A 1 kHz high-pass designed at 44.1 kHz keeps its response in Hz at 48 kHz.
    auto design = [](double hz, double rate) {
        const double k = std::tan(std::numbers::pi * hz / rate);
        const double n = 1.0 / (1.0 + std::numbers::sqrt2 * k + k * k);
        return RuntimeSection{static_cast<float>(n), static_cast<float>(-2.0 * n), static_cast<float>(n),
                              static_cast<float>(2.0 * (k * k - 1.0) * n),
                              static_cast<float>((1.0 - std::numbers::sqrt2 * k + k * k) * n)};
    };
    auto payload = convolutionPayload(9000, 2, true);
    payload.irReferenceVersion = 1;
    // The section's design rate is taken from the file's rate, which differs from the 48000 of the
    // stream.
    payload.irSampleRate = 44100;
    payload.highPassSectionCount = 1;
    payload.highPassSections[0] = design(1000.0, 44100.0);
    const RuntimeSection retuned = deriveConvolutionMix(payload, 48000).highPass[0];
    // Designed directly for 48 kHz as the target. Without retuning b0 would stay near 0.9042
    // instead of 0.9116, far outside the tolerance. b1 and b2 follow from b0 in this design, so
    // they are not compared.
    const RuntimeSection reference = design(1000.0, 48000.0);
    for (auto [got, want] : {std::pair{retuned.b0, reference.b0}, std::pair{retuned.a1, reference.a1},
                             std::pair{retuned.a2, reference.a2}})
        EXPECT_NEAR(got, want, 1e-4f);
    // The same rate, or a section that cannot be moved, keeps its coefficients.
    EXPECT_EQ(deriveConvolutionMix(payload, 44100).highPass[0].b0, payload.highPassSections[0].b0);
    // With a1 = 0 and a2 = -3 the poles lie at about +1.73 and -1.73, outside the unit circle.
    const RuntimeSection unstable{1.0f, 0.0f, 0.0f, 0.0f, -3.0f};
    const RuntimeSection kept = retuneBiquadSection(unstable, 44100, 48000);
    // Compared byte for byte: the section must come back untouched, not recomputed to something
    // close.
    EXPECT_EQ(std::memcmp(&kept, &unstable, sizeof(kept)), 0);
}

TEST(ConvolutionResponseRate, ConvertedOnlyWhenTheRateDiffersKeepingTheFileFlags) {
    zemb::ImpulseResponse response;
    response.sampleRate = 44100;
    response.channelCount = 2;
    response.frameCount = 441;
    response.samples = zemb::test::noise(882, 0.1, 61);
    // The two flags get opposite values, so a conversion that swapped them or set both alike would
    // be noticed.
    response.preLatencyRemoved = true;
    response.normalized = false;
    EXPECT_FALSE(resampleConvolutionResponse(response, 0));
    const auto same = resampleConvolutionResponse(response, 44100);
    ASSERT_TRUE(same);
    // At the same rate the samples must be identical, so they may not pass through the resampler.
    EXPECT_EQ(same->samples, response.samples);
    const auto converted = resampleConvolutionResponse(response, 48000);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->sampleRate, 48000u);
    // 440 x 48000 / 44100 = 478.9, plus 1 is 479.9, which rounds to 480.
    EXPECT_EQ(converted->frameCount, 480u);  // (441 - 1) x 48000 / 44100 + 1, rounded
    EXPECT_TRUE(converted->preLatencyRemoved);
    EXPECT_FALSE(converted->normalized);
    // One value that is not finite is enough to refuse the whole response. This comes last because
    // it spoils the input for the checks above.
    response.samples[5] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(resampleConvolutionResponse(response, 48000));
}

}  // namespace
