/*
 * Turns captured frames into playback frames in rounds: the caller appends input, asks plan for a
 * frame count, passes that same count to fill, then compacts. plan stores how far the input will
 * advance in the planned fields and fill commits it, so a planned count that is not filled
 * consumes nothing. Only the latency skip takes effect inside plan itself. phase_ carries the
 * fraction of an input frame left over between rounds, counted from consumed_.
 */
#include "tabs/input_correction/loopback_playout.hpp"

#include <algorithm>
#include <limits>

namespace zemb {

namespace {

// Dividing first detects the overflow before it can happen; out stays unwritten on failure.
bool multiplyFits(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return false;
    out = a * b;
    return true;
}

}  // namespace

LoopbackPlayout::LoopbackPlayout(std::uint32_t inRate, std::uint32_t inChannels, std::uint32_t outRate)
    : inRate_(std::max<std::uint32_t>(inRate, 1)),
      inChannels_(std::max<std::uint32_t>(inChannels, 1)),
      outRate_(std::max<std::uint32_t>(outRate, 1)) {
    // At 48000 Hz this gives a start threshold of 1440 frames and a ceiling of 3840.
    startThreshold_ = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::uint64_t{outRate_} * 30 / 1000));
    latencyCeiling_ = std::max(startThreshold_,
                               std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::uint64_t{outRate_} * 80 / 1000)));
}

void LoopbackPlayout::appendFrames(std::span<const float> samples, std::uint32_t frames) {
    const std::size_t start = pending_.size();
    pending_.resize(start + std::size_t{frames} * inChannels_, 0.0f);
    // What the span does not cover stays zero from the resize; samples beyond `frames` are
    // ignored.
    const std::size_t n = std::min(samples.size(), std::size_t{frames} * inChannels_);
    std::copy_n(samples.begin(), n, pending_.begin() + static_cast<std::ptrdiff_t>(start));
}

std::optional<std::uint32_t> LoopbackPlayout::plan(std::uint32_t padding, std::uint32_t freeFrames) {
    plannedConsumed_ = 0;
    plannedPhase_ = phase_;
    std::uint64_t available = pendingFrames() - consumed_;
    std::uint64_t availableOut = available;
    if (inRate_ != outRate_) {
        std::uint64_t product = 0;
        if (!multiplyFits(available, outRate_, product)) return std::nullopt;
        availableOut = product / inRate_;
    }
    const std::uint64_t queued = availableOut + padding;
    // No padding means the endpoint ran dry, so playback waits for the full start threshold again
    // instead of trickling out tiny pieces.
    if (primed_ && padding == 0) primed_ = false;
    if (!primed_ && queued < startThreshold_) return 0u;
    primed_ = true;
    std::uint64_t skip = 0;
    // At 48000 Hz with padding 1000 and 4000 frames waiting, 5000 exceeds 3840, so 3560 are
    // dropped and 440 remain, bringing the queue back to 1440. Frames already handed to the
    // endpoint cannot be dropped, hence the cap at availableOut.
    if (queued > latencyCeiling_) skip = std::min<std::uint64_t>(queued - startThreshold_, availableOut);
    std::uint64_t count = std::min<std::uint64_t>(availableOut - skip, freeFrames);
    if (skip != 0) {
        std::uint64_t skipIn = skip;
        if (inRate_ != outRate_) {
            if (!multiplyFits(skip, inRate_, skipIn)) return std::nullopt;
            skipIn /= outRate_;
        }
        consumed_ = std::min(consumed_ + skipIn, pendingFrames());
        available = pendingFrames() - consumed_;
    }
    if (inRate_ == outRate_) {
        plannedConsumed_ = count;
        return static_cast<std::uint32_t>(count);
    }
    std::uint64_t total = 0;
    if (!multiplyFits(available, outRate_, total)) return std::nullopt;
    // Output frame i reads position phase_ + i × inRate_, which must stay below total. With rates
    // 2 in and 3 out, 2 frames available and phase 2, total is 6 and only positions 2 and 4 fit,
    // so count falls from 3 to 2.
    if (phase_ < total)
        count = std::min<std::uint64_t>(count, (total - phase_ - 1) / inRate_ + 1);
    else
        count = 0;
    std::uint64_t advance = 0;
    if (!multiplyFits(count, inRate_, advance) || advance > std::numeric_limits<std::uint64_t>::max() - phase_)
        return std::nullopt;
    plannedConsumed_ = std::min((phase_ + advance) / outRate_, available);
    std::uint64_t used = 0;
    if (!multiplyFits(plannedConsumed_, outRate_, used)) return std::nullopt;
    // Going from 44100 to 48000 one frame at a time, the first leaves phase 44100 and consumes
    // nothing; the second reaches 88200, consumes one input frame and keeps 40200.
    plannedPhase_ = phase_ + advance - used;
    return static_cast<std::uint32_t>(count);
}

float LoopbackPlayout::sampleAt(std::uint64_t frame, std::uint32_t channel) const {
    const std::uint32_t source = inChannels_ == 1 ? 0 : channel;
    return pending_[static_cast<std::size_t>(frame * inChannels_ + source)];
}

void LoopbackPlayout::fill(std::span<float> out, std::uint32_t count, std::uint32_t outChannels) {
    const std::uint64_t last = pendingFrames() == 0 ? 0 : pendingFrames() - 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        for (std::uint32_t j = 0; j < outChannels; ++j) {
            float s = 0.0f;
            // A mono microphone feeds every channel; otherwise the first two channels carry it.
            const bool carried = inChannels_ == 1 || (j < 2 && j < inChannels_);
            if (carried) {
                if (inRate_ == outRate_) {
                    s = sampleAt(consumed_ + i, j);
                } else {
                    const std::uint64_t p = phase_ + std::uint64_t{i} * inRate_;
                    const std::uint64_t k = consumed_ + p / outRate_;
                    const float fraction = static_cast<float>(p % outRate_) / static_cast<float>(outRate_);
                    const float a = sampleAt(std::min(k, last), j);
                    // At the newest frame there is no successor yet, so its own value is held.
                    const float b = sampleAt(std::min(k + 1, last), j);
                    s = a + (b - a) * fraction;
                }
            }
            out[std::size_t{i} * outChannels + j] = std::clamp(kLoopbackMonitorGain * s, -1.0f, 1.0f);
        }
    }
    consumed_ = std::min(consumed_ + plannedConsumed_, pendingFrames());
    phase_ = plannedPhase_;
    plannedConsumed_ = 0;
}

void LoopbackPlayout::compact() {
    // Waiting for half means an erase moves no more frames than it drops. phase_ stays valid
    // because it is relative to consumed_.
    if (consumed_ == 0 || consumed_ * 2 < pendingFrames()) return;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed_ * inChannels_));
    consumed_ = 0;
}

}  // namespace zemb
