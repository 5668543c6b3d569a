#include "dsp/graph/source_response_bank.hpp"

#include <cmath>
#include <cstring>

namespace tallomir::windows {

namespace {

constexpr std::uint64_t kBankObjectBytes = 160;
constexpr std::uint64_t kResponseSlotBytes = 96;

bool sameFloats(const std::vector<float>& a, std::span<const float> b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

}  // namespace

std::unique_ptr<SourceResponseBank> SourceResponseBank::build(std::uint32_t rows, std::uint32_t inputWidth,
                                                              std::uint32_t blockFrames, std::span<const float> weights,
                                                              const std::vector<std::vector<float>>& taps,
                                                              std::uint32_t crossfadeFrames,
                                                              std::uint32_t latencyAdditionFrames) {
    if (rows == 0 || inputWidth == 0 || blockFrames == 0 || taps.size() != rows ||
        weights.size() != std::size_t{rows} * inputWidth)
        return nullptr;
    auto bank = std::make_unique<SourceResponseBank>();
    bank->rowCount_ = rows;
    bank->inputWidth_ = inputWidth;
    bank->blockFrames_ = blockFrames;
    bank->crossfadeFrames_ = crossfadeFrames;
    bank->latencyAdditionFrames_ = latencyAdditionFrames;
    bank->rowResponse_.assign(rows, 0);

    for (std::uint32_t f = 0; f < rows; ++f) {
        const auto& rowTaps = taps[f];
        if (rowTaps.empty() || rowTaps.size() > 0xFFFFFFFFu) return nullptr;
        for (float t : rowTaps)
            if (!std::isfinite(t)) return nullptr;
        bank->longestResponseTaps_ = std::max(bank->longestResponseTaps_, static_cast<std::uint32_t>(rowTaps.size()));
        const auto rowWeights = weights.subspan(std::size_t{f} * inputWidth, inputWidth);

        bool shared = false;
        for (std::size_t r = 0; r < bank->responses_.size() && !shared; ++r) {
            const auto& existing = bank->responses_[r];
            if (sameFloats(existing.weights, rowWeights) && sameFloats(existing.taps, rowTaps)) {
                bank->rowResponse_[f] = static_cast<std::uint32_t>(r);
                shared = true;
            }
        }
        if (shared) continue;

        Response response;
        response.weights.assign(rowWeights.begin(), rowWeights.end());
        response.taps = rowTaps;
        std::size_t first = 0;
        while (first < rowTaps.size() && rowTaps[first] == 0.0f) ++first;
        bool delay = first < rowTaps.size() && rowTaps[first] == 1.0f;
        for (std::size_t i = first + 1; delay && i < rowTaps.size(); ++i) delay = rowTaps[i] == 0.0f;
        if (delay) {
            // Delays line up with filter responses, whose convolvers add one block.
            response.delayFrames = static_cast<std::uint32_t>(first) + blockFrames;
            response.delayLine.assign(response.delayFrames, 0.0f);
            bank->processingLatencyFrames_ = std::max(bank->processingLatencyFrames_, blockFrames);
        } else {
            zemb::ConvolverChannels channels(1);
            channels[0].push_back({0, rowTaps, {}, 0});
            response.convolver = std::make_unique<zemb::PartitionedConvolver>();
            if (!response.convolver->configureConsuming(channels, blockFrames, {})) return nullptr;
            bank->processingLatencyFrames_ = std::max(bank->processingLatencyFrames_, response.convolver->blockSize());
        }
        bank->rowResponse_[f] = static_cast<std::uint32_t>(bank->responses_.size());
        bank->responses_.push_back(std::move(response));
    }
    const std::size_t count = bank->responses_.size();
    bank->mixScratch_.assign(count * blockFrames, 0.0f);
    bank->responseOutput_.assign(count * blockFrames, 0.0f);
    bank->discardScratch_.assign(blockFrames, 0.0f);

    std::uint64_t bytes = kBankObjectBytes +
                          4 * (bank->discardScratch_.capacity() + bank->responseOutput_.capacity() +
                               bank->mixScratch_.capacity() + bank->rowResponse_.capacity()) +
                          kResponseSlotBytes * bank->responses_.capacity();
    for (const auto& r : bank->responses_) {
        bytes += 4 * (r.weights.capacity() + r.taps.capacity() + r.delayLine.capacity());
        if (r.convolver) bytes += r.convolver->memoryBytes();
    }
    bank->memoryBytes_ = bytes;
    return bank;
}

void SourceResponseBank::process(const float* const* inputs, std::uint32_t inputCount, const float** outputs,
                                 std::size_t outputCount, std::uint32_t frames) {
    if (!inputs || inputCount != inputWidth_ || frames == 0 || frames > blockFrames_ || outputCount < rowCount_) return;
    for (std::size_t r = 0; r < responses_.size(); ++r) {
        Response& response = responses_[r];
        float* mix = mixScratch_.data() + r * blockFrames_;
        float* out = responseOutput_.data() + r * blockFrames_;
        for (std::uint32_t j = 0; j < frames; ++j) {
            float sum = 0.0f;
            for (std::uint32_t i = 0; i < inputWidth_; ++i)
                if (inputs[i]) sum += response.weights[i] * inputs[i][j];
            mix[j] = sum;
        }
        if (response.convolver) {
            const float* mixInput[1] = {mix};
            response.convolver->process(mixInput, 1, out, discardScratch_.data(), frames);
        } else {
            for (std::uint32_t j = 0; j < frames; ++j) {
                out[j] = response.delayLine[response.delayPosition];
                response.delayLine[response.delayPosition] = mix[j];
                if (++response.delayPosition == response.delayFrames) response.delayPosition = 0;
            }
        }
    }
    for (std::uint32_t f = 0; f < rowCount_; ++f)
        outputs[f] = responseOutput_.data() + rowResponse_[f] * std::size_t{blockFrames_};
}

void SourceResponseBank::reset() {
    for (auto& response : responses_) {
        if (response.convolver) response.convolver->reset();
        std::fill(response.delayLine.begin(), response.delayLine.end(), 0.0f);
        response.delayPosition = 0;
    }
    std::fill(mixScratch_.begin(), mixScratch_.end(), 0.0f);
    std::fill(responseOutput_.begin(), responseOutput_.end(), 0.0f);
    std::fill(discardScratch_.begin(), discardScratch_.end(), 0.0f);
}

}  // namespace tallomir::windows
