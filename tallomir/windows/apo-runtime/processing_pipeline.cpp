// The stages of one block in their order: hum canceller, input meter, pitch, channel swap,
// crossfeed, the prepared graph, probe tones, the channel chain, convolution, the soundboard feed, and the output
// sanitiser with its meter.
#include "tallomir/windows/apo-runtime/processing_state.hpp"

#include "dsp/realtime_guard.hpp"
#include "platform/clock.hpp"

#include <algorithm>
#include <cmath>

namespace tallomir::apo {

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
    float inputPeak = 0.0f;
    double inputSum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const float x = std::isfinite(samples[i]) ? samples[i] : 0.0f;
        inputPeak = std::max(inputPeak, std::fabs(x));
        inputSum += double{x} * x;
    }
    meters.inputPeak = inputPeak;
    meters.inputSumOfSquares = inputSum;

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
    float outputPeak = 0.0f;
    float channelPeaks[2] = {0.0f, 0.0f};
    double outputSum = 0.0;
    const std::uint32_t C = std::max<std::uint32_t>(state.channels, 1);
    for (std::size_t i = 0; i < count; ++i) {
        float x = std::isfinite(samples[i]) ? samples[i] : 0.0f;
        x = std::clamp(x, -16.0f, 16.0f);
        samples[i] = x;
        const float a = std::fabs(x);
        outputPeak = std::max(outputPeak, a);
        const std::size_t channel = i % C;
        if (channel < 2) channelPeaks[channel] = std::max(channelPeaks[channel], a);
        outputSum += double{x} * x;
    }
    meters.outputPeak = outputPeak;
    meters.outputChannelPeaks[0] = channelPeaks[0];
    meters.outputChannelPeaks[1] = channelPeaks[1];
    meters.outputSumOfSquares = outputSum;
}

}  // namespace tallomir::apo
