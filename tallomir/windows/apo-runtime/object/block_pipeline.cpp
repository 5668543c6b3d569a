// The object's side of each processed block on the real-time thread: the integer formats'
// conversion, the capture tap, the hand-off of replaced states, the stages and the report block.
#include "tallomir/windows/apo-runtime/object/tallomir_apo.hpp"
#include "tallomir/windows/apo-runtime/sample_conversion.hpp"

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
    runProcessingPipeline(state, samples, frames);
}

}  // namespace tallomir::apo
