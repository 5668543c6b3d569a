// Real-time half of the prepared audio graph: block splitting, source mixing, bank take-over
// and crossfades. Nothing here allocates, locks or waits.
#include "dsp/graph/prepared_audio_graph.hpp"

#include "dsp/realtime_guard.hpp"

#include <algorithm>

namespace tallomir::windows {

// Renders in place: each block's first n channels are copied into per-channel scratch before its
// frames are overwritten, so one buffer can serve as input and output. At least two channels are
// needed for the stereo result. If a precondition fails, the buffer is left untouched, unlike
// renderBlock, which writes silence.
void PreparedAudioGraph::process(float* interleaved, std::uint32_t channelCount, std::uint32_t frameCount) {
    const std::uint32_t n = inputChannelCount_;
    if (!interleaved || frameCount == 0 || !prepared_ || maxBlockFrames_ == 0 || channelCount < n || channelCount < 2)
        return;
    const zemb::RealtimeFloatGuard guard;
    // With maxBlockFrames_ at 480, a call of 1000 frames runs as blocks of 480, 480 and 40, so the
    // scratch runs are never exceeded.
    for (std::uint32_t f0 = 0; f0 < frameCount; f0 += maxBlockFrames_) {
        const std::uint32_t m = std::min(frameCount - f0, maxBlockFrames_);
        for (std::uint32_t i = 0; i < n; ++i) {
            float* run = inputScratch_.data() + std::size_t{i} * maxBlockFrames_;
            for (std::uint32_t j = 0; j < m; ++j) run[j] = interleaved[(std::size_t{f0} + j) * channelCount + i];
            inputPointers_[i] = run;
        }
        renderBlock(inputPointers_.data(), n, leftScratch_.data(), rightScratch_.data(), m);
        for (std::uint32_t j = 0; j < m; ++j) {
            float* frame = interleaved + (std::size_t{f0} + j) * channelCount;
            frame[0] = leftScratch_[j];
            frame[1] = rightScratch_[j];
            // Channels past the stereo pair still hold input samples here and would leak through
            // unless zeroed.
            std::fill(frame + 2, frame + channelCount, 0.0f);
        }
    }
}

void PreparedAudioGraph::renderBlock(const float* const* inputs, std::uint32_t inputCount, float* left, float* right,
                                     std::uint32_t frameCount) {
    if (!left || !right || frameCount == 0) return;
    // The outputs are valid by now, so a mismatch yields silence rather than whatever the buffers
    // held before.
    if (!prepared_ || !inputs || inputCount != inputChannelCount_) {
        std::fill_n(left, frameCount, 0.0f);
        std::fill_n(right, frameCount, 0.0f);
        return;
    }
    const zemb::RealtimeFloatGuard guard;
    if (frameCount > maxBlockFrames_) {
        for (std::uint32_t o = 0; o < frameCount; o += maxBlockFrames_) {
            const std::uint32_t m = std::min(frameCount - o, maxBlockFrames_);
            // A null channel stays null instead of becoming an offset from null, because
            // mixSources tests the pointer to treat that channel as silent.
            for (std::uint32_t i = 0; i < inputCount; ++i) chunkInputPointers_[i] = inputs[i] ? inputs[i] + o : nullptr;
            renderChunk(chunkInputPointers_.data(), inputCount, left + o, right + o, m);
        }
        return;
    }
    renderChunk(inputs, inputCount, left, right, frameCount);
}

void PreparedAudioGraph::renderChunk(const float* const* inputs, std::uint32_t inputCount, float* left, float* right,
                                     std::uint32_t frames) {
    // Runs once, before any signal is produced, so a single active bank serves the whole chunk.
    adoptPendingBank();
    const std::size_t sources = sourceIds_.size();
    if (sources == 0) {
        std::fill_n(left, frames, 0.0f);
        std::fill_n(right, frames, 0.0f);
        return;
    }
    if (activeBank_)
        activeBank_->process(inputs, inputCount, sourceSignals_.data(), sourceSignals_.size(), frames);
    else
        mixSources(inputs, inputCount, frames, sourceSignals_.data(), sourceMix_.data());

    // During a fade both the old and the new path are computed. The old plain mix goes to
    // fadeMix_, which leaves sourceMix_ free to receive the blend, as a fade only starts once
    // activeBank_ is set.
    if (fadeLengthFrames_ != 0) {
        if (fadeFromMix_)
            mixSources(inputs, inputCount, frames, fadeSignals_.data(), fadeMix_.data());
        else if (outgoingBank_)
            outgoingBank_->process(inputs, inputCount, fadeSignals_.data(), fadeSignals_.size(), frames);
        const std::uint32_t length = fadeLengthFrames_, remaining = fadeRemainingFrames_;
        for (std::size_t s = 0; s < sources; ++s) {
            const float* outgoing = fadeSignals_[s];
            const float* current = sourceSignals_[s];
            float* out = sourceMix_.data() + s * maxBlockFrames_;
            for (std::uint32_t j = 0; j < frames; ++j) {
                // With length 480 and remaining 480, the first sample gets step 1 (weight 1/480)
                // and sample 479 gets step 480 (weight 1). The clamp holds the weight at 1 when
                // the chunk runs past the end or remaining is already 0.
                const std::uint32_t step = std::min(length - remaining + 1 + j, length);
                const float w = static_cast<float>(step) / static_cast<float>(length);
                out[j] = (1.0f - w) * outgoing[j] + w * current[j];
            }
            // Redirects the source to its blended run, so the renderer below needs no knowledge of
            // the fade.
            sourceSignals_[s] = out;
        }
    }

    if (renderNode_)
        zemb::BinauralRenderNode::process(renderNode_, sourceSignals_.data(), static_cast<std::uint32_t>(sources), left,
                                          right, frames, headOrientation.data());
    else
        convolver_.process(sourceSignals_.data(), static_cast<std::uint32_t>(sources), left, right, frames);

    if (fadeLengthFrames_ != 0) {
        // Comparing before subtracting keeps the unsigned counter from wrapping when the chunk is
        // longer than what is left of the fade.
        if (frames >= fadeRemainingFrames_) {
            fadeRemainingFrames_ = 0;
        } else {
            fadeRemainingFrames_ -= frames;
            return;
        }
        // Ownership moves to the retired slot only if it is empty. The release afterwards just
        // drops the pointer without touching the bank, which the collecting side may already have
        // deleted.
        if (outgoingBank_) {
            SourceResponseBank* expected = nullptr;
            // The worker has not collected the previous bank yet: keep fading at full weight.
            if (!retiredBank_.compare_exchange_strong(expected, outgoingBank_.get())) return;
            (void)outgoingBank_.release();
        }
        fadeFromMix_ = 0;
        // A zero length marks the fade as over and lets adoptPendingBank take another bank on a
        // later chunk.
        fadeLengthFrames_ = 0;
    }
}

void PreparedAudioGraph::mixSources(const float* const* inputs, std::uint32_t inputCount, std::uint32_t frameCount,
                                    const float** destinations, float* buffer) {
    const std::uint32_t n = inputChannelCount_;
    if (!inputs || inputCount != n || frameCount == 0 || frameCount > maxBlockFrames_ || sourceIds_.empty()) return;
    for (std::size_t s = 0; s < sourceIds_.size(); ++s) {
        // Weights are stored source by source with n values each: with n = 6, source 2 starts at
        // index 12. Output runs are spaced by maxBlockFrames_, whatever the current frame count.
        const float* row = sourceWeights_.data() + s * n;
        float* out = buffer + s * maxBlockFrames_;
        for (std::uint32_t j = 0; j < frameCount; ++j) {
            float sum = 0.0f;
            for (std::uint32_t i = 0; i < n; ++i)
                if (inputs[i]) sum += inputs[i][j] * row[i];
            out[j] = sum;
        }
        destinations[s] = out;
    }
}

// Leaves a waiting bank in its slot while a fade runs or a retired bank is uncollected, since the
// bank being replaced needs a free place to go.
void PreparedAudioGraph::adoptPendingBank() {
    if (!prepared_ || fadeLengthFrames_ != 0 || retiredBank_.load() != nullptr) return;
    SourceResponseBank* bank = pendingBank_.exchange(nullptr);
    if (!bank) return;
    std::unique_ptr<SourceResponseBank> old = std::move(activeBank_);
    activeBank_.reset(bank);
    reportedLatencyFrames_ = latencyFrames_ + bank->latencyAdditionFrames() + bank->processingLatencyFrames();
    const std::uint32_t longest = bank->longestResponseTaps();
    // A response of 4096 taps rings for 4095 frames after the last input. The zero case is handled
    // apart because the unsigned subtraction would wrap.
    tailFrames_ = baseTailFrames_ + bank->processingLatencyFrames() + (longest == 0 ? 0 : longest - 1);
    if (bank->crossfadeFrames() != 0) {
        // Without a previous bank, the fade starts from the plain weighted mix that was being
        // heard until now.
        fadeFromMix_ = old ? 0 : 1;
        outgoingBank_ = std::move(old);
        fadeLengthFrames_ = fadeRemainingFrames_ = bank->crossfadeFrames();
    } else if (old) {
        // Seen empty above, and only this thread fills the slot.
        retiredBank_.store(old.release());
    }
}

// Emptying the slot also unblocks adoption and any finished fade waiting to hand over its outgoing
// bank.
void PreparedAudioGraph::freeRetiredBank() { releaseBank(retiredBank_.exchange(nullptr)); }

void PreparedAudioGraph::releaseBank(SourceResponseBank* bank) {
    if (!bank) return;
    // The size has to be read from the bank before it is deleted.
    bankBytes_.fetch_sub(bank->memoryBytes());
    delete bank;
}

}  // namespace tallomir::windows
