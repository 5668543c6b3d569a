// The object's side of each processed block on the real-time thread: the integer formats'
// conversion, the capture tap, the recording feed, the hand-off of replaced states, the stages
// and the report blocks.
#include "platform/clock.hpp"
#include "tallomir/windows/apo-runtime/object/tallomir_apo.hpp"
#include "tallomir/windows/apo-runtime/sample_conversion.hpp"

#include <algorithm>

namespace tallomir::apo {

void TallomirAPO::processBlock(std::uint8_t* buffer, std::uint32_t frames) {
    if (buffer == nullptr || frames == 0) return;
    const auto format = static_cast<SampleFormat>(sampleFormat_);
    if (format == SampleFormat::Float32) {
        processFloatBlock(reinterpret_cast<float*>(buffer), frames);
        writeBlockReports();
        return;
    }
    if (conversion_.size() < std::size_t{frames} * channels_) return;
    convertToFloat(format, buffer, frames, channels_, bytesPerFrame_, bytesPerSample_, conversion_.data());
    processFloatBlock(conversion_.data(), frames);
    writeBlockReports();
    convertFromFloat(format, conversion_.data(), frames, channels_, bytesPerFrame_, bytesPerSample_, buffer);
}

void TallomirAPO::processFloatBlock(float* samples, std::uint32_t frames) {
    if (samples == nullptr || state_ == nullptr || frames == 0) return;
    windows::writeCaptureTap(runtimeView(), samples, frames, channels_, sampleRate_);
    // What the endpoint plays, as it arrived, for the main program's desktop recording.
    if (auto* recording = feeds_ ? feeds_->recordingFeed() : nullptr)
        windows::writeRecordingFeed(recording, instanceId_, platform::performanceCounter(), samples, frames, channels_,
                                    sampleRate_);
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
    const PipelineFeeds pipelineFeeds{feeds_ ? feeds_->soundboardFeed() : nullptr, &soundboardReader_, prepared_.get()};
    runProcessingPipeline(state, samples, frames, pipelineFeeds);
}

bool TallomirAPO::soundboardPlays() const {
    return feeds_ != nullptr && windows::soundboardFeedActive(feeds_->soundboardFeed());
}

void TallomirAPO::writeBlockReports() {
    if (state_ == nullptr) return;
    const windows::ObjectRuntimeView runtime = runtimeView();
    reportWriter_.write(runtime, state_->meters);
    const windows::BlockMeters& meters = state_->meters;
    if (std::uint64_t{meters.frames} * std::max<std::uint32_t>(meters.channels, 1) == 0) return;
    // The tone status speaks for the engine's rate only; a payload prepared for another rate
    // leaves the last status standing.
    const std::uint32_t payloadRate = state_->payload.sampleRate;
    if (payloadRate != 0 && payloadRate != sampleRate_) return;
    const auto& tones = state_->probeTones;
    windows::ToneStatusValues values;
    values.settingsFingerprint = tones.settingsHash();
    values.runId = instanceId_;
    values.processedFrames = processCallsTotal_.load(std::memory_order_relaxed);
    values.sampleRate = sampleRate_;
    values.channels = channels_;
    values.value1 = tones.effectOutputPeak();
    values.value2 = tones.bassInputPeak();
    values.value3 = tones.reportedDryGain();
    windows::writeToneStatus(runtime, lockProcessId_, values);
}

}  // namespace tallomir::apo
