#pragma once
// Per-source causal filters applied to each source's input mix before the graph renders it.
// Built on a worker from a causal presentation, handed to the real-time thread through the
// graph's bank slots, freed on a worker. Rows with equal weights and filter share a response;
// a filter that is a pure delay runs as a ring buffer instead of a convolver.

#include "dsp/partitioned_convolver.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tallomir::windows {

class SourceResponseBank {
public:
    struct Response {
        std::vector<float> weights;
        std::vector<float> taps;
        std::unique_ptr<zemb::PartitionedConvolver> convolver;  // none for a delay response
        std::uint32_t delayFrames = 0;
        std::vector<float> delayLine;
        std::uint32_t delayPosition = 0;
    };

    // Worker: none when the input is refused (sizes, non-finite taps, convolver refusal).
    static std::unique_ptr<SourceResponseBank> build(std::uint32_t rows, std::uint32_t inputWidth,
                                                     std::uint32_t blockFrames, std::span<const float> weights,
                                                     const std::vector<std::vector<float>>& taps,
                                                     std::uint32_t crossfadeFrames,
                                                     std::uint32_t latencyAdditionFrames);

    // Real-time: filters one block; outputs[f] points at row f's filtered signal.
    void process(const float* const* inputs, std::uint32_t inputCount, const float** outputs, std::size_t outputCount,
                 std::uint32_t frames);
    void reset();

    std::uint64_t memoryBytes() const { return memoryBytes_; }
    std::uint32_t rowCount() const { return rowCount_; }
    std::uint32_t processingLatencyFrames() const { return processingLatencyFrames_; }
    std::uint32_t latencyAdditionFrames() const { return latencyAdditionFrames_; }
    std::uint32_t longestResponseTaps() const { return longestResponseTaps_; }
    std::uint32_t crossfadeFrames() const { return crossfadeFrames_; }
    std::size_t responseCount() const { return responses_.size(); }
    std::uint32_t delayFrames(std::size_t response) const { return responses_[response].delayFrames; }

private:
    std::uint32_t rowCount_ = 0;
    std::uint32_t inputWidth_ = 0;
    std::uint32_t blockFrames_ = 0;
    std::uint32_t processingLatencyFrames_ = 0;
    std::uint32_t latencyAdditionFrames_ = 0;
    std::uint32_t longestResponseTaps_ = 0;
    std::uint32_t crossfadeFrames_ = 0;
    std::vector<Response> responses_;
    std::vector<std::uint32_t> rowResponse_;
    std::vector<float> mixScratch_;
    std::vector<float> responseOutput_;
    std::vector<float> discardScratch_;
    std::uint64_t memoryBytes_ = 0;
};

}  // namespace tallomir::windows
