/*
 * Runs interleaved audio through a pitch-lowering chain with a fixed delay and crossfades from one
 * chain to the next. An instance gathers input in a staging block, hands full blocks to its
 * shifter and passes the result through a ring, so one frame comes out for each frame in. The
 * holder owns up to three instances: the current one, the one it fades from, and the one that was
 * itself still fading out. configure does the allocating and can fail; adoptPrevious then takes
 * over a live holder's instances, and process mixes them frame by frame until the fade ends.
 */
#include "dsp/pitch/pitch_shifter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace zemb {

std::uint32_t pitchLookaheadFrames(std::uint32_t sampleRate) {
    // 40 ms: 1764 frames at 44100 and 1920 at 48000. Any other rate gives 0, which
    // pitchLatencyFramesAt also takes to mean no latency.
    return sampleRate == 44100 || sampleRate == 48000 ? sampleRate * 40u / 1000u : 0u;
}

std::uint32_t pitchLatencyFramesAt(std::uint32_t sampleRate) {
    const std::uint32_t lookahead = pitchLookaheadFrames(sampleRate);
    return lookahead == 0 ? 0u : lookahead + PitchShifterInstance::kBlockFrames;
}

namespace {

// 5 ms: 220 frames at 44100 and 240 at 48000. The minimum of 1 keeps the divisor in process from
// being 0.
std::uint32_t fadeFrames(std::uint32_t sampleRate) { return std::max(1u, sampleRate / 200u); }

// One frame's 1 to 8 samples. A copy whose length is known only at run time becomes a library
// call per frame; this one is written out in place.
[[gnu::always_inline]] inline void copyPitchFrame(const float* from, std::uint32_t channels, float* to) {
#pragma GCC unroll 8
    for (std::uint32_t c = 0; c < PitchShifterInstance::kMaxChannels; ++c)
        if (c < channels) to[c] = from[c];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Instance
// ---------------------------------------------------------------------------------------------

void PitchShifterInstance::pushFrame(const float* in, float* out) {
    const std::uint32_t C = channelCount;
    copyPitchFrame(in, C, stagingBlock.data() + std::size_t(stagedFrames) * C);
    // Handing over first lets the frame that completes a block already draw on that block's
    // output.
    if (++stagedFrames == kBlockFrames) handOver();
    produceFrames(out, 1);
}

void PitchShifterInstance::pushFrames(float* frames, std::uint32_t count) {
    const std::uint32_t C = channelCount;
    while (count > 0) {
        // Up to the next hand-over: every frame of the run is staged before any output is
        // written over it, and the frames before the last are produced before the hand-over,
        // as pushFrame produces them.
        const std::uint32_t run = std::min(count, kBlockFrames - stagedFrames);
        // stagedFrames is below kBlockFrames here, since handOver resets it, so a run has at least
        // one frame and the loop advances. With 3 slots left and 10 frames to go, two frames are
        // produced, the block is handed over, the third is produced, and 7 remain for the next
        // round.
        std::memcpy(stagingBlock.data() + std::size_t(stagedFrames) * C, frames, std::size_t(run) * C * sizeof(float));
        stagedFrames += run;
        if (stagedFrames == kBlockFrames) {
            produceFrames(frames, run - 1);
            handOver();
            produceFrames(frames + std::size_t(run - 1) * C, 1);
        } else {
            produceFrames(frames, run);
        }
        frames += std::size_t(run) * C;
        count -= run;
    }
}

void PitchShifterInstance::handOver() {
    const std::uint32_t C = channelCount;
    shifter.appendFrames(stagingBlock.data(), kBlockFrames);
    stagedFrames = 0;
    while (shifter.availableFrames() != 0) {
        // Both counters only grow between resets: their difference is the fill level, and each one
        // modulo kRingFrames is a slot. Equal counters mean empty and a difference of kRingFrames
        // means full, so no slot is lost to telling the two apart.
        const auto held = static_cast<std::uint32_t>(ringWriteCount - ringReadCount);
        const std::uint32_t free = kRingFrames - held;
        const auto w = static_cast<std::uint32_t>(ringWriteCount % kRingFrames);
        if (free == 0) {
            ++overflowEvents;
            shifter.dropFrames(shifter.availableFrames());
            break;
        }
        // One take never wraps around the ring's end.
        ringWriteCount += shifter.takeFrames(outputRing.data() + std::size_t(w) * C, std::min(free, kRingFrames - w));
    }
}

void PitchShifterInstance::produceFrames(float* out, std::uint32_t count) {
    const std::uint32_t C = channelCount;
    const std::uint64_t lookahead = pitchLookaheadFrames(sampleRate);
    // Silence while the lookahead fills.
    if (framesProcessed < lookahead) {
        const auto quiet = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, lookahead - framesProcessed));
        std::memset(out, 0, std::size_t(quiet) * C * sizeof(float));
        out += std::size_t(quiet) * C;
        count -= quiet;
        framesProcessed += quiet;
    }
    // Then what the ring holds, in at most two pieces around its end.
    while (count > 0 && ringReadCount < ringWriteCount) {
        const auto r = static_cast<std::uint32_t>(ringReadCount % kRingFrames);
        const auto piece = static_cast<std::uint32_t>(
            std::min<std::uint64_t>({count, ringWriteCount - ringReadCount, kRingFrames - r}));
        std::memcpy(out, outputRing.data() + std::size_t(r) * C, std::size_t(piece) * C * sizeof(float));
        out += std::size_t(piece) * C;
        count -= piece;
        ringReadCount += piece;
        framesProcessed += piece;
    }
    // The read position stays, so an underrun adds delay instead of skipping audio.
    if (count > 0) {
        std::memset(out, 0, std::size_t(count) * C * sizeof(float));
        underrunFrames += count;
        framesProcessed += count;
    }
}

// ---------------------------------------------------------------------------------------------
// Holder: configuration
// ---------------------------------------------------------------------------------------------

PitchShifter::~PitchShifter() { clear(); }

void PitchShifter::clear() {
    beforePrevious.reset();
    previous.reset();
    current.reset();
    previousBlending = false;
    crossfading = false;
}

bool PitchShifter::configure(std::uint32_t sampleRate, std::uint32_t channelCount, float cents) {
    // Clearing first means a rejected configuration leaves the holder empty, and process then
    // returns with the block untouched.
    clear();
    if (sampleRate != 44100 && sampleRate != 48000) return false;
    if (channelCount < 1 || channelCount > PitchShifterInstance::kMaxChannels) return false;
    // The pitch can only go down, by at most six semitones; 0 is accepted, and the finite test
    // rejects NaN.
    if (!std::isfinite(cents) || cents < -600.0f || cents > 0.0f) return false;
    try {
        auto instance = std::make_unique<PitchShifterInstance>();
        instance->sampleRate = sampleRate;
        instance->channelCount = channelCount;
        instance->cents = cents;
        auto& chain = instance->shifter;
        chain.setSampleRateHz(sampleRate);
        chain.setChannelCount(channelCount);
        // 100 cents make a semitone, so -250 becomes -2.5.
        chain.setPitchSemitones(double(cents) / 100.0);
        chain.applySetting(soundtouch::AntiAliasEnabled, 0);
        // The full overlap search grows with the channel count; beyond stereo the quick one.
        chain.applySetting(soundtouch::QuickSeekEnabled, channelCount > 2 ? 1 : 0);
        instance->outputRing.assign(std::size_t(channelCount) * PitchShifterInstance::kRingFrames, 0.0f);
        chain.reserveFrames(PitchShifterInstance::kRingFrames);
        chain.clearFrames();
        // Published only once every step that can throw is done, so current is never a
        // half-configured instance.
        current = std::move(instance);
        return true;
    } catch (const std::exception&) {
        clear();
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Holder: real-time operations
// ---------------------------------------------------------------------------------------------

void PitchShifter::process(float* block, std::uint32_t frames, std::uint32_t channelCount) {
    if (!current || !block || channelCount != current->channelCount) return;
    const std::uint32_t C = channelCount;
    const std::uint64_t L = pitchLookaheadFrames(current->sampleRate);
    const auto S = static_cast<float>(fadeFrames(current->sampleRate));
    float dry[PitchShifterInstance::kMaxChannels];
    float outgoing[PitchShifterInstance::kMaxChannels];
    float older[PitchShifterInstance::kMaxChannels];
    for (std::uint32_t i = 0; i < frames; ++i) {
        float* frame = block + std::size_t(i) * C;
        if (!crossfading) {
            // Without a fade the rest of the block goes through the instance in runs.
            current->pushFrames(frame, frames - i);
            return;
        }
        // The input is saved because pushFrame overwrites the frame in place, while the outgoing
        // instances still need the same unprocessed samples.
        copyPitchFrame(frame, C, dry);
        const std::uint64_t c0 = current->framesProcessed;
        current->pushFrame(dry, frame);

        if (previous) {
            const std::uint64_t p0 = previous->framesProcessed;
            previous->pushFrame(dry, outgoing);
            if (previousBlending) {
                if (beforePrevious)
                    beforePrevious->pushFrame(dry, older);
                else
                    std::copy_n(dry, C, older);
                // p0 cannot be below L here: adoptPrevious starts this blend only for an instance
                // past its lookahead, so the unsigned difference does not wrap. The formula
                // matches w below, so a fade taken over from another holder goes on at the weight
                // it had reached.
                const float v = std::min(static_cast<float>(p0 - L) / S, 1.0f);
                for (std::uint32_t c = 0; c < C; ++c) outgoing[c] = older[c] * (1.0f - v) + outgoing[c] * v;
                if (v == 1.0f) previousBlending = false;
            }
        } else {
            std::copy_n(dry, C, outgoing);
        }
        // The new instance stays silent for its first L frames, so the old sound keeps full weight
        // until then. At 48000, w is 0 up to c0 = 1920, 0.5 at 2040 and 1 at 2160.
        const float w = c0 < L ? 0.0f : std::min(static_cast<float>(c0 - L) / S, 1.0f);
        for (std::uint32_t c = 0; c < C; ++c) frame[c] = outgoing[c] * (1.0f - w) + frame[c] * w;
        // The outgoing instances stop being fed but stay owned until clear, so nothing is freed on
        // this path.
        if (w == 1.0f) crossfading = false;
    }
}

void PitchShifter::adoptPrevious(PitchShifter* live) {
    if (!current || previous) return;
    // Set before the checks below, so that when the live holder has nothing usable the new
    // instance still fades in, from the unprocessed input.
    crossfading = true;
    if (!live || !live->current || live->current->sampleRate != current->sampleRate ||
        live->current->channelCount != current->channelCount)
        return;
    // At 48000, a live instance with 500 frames processed is still below 1920 and has had weight 0
    // so far. It stays behind in the live holder.
    if (live->crossfading && live->current->framesProcessed < pitchLookaheadFrames(live->current->sampleRate)) {
        // The live holder's own instance has not sounded yet: keep fading from what it plays.
        previous = std::move(live->previous);
        beforePrevious = std::move(live->beforePrevious);
        previousBlending = live->previousBlending;
        return;
    }
    // The live instance has been heard, so it becomes the outgoing one, and the live holder's
    // process does nothing from here on. If its fade was still running, the source of that fade
    // comes along too; a null one stands for the unprocessed input.
    previous = std::move(live->current);
    if (live->crossfading) {
        beforePrevious = std::move(live->previous);
        previousBlending = true;
    }
}

std::uint32_t PitchShifter::latencyFrames() const { return current ? pitchLatencyFramesAt(current->sampleRate) : 0; }

std::uint32_t PitchShifter::tailFrames() const {
    // A fifth of a second on top of the latency: 9600 frames at 48000.
    return current ? current->sampleRate / 5u + pitchLatencyFramesAt(current->sampleRate) : 0;
}

void PitchShifter::reset() {
    if (!current) return;
    previousBlending = false;
    crossfading = false;
    // Zeroing the counters below is enough to empty the ring, as its old samples are overwritten
    // before they can be read. With framesProcessed back at 0, the lookahead silence plays again.
    current->shifter.clearFrames();
    current->stagedFrames = 0;
    current->ringWriteCount = 0;
    current->ringReadCount = 0;
    current->framesProcessed = 0;
    current->overflowEvents = 0;
    current->underrunFrames = 0;
}

// An exact comparison works because configure stores the value unchanged.
bool PitchShifter::hasCents(float cents) const { return current && current->cents == cents; }

std::uint64_t PitchShifter::overflowEvents() const { return current ? current->overflowEvents : 0; }

}  // namespace zemb
