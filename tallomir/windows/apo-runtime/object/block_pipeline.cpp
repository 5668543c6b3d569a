// The block pipeline on the real-time thread: format conversion, meters, pitch, the channel chain
// and the output sanitiser, then the report block.
#include "tallomir/windows/apo-runtime/object/tallomir_apo.hpp"
#include "tallomir/windows/apo-runtime/sample_conversion.hpp"

#include <algorithm>
#include <cmath>

namespace tallomir::apo {

void TallomirAPO::processBlock(std::uint8_t* buffer, std::uint32_t frames) {
    if (buffer == nullptr || frames == 0) return;
    const auto format = static_cast<SampleFormat>(sampleFormat_);
    if (format == SampleFormat::Float32) {
        processFloatBlock(reinterpret_cast<float*>(buffer), frames);
        if (state_ != nullptr) reportWriter_.write(runtime_, state_->meters);
        return;
    }
    if (conversion_.size() < std::size_t{frames} * channels_) return;
    convertToFloat(format, buffer, frames, channels_, bytesPerFrame_, bytesPerSample_, conversion_.data());
    processFloatBlock(conversion_.data(), frames);
    if (state_ != nullptr) reportWriter_.write(runtime_, state_->meters);
    convertFromFloat(format, conversion_.data(), frames, channels_, bytesPerFrame_, bytesPerSample_, buffer);
}

void TallomirAPO::processFloatBlock(float* samples, std::uint32_t frames) {
    if (samples == nullptr || state_ == nullptr || frames == 0) return;
    windows::writeCaptureTap(runtime_, samples, frames, channels_, sampleRate_);
    // Replaced states wait in local slots until a retire cell is free for the worker to empty.
    for (auto*& parked : retired_) {
        if (parked == nullptr) continue;
        for (auto& cell : retireCells_) {
            ProcessingState* expected = nullptr;
            if (cell.compare_exchange_strong(expected, parked)) {
                parked = nullptr;
                break;
            }
        }
    }
    runBlockPipeline(*state_, samples, frames);
}

void TallomirAPO::runBlockPipeline(ProcessingState& state, float* samples, std::uint32_t frames) {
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

    if (state.prepared) {
        state.runChannelChain(samples, frames);
        if (state.convolution.enabled())
            for (std::uint32_t i = 0; i < frames; ++i)
                state.convolution.processFrame(samples + std::size_t{i} * state.channels, state.channels);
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
