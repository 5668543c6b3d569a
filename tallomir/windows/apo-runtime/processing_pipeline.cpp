// The stages of one block in their order: hum canceller, input meter, pitch, channel swap,
// crossfeed, the prepared graph, probe tones, the channel chain, convolution, the soundboard feed, and the output
// sanitiser with its meter.
#include "tallomir/windows/apo-runtime/processing_state.hpp"

#include "tallomir/windows/apo-runtime/block_levels.hpp"

#include "dsp/realtime_guard.hpp"
#include "platform/clock.hpp"

#include <algorithm>
#include <cmath>

namespace tallomir::apo {

namespace {

// The peaks of channels 0 and 1 over `count` samples of C interleaved channels: from the
// levels' lanes where C divides their count, else frame by frame.
void firstChannelPeaks(const float* samples, std::size_t count, std::uint32_t C, const BlockLevels& levels,
                       float* peaks) {
    if (BlockLevels::kLanes % C == 0) {
        for (std::size_t lane = 0; lane < BlockLevels::kLanes; ++lane)
            if (lane % C < 2) peaks[lane % C] = std::max(peaks[lane % C], levels.lanePeaks[lane]);
        return;
    }
    float left = 0.0f, right = 0.0f;
    for (std::size_t i = 0; i < count; i += C) {
        left = std::max(left, std::fabs(samples[i]));
        if (C > 1) right = std::max(right, std::fabs(samples[i + 1]));
    }
    peaks[0] = left;
    peaks[1] = right;
}

}  // namespace

void runProcessingPipeline(ProcessingState& state, float* samples, std::uint32_t frames, const PipelineFeeds& feeds) {
    const zemb::RealtimeFloatGuard flushDenormals;
    if (state.prepared && state.payload.humRemovalEnabled != 0)
        state.hum.run(windows::humSettingsFromPayload(state.payload), state.sampleRate, samples, frames,
                      state.channels);

    auto& meters = state.meters;
    meters = windows::BlockMeters{};
    meters.frames = frames;
    meters.channels = state.channels;
    meters.sampleRate = state.sampleRate;
    const std::size_t count = std::size_t{frames} * state.channels;
    const BlockLevels input = measureBlock(samples, count, true);
    meters.inputPeak = input.peak;
    meters.inputSumOfSquares = input.sumOfSquares;

    if (state.pitchRuns()) state.pitch->process(samples, frames, state.channels);
    state.swap.process(samples, frames, state.channels);
    if (state.prepared) state.crossfeed.processBlock(samples, frames, state.channels);
    if (feeds.prepared != nullptr) feeds.prepared->runStage(samples, frames);

    if (state.prepared) {
        state.probeTones.render(samples, frames, state.channels);
        state.runChannelChain(samples, frames);
        if (state.convolution.enabled())
            for (std::uint32_t i = 0; i < frames; ++i)
                state.convolution.processFrame(samples + std::size_t{i} * state.channels, state.channels);
    }

    if (feeds.reader != nullptr && windows::soundboardFeedActive(feeds.soundboard)) {
        const windows::FeedClock clock{platform::performanceCounter(), state.sampleRate};
        windows::mixSoundboardFeed(feeds.soundboard, *feeds.reader, clock, samples, frames, state.channels);
    }

    // The output sanitiser: nothing non-finite and nothing beyond ±16 reaches the engine.
    const BlockLevels output = sanitizeAndMeasure(samples, count);
    float channelPeaks[2] = {0.0f, 0.0f};
    firstChannelPeaks(samples, count, std::max<std::uint32_t>(state.channels, 1), output, channelPeaks);
    meters.outputPeak = output.peak;
    meters.outputChannelPeaks[0] = channelPeaks[0];
    meters.outputChannelPeaks[1] = channelPeaks[1];
    meters.outputSumOfSquares = output.sumOfSquares;
}

}  // namespace tallomir::apo
