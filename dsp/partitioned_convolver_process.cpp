// Real-time side of PartitionedConvolver, plus the control-thread setters.
//
//   1. Shared per-frame pieces (gain ramps, outputs, long-level pacing)
//   2. Segment mode: short blocks and the long work
//   3. Route mode: short blocks and the long work
//   4. process, group controls, presentation, reset, memory report
//
// Everything in sections 1-3 runs on the real-time thread: no allocation, no lock,
// no system call. Buffers were sized by configuration.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "dsp/convolver_internals.hpp"
#include "dsp/realtime_guard.hpp"
#include "dsp/mac_kernels.hpp"

namespace zemb {

namespace {

// Weights may be rewritten by the control thread while a block runs.
inline float loadWeight(float& w) { return std::atomic_ref<float>(w).load(std::memory_order_relaxed); }
// Relaxed order makes each weight whole on its own but ties no two together, so a running block
// may pair a new weight for one side with the previous one for the other.
inline void storeWeight(float& w, float v) { std::atomic_ref<float>(w).store(v, std::memory_order_relaxed); }

// A missing channel reads as silence, so a caller may pass a null input array, fewer channels than
// configured, or null entries.
inline float sampleOf(const float* const* inputs, std::uint32_t inputCount, std::uint32_t c, std::uint32_t i) {
    if (inputs == nullptr || c >= inputCount || inputs[c] == nullptr) return 0.0f;
    return inputs[c][i];
}

// Tells only whether a buffer is present, not whether it carries signal. Route mode marks a
// channel active on this alone, while segment mode goes by the sample values that copyNoting has
// seen.
inline bool hasInput(const float* const* inputs, std::uint32_t inputCount, std::uint32_t c) {
    return inputs != nullptr && c < inputCount && inputs[c] != nullptr;
}

// Rounds up so that paced work finishes on time instead of leaving a remainder: 7 items over 4
// steps give (7 + 3) / 4 = 2 per step. b must not be zero.
std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// Copies n samples; true when any is non-zero (a NaN counts as non-zero too).
bool copyNoting(float* __restrict dest, const float* __restrict src, std::uint32_t n) {
    // The flag is gathered without leaving the loop early, because the copy has to finish anyway.
    // Negative zero compares equal to zero and so counts as silence.
    std::uint32_t any = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        dest[k] = src[k];
        any |= src[k] != 0.0f ? 1u : 0u;
    }
    return any != 0;
}

// out = w x src (first group) or out += w x src.
void weightedInto(float* __restrict out, const float* __restrict src, float w, std::uint32_t n, bool first) {
    // The first group overwrites, which saves clearing the caller's output buffer beforehand. The
    // groups must therefore be summed with group 0 first.
    if (first) {
        for (std::uint32_t k = 0; k < n; ++k) out[k] = w * src[k];
    } else {
        for (std::uint32_t k = 0; k < n; ++k) out[k] = out[k] + w * src[k];
    }
}

// Reads one group's long output through its alignment delay line and refills the line.
void throughDelay(float* __restrict sum, float* __restrict delay, const float* __restrict fresh, float w,
                  std::uint32_t n) {
    // Each element is read before it is refilled, so the sum takes the sample stored when the
    // block position was last here, one block ago. The weight applies on the way out, so a changed
    // gain also acts on samples already waiting in the line.
    for (std::uint32_t k = 0; k < n; ++k) {
        sum[k] += w * delay[k];
        delay[k] = fresh[k];
    }
}

// Overlap-add of one inverse transform of 2n samples: out = first half + tail, tail = second
// half. The three buffers never overlap, which lets the compiler use vector registers.
void overlapAdd(float* __restrict out, float* __restrict tail, const float* __restrict time, std::uint32_t n) {
    // The old tail must be consumed before the new one replaces it. With n = 2, time = {1, 2, 3,
    // 4} and tail = {10, 20}, out becomes {11, 22} and tail {3, 4}, which the next transform adds
    // in turn.
    for (std::uint32_t i = 0; i < n; ++i) {
        out[i] = time[i] + tail[i];
        tail[i] = time[n + i];
    }
}

// ============================================================================
// 1. Shared per-frame pieces
// ============================================================================

void advanceGainRamps(ConvolverState& st, std::uint32_t groups) {
    // rampsRunning counts the groups whose rampRemaining is non-zero, so the usual case of steady
    // gains costs one comparison here and lets segment mode sum whole runs at once.
    if (st.rampsRunning == 0) return;
    for (std::uint32_t g = 0; g < groups; ++g) {
        if (st.rampRemaining[g] == 0) continue;
        // The last step assigns the target instead of adding gainStep, so rounding errors from the
        // earlier steps do not stay in the gain. A ramp from 0 to 1 over 4 frames gives 0.25, 0.5,
        // 0.75 and then exactly 1.
        if (--st.rampRemaining[g] == 0) {
            st.gain[g] = st.targetGain[g];
            --st.rampsRunning;
        } else {
            st.gain[g] += st.gainStep[g];
        }
    }
}

// Sums one frame over the groups from outputs that the previous short block left behind, so the
// short level answers one block after its input. The caller must not advance shortPosition before
// this read.
void sumShortOutputs(const ConvolverPlan& plan, ConvolverState& st, ConvolverPresentationSlot& slot, float& sA,
                     float& sB) {
    const std::uint32_t B = plan.blockSize;
    sA = 0.0f;
    sB = 0.0f;
    for (std::uint32_t g = 0; g < plan.groupCount; ++g) {
        // Each group owns blockSize consecutive samples: with B = 64, group 2 at position 5 is
        // element 133.
        const std::size_t at = static_cast<std::size_t>(g) * B + st.shortPosition;
        sA += st.gain[g] * loadWeight(slot.weightA[g]) * st.outputA[at];
        sB += st.gain[g] * loadWeight(slot.weightB[g]) * st.outputB[at];
    }
}

// Reads the long outputs of this frame through the alignment delay lines, which are one
// block long and so move with the block position.
void readLongOutputs(const ConvolverPlan& plan, ConvolverState& st, ConvolverPresentationSlot& slot, float& lA,
                     float& lB) {
    // Must run before the long work of the same frame, because on the last frame of a period that
    // work flips longReadHalf and the read would land in the wrong half.
    const std::uint32_t G = plan.groupCount, L = plan.longSize, p = st.longPosition;
    const std::uint64_t D = st.longDelay;
    lA = 0.0f;
    lB = 0.0f;
    for (std::uint32_t g = 0; g < G; ++g) {
        // The long outputs hold two halves of G x L samples, one being read while invertLongGroups
        // fills the other. With G = 2, L = 1024, half 1, group 1 and p = 5, the index is (2 + 1) x
        // 1024 + 5 = 3077.
        const std::size_t from = (static_cast<std::size_t>(G) * st.longReadHalf + g) * L + p;
        const float a = st.longOutputA[from];
        const float b = st.longOutputB[from];
        const std::size_t e = g * D + st.shortPosition;
        // The delayed sample goes into the sum before the fresh one takes its place; the other
        // order would remove the alignment delay.
        lA += (loadWeight(slot.weightA[g]) * st.gain[g]) * st.delayA[e];
        st.delayA[e] = a;
        lB += (loadWeight(slot.weightB[g]) * st.gain[g]) * st.delayB[e];
        st.delayB[e] = b;
    }
}

// Swaps the captured long block into work and restarts the period's progress.
bool beginLongPeriod(ConvolverState& st) {
    // Does nothing until a whole period has been captured, so before the first full period the
    // long level has no work and its callers simply go on.
    if (!st.longCaptured) return false;
    // Swapping exchanges the buffers without copying samples. The capture side now holds old
    // samples, which is harmless because the coming period writes every position again, with zeros
    // for missing inputs. Its activity bits do need clearing, since capturing only sets them.
    st.longCapture.swap(st.longWork);
    st.longCaptureActive.swap(st.longWorkActive);
    std::fill(st.longCaptureActive.begin(), st.longCaptureActive.end(), 0u);
    // The products of a period are added onto the accumulators, so anything left from the last
    // period would sound again.
    std::fill(st.longAccumulatorA.begin(), st.longAccumulatorA.end(), Complex32());
    std::fill(st.longAccumulatorB.begin(), st.longAccumulatorB.end(), Complex32());
    st.channelsTransformed = 0;
    st.macPartition = 0;
    st.macBin = 0;
    st.groupsInverted = 0;
    st.longCaptured = 0;
    st.longBusy = 1;
    return true;
}

// Number of long channels that must be transformed by the end of frame p. With L = 1024 and C = 8,
// the first is due at p = 0, the second at p = 64 (65 x 8 / 512, rounded up) and all 8 at p = 511.
// Finishing by mid-period leaves time for the products that wait on them.
std::uint32_t longTransformTarget(std::uint32_t p, std::uint32_t L, std::uint32_t C) {
    // The lower bound of 1 keeps the division valid when L is below 2.
    const std::uint64_t half = std::max<std::uint32_t>(L / 2, 1);
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(C, ceilDiv((static_cast<std::uint64_t>(p) + 1) * C, half)));
}

// Bins to multiply in this one frame: what is still undone, shared over the frames left including
// this one. For 10 bins and L = 4 the quotas are 3, 3, 2 and 2. Bins held back by a late transform
// are spread over the later frames, and the last frame takes all that remain.
std::uint64_t longMacQuota(const ConvolverState& st, std::uint32_t p, std::uint32_t L, std::uint32_t KL,
                           std::uint64_t totalBins) {
    const std::uint64_t remaining = L - std::min(L - 1, p);
    const std::uint64_t done =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(st.macPartition) * KL + st.macBin, totalBins);
    return ceilDiv(totalBins - done, remaining);
}

// Inverse transforms of the groups whose partitions are all accumulated, paced by group.
void invertLongGroups(ConvolverPlan& plan, ConvolverState& st, std::uint32_t p) {
    const std::uint32_t G = plan.groupCount, L = plan.longSize, KL = plan.longBins, FL = plan.longFftSize;
    // Results go to the half that is not being read, so the output stays undisturbed while the
    // groups are finished one at a time.
    const std::uint32_t J = st.longReadHalf ^ 1u;
    // Groups become due evenly over the period. With G = 3 and L = 1024 the first is due at p = 0
    // and the second at p = 341, as 342 x 3 / 1024 rounds up to 2.
    const std::uint32_t target =
        (p + 1 == L) ? G : static_cast<std::uint32_t>(ceilDiv(static_cast<std::uint64_t>(G) * (p + 1), L));
    while (st.groupsInverted < target) {
        const std::uint32_t g = st.groupsInverted;
        // longGroupEnd is the partition index at which a group's products end, so the partitions
        // must be ordered by group. A group still accumulating stops the loop, and a later call
        // picks it up again from groupsInverted.
        if (st.macPartition < plan.longGroupEnd[g]) break;
        ++st.groupsInverted;
        for (int side = 0; side < 2; ++side) {
            // A side without taps gets no products, so its inverse transform is skipped and its
            // output and tail are left as they are.
            if (!plan.longGroupHas[2 * g + side]) continue;
            auto& acc = side == 0 ? st.longAccumulatorA : st.longAccumulatorB;
            auto& out = side == 0 ? st.longOutputA : st.longOutputB;
            auto& tail = side == 0 ? st.longTailA : st.longTailB;
            plan.longRealFft.inverse(
                std::span<const Complex32>(acc.data() + static_cast<std::size_t>(g) * plan.longStride, KL),
                std::span<float>(st.longTimeScratch.data(), FL));
            // The outputs have two halves but the tail only one copy per group, because the tail
            // carries over from one period to the next whichever half is written.
            overlapAdd(out.data() + (static_cast<std::size_t>(G) * J + g) * L,
                       tail.data() + static_cast<std::size_t>(g) * L, st.longTimeScratch.data(), L);
        }
    }
    // The halves change over only after the last frame's output was read and every group is
    // finished, so the next frame at position 0 starts on a complete set. Advancing the period
    // counter then moves the delay-line slots on, which is why it must stay constant while the
    // period's work runs.
    if (p + 1 == L && st.macPartition == plan.longPartitions.size() && st.groupsInverted == G) {
        st.longReadHalf = J;
        st.longBusy = 0;
        ++st.longPeriodCounter;
    }
}

// Adds one partition's products; `sides` says which of its two sides hold taps.
void multiplyInto(ConvolverPresentationSlot& slot, bool longLevel, std::uint32_t group, std::uint32_t bins,
                  std::uint32_t from, Complex32* accA, Complex32* accB, const Complex32* x, const Complex32* hA,
                  const Complex32* hB, std::uint32_t count, bool alwaysWeighted, std::uint8_t sides = 3) {
    // A flat group has a response of exactly 1 in each bin, so the plain kernels give the same
    // product with less work. Route mode sets alwaysWeighted and takes the weighted path whatever
    // the flag says.
    const bool flat = longLevel ? slot.longFlat[group] : slot.shortFlat[group];
    if (flat && !alwaysWeighted) {
        // Bit 0 of sides stands for A and bit 1 for B. A value other than 3 or 1 falls to the B
        // branch, so a partition without taps on either side should not get here.
        if (sides == 3)
            multiplyAccumulatePair(accA, accB, x, hA, hB, count);
        else if (sides == 1)
            multiplyAccumulate(accA, x, hA, count);
        else
            multiplyAccumulate(accB, x, hB, count);
        return;
    }
    const auto& response = longLevel ? slot.longResponse : slot.shortResponse;
    // The callers have already moved the accumulators, input and taps to the first bin wanted, and
    // only the response is offset here by from. Responses are packed with bins entries per group,
    // not with the padded stride of the accumulators.
    const Complex32* p = response.data() + static_cast<std::size_t>(group) * bins + from;
    if (sides == 3)
        multiplyAccumulateWeightedPair(accA, accB, x, hA, hB, p, count);
    else if (sides == 1)
        multiplyAccumulateWeighted(accA, x, hA, p, count);
    else
        multiplyAccumulateWeighted(accB, x, hB, p, count);
}

// Overlap-add of one inverse-transformed short accumulator into a group's outputs.
void finishShortSide(ConvolverPlan& plan, ConvolverState& st, std::uint32_t g, int side) {
    const std::uint32_t B = plan.blockSize, K = plan.shortBins, F = plan.shortFftSize;
    auto& acc = side == 0 ? st.accumulatorA : st.accumulatorB;
    // timeScratch is shared by both sides and all groups, so each inverse transform must be
    // overlap-added before the next one starts.
    plan.shortRealFft.inverse(
        std::span<const Complex32>(acc.data() + static_cast<std::size_t>(g) * plan.shortStride, K),
        std::span<float>(st.timeScratch.data(), F));
    overlapAdd((side == 0 ? st.outputA : st.outputB).data() + static_cast<std::size_t>(g) * B,
               (side == 0 ? st.tailA : st.tailB).data() + static_cast<std::size_t>(g) * B, st.timeScratch.data(), B);
}

// Forward transform of `count` samples zero-padded to the transform size. `time` is the level's
// forward scratch, which only ever holds blocks of `count` samples: its tail past them stays zero
// from allocation on and needs no clearing.
void forwardBlock(RealFft& fft, const float* samples, std::uint32_t count, CacheLineVector<float>& time,
                  Complex32* spectrum, std::uint32_t bins) {
    // A count that varied between calls with the same scratch would leave old samples behind the
    // new ones and spoil the zero padding.
    std::copy(samples, samples + count, time.begin());
    fft.forward(std::span<const float>(time.data(), time.size()), std::span<Complex32>(spectrum, bins));
}
void forwardBlock(RealFft& fft, const float* samples, std::uint32_t count, CacheLineVector<float>& time,
                  std::vector<Complex32>& spectrum, std::uint32_t bins) {
    forwardBlock(fft, samples, count, time, spectrum.data(), bins);
}

// ============================================================================
// 2. Segment mode
// ============================================================================

void processShortBlock(ConvolverPlan& plan, ConvolverState& st, ConvolverPresentationSlot& slot) {
    // Turns one full input block into the next block of output: transform the channels into the
    // delay line, accumulate the partitions in the frequency domain, then invert each group. It
    // must run after the last frame of the block was read from the outputs, because
    // finishShortSide overwrites them.
    const std::uint32_t N = plan.channelCount, B = plan.blockSize, K = plan.shortBins, T = plan.shortDepth;
    const std::size_t stride = plan.shortStride;
    if (T != 0) {
        // The delay line is a ring of T blocks for each channel, and v is the slot of the newest
        // one, which replaces the oldest.
        const std::uint32_t v = static_cast<std::uint32_t>(st.blockCounter % T);
        for (std::uint32_t c = 0; c < N; ++c) {
            if (!testBit(plan.shortChannels, c)) continue;
            const std::size_t q = static_cast<std::size_t>(c) * T + v;
            const std::uint32_t w = plan.channelSources[c];
            Complex32* dest = st.shortDelayLine.data() + q * stride;
            const float* in = st.inputBlock.data() + static_cast<std::size_t>(c) * B;
            // A channel with the same bits as its source copies the finished spectrum instead of
            // paying for a transform. The source has to come earlier in this loop, or its slot
            // would still hold an older block. Any difference in the bits merely leads to a
            // transform of its own.
            if (w != c &&
                std::memcmp(in, st.inputBlock.data() + static_cast<std::size_t>(w) * B, B * sizeof(float)) == 0) {
                const std::size_t from = static_cast<std::size_t>(w) * T + v;
                std::copy_n(st.shortDelayLine.data() + from * stride, K, dest);
                // The activity bit travels with the spectrum. If the source was silent its slot
                // holds stale data, and the copied bit keeps that from being read here too.
                assignBit(st.shortDelayLineActive, q, testBit(st.shortDelayLineActive, from));
                continue;
            }
            const bool active = testBit(st.inputActive, c);
            if (active) {
                forwardBlock(plan.shortRealFft, in, B, st.forwardTime, dest, K);
            }
            // A silent slot is never read: its activity bit guards it.
            assignBit(st.shortDelayLineActive, q, active);
        }

        // Cleared even if every channel is silent, because the inverse transforms below still run.
        std::fill(st.accumulatorA.begin(), st.accumulatorA.end(), Complex32());
        std::fill(st.accumulatorB.begin(), st.accumulatorB.end(), Complex32());
        for (const auto& r : plan.shortPartitions) {
            // Finds the slot of the block that arrived r.partition blocks ago. With T = 4,
            // blockCounter = 5 and partition 3, v is 1 and d = (1 + 4 - 3) % 4 = 2, the slot that
            // block 2 was written to. Adding T first keeps the unsigned difference from wrapping.
            const std::uint32_t d = (v + T - r.partition) % T;
            const std::size_t slotIndex = static_cast<std::size_t>(r.channel) * T + d;
            // Skipping a silent block leaves out products that would all be zero.
            if (!testBit(st.shortDelayLineActive, slotIndex)) continue;
            const std::size_t acc = r.group * stride;
            multiplyInto(slot, false, r.group, K, 0, st.accumulatorA.data() + acc, st.accumulatorB.data() + acc,
                         st.shortDelayLine.data() + slotIndex * stride, plan.shortSpectraA.data() + r.spectrumA,
                         plan.shortSpectraB.data() + r.spectrumB, K, false, r.sides);
        }
        // Runs also when nothing was accumulated, because the tail of the previous block still has
        // to reach the output.
        for (std::uint32_t g = 0; g < plan.groupCount; ++g) {
            if (plan.shortGroupHas[2 * g]) finishShortSide(plan, st, g, 0);
            if (plan.shortGroupHas[2 * g + 1]) finishShortSide(plan, st, g, 1);
        }
    }
    // Counts on even when there are no short partitions. The increment comes after the delay line
    // was used, since v above must name the slot just written.
    ++st.blockCounter;
    // Capturing only ever sets these bits, so they must be cleared here or one loud block would
    // mark the channel active for good.
    std::fill(st.inputActive.begin(), st.inputActive.end(), 0u);
}

// The long work due by the end of frame position pLast of the period. Called once per
// run of frames; every bin gets the same products in the same order as frame by frame.
void advanceSegmentLongWork(ConvolverPlan& plan, ConvolverState& st, ConvolverPresentationSlot& slot,
                            std::uint32_t pLast) {
    // Not busy means that no period has been captured yet or that this period's work is already
    // complete.
    if (!st.longBusy) return;
    const std::uint32_t L = plan.longSize, KL = plan.longBins;
    const std::size_t stride = plan.longStride;
    const auto C = static_cast<std::uint32_t>(plan.longChannels.size());

    // Forward transforms, spread over the first half of the period.
    const std::uint32_t target = longTransformTarget(pLast, L, C);
    while (st.channelsTransformed < target) {
        const std::uint32_t k = st.channelsTransformed++;
        const auto& lc = plan.longChannels[k];
        const float* work = st.longWork.data() + static_cast<std::size_t>(k) * L;
        const std::uint32_t alias = plan.longChannelAlias[k];
        Complex32* spectrum = st.longChannelSpectrum.data() + k * stride;
        const bool active = testBit(st.longWorkActive, k);
        // The alias must have a smaller index than k so that its spectrum belongs to this period.
        // Equal bits also mean equal activity, so if both are silent the copied spectrum may be
        // stale, but it stays out of the delay line because active is false.
        if (alias != kNoIndex &&
            std::memcmp(work, st.longWork.data() + static_cast<std::size_t>(alias) * L, L * sizeof(float)) == 0) {
            std::copy_n(st.longChannelSpectrum.data() + alias * stride, KL, spectrum);
        } else if (active) {
            forwardBlock(plan.longRealFft, work, L, st.longForwardTime, spectrum, KL);
        }
        if (active) {
            // Long channels have delay lines of their own depth, so the position comes from the
            // channel's slotOffset and its longSlot, which was fixed when the period began.
            std::copy_n(spectrum, KL, st.longDelayLine.data() + lc.slotOffset(st.longSlot[k], plan.longStride));
        }
        // An inactive slot is never read: its activity bit guards it.
        assignBit(st.longDelayLineActive, lc.bitOffset + st.longSlot[k], active);
    }

    // Multiply-accumulate, evenly spread: by pLast, (pLast + 1) / L of all bins are done.
    const std::uint64_t dueBins =
        pLast + 1 >= L ? plan.longMacBins : ceilDiv(plan.longMacBins * (static_cast<std::uint64_t>(pLast) + 1), L);
    // Progress is kept as partition and bin, so a call can resume in the middle of a partition.
    std::uint64_t done =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(st.macPartition) * KL + st.macBin, plan.longMacBins);
    const auto partitions = static_cast<std::uint32_t>(plan.longPartitions.size());
    while (done < dueBins && st.macPartition < partitions) {
        const auto& r = plan.longPartitions[st.macPartition];
        // The input spectrum of this partition is not ready yet. The work stops here to keep the
        // order, and the cumulative target makes a later call catch up.
        if (r.channel >= st.channelsTransformed) break;
        const auto& lc = plan.longChannels[r.channel];
        // Same ring arithmetic as in the short level, but with the depth of this channel and
        // counted in long periods.
        const std::uint32_t d = (st.longSlot[r.channel] + lc.depth - r.partition) % lc.depth;
        if (!testBit(st.longDelayLineActive, lc.bitOffset + d)) {
            // A silent partition is counted as done in full, which may carry done past dueBins.
            // That ends the loop early, and the following calls have less to do.
            done += KL - st.macBin;
            ++st.macPartition;
            st.macBin = 0;
            continue;
        }
        // Takes the rest of the partition or the rest of the due bins, whichever is smaller. With
        // KL = 1025, macBin = 1000 and 60 bins due, 25 go to this partition and 35 to the next.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(KL - st.macBin, dueBins - done));
        const std::size_t acc = r.group * stride + st.macBin;
        multiplyInto(slot, true, r.group, KL, st.macBin, st.longAccumulatorA.data() + acc,
                     st.longAccumulatorB.data() + acc,
                     st.longDelayLine.data() + lc.slotOffset(d, plan.longStride) + st.macBin,
                     plan.longSpectraA.data() + r.spectrumA + st.macBin,
                     plan.longSpectraB.data() + r.spectrumB + st.macBin, n, false, r.sides);
        st.macBin += n;
        done += n;
        if (st.macBin == KL) {
            ++st.macPartition;
            st.macBin = 0;
        }
    }
    // Comes after the products so that a group whose last partition was completed in this call can
    // be inverted at once.
    invertLongGroups(plan, st, pLast);
}

// Copies `run` input samples of one channel (zeros when silent); true when any is non-zero.
bool storeInput(const float* const* inputs, std::uint32_t inputCount, std::uint32_t channel, std::uint32_t from,
                std::uint32_t run, float* dest) {
    // The zeros have to be written out, because the buffer still holds samples of an earlier block
    // and a neighbouring run may make the same block active.
    if (!hasInput(inputs, inputCount, channel)) {
        std::fill_n(dest, run, 0.0f);
        return false;
    }
    return copyNoting(dest, inputs[channel] + from, run);
}

// ============================================================================
// 3. Route mode
// ============================================================================

// Spectrum of the smoothed block: [s X + (1 - s)(yStart - yEnd E)] R, in f64.
void smoothedSpectrum(const Complex32* x, const Complex64* r, const Complex64* e, double s, float yStart, float yEnd,
                      std::uint32_t bins, Complex32* out) {
    // Stands in for transforming the output of y[n] = (1 - s) y[n-1] + s x[n]. Summing that
    // recurrence over a block gives the formula above, provided r holds 1 / (1 - (1 - s) z^-1) and
    // e the delay z^-n of one block length n in each bin. yStart is the value before the first
    // sample and yEnd the one after the last.
    const double rest = 1.0 - s;
    for (std::uint32_t j = 0; j < bins; ++j) {
        const double xr = static_cast<double>(x[j].real()), xi = static_cast<double>(x[j].imag());
        const double er = e[j].real(), ei = e[j].imag();
        // yStart acts like an impulse at time 0, so it adds the same real amount to each bin and
        // nothing to the imaginary part below.
        const double ur = s * xr + rest * (static_cast<double>(yStart) - static_cast<double>(yEnd) * er);
        const double ui = s * xi + rest * (-static_cast<double>(yEnd) * ei);
        const double rr = r[j].real(), ri = r[j].imag();
        out[j] = Complex32(static_cast<float>(ur * rr - ui * ri), static_cast<float>(ur * ri + ui * rr));
    }
}

// Each channel is transformed once and all its entries draw on that spectrum: the direct entry
// copies it, and the branches derive their smoothed version in the frequency domain without a
// transform of their own.
void processRouteShortBlock(ConvolverPlan& plan, ConvolverState& st, ConvolverPresentationSlot& slot) {
    const std::uint32_t N = plan.channelCount, B = plan.blockSize, K = plan.shortBins;
    for (std::uint32_t c = 0; c < N; ++c) {
        if (testBit(st.inputActive, c)) {
            forwardBlock(plan.shortRealFft, st.inputBlock.data() + static_cast<std::size_t>(c) * B, B, st.forwardTime,
                         st.spectrumScratch, K);
        } else {
            // A silent channel still needs a spectrum of zeros. The delay-line slots of route mode
            // have no activity bits to guard them, and a branch keeps decaying from its last value
            // after the input stops.
            std::fill_n(st.spectrumScratch.begin(), K, Complex32());
        }
        for (std::uint32_t e = plan.routeFirstEntry[c]; e < plan.routeFirstEntry[c] + plan.routeEntryCount[c]; ++e) {
            const auto& entry = plan.entries[e];
            if (entry.shortPartitions == 0) continue;
            // Each entry is a ring as deep as its own partition count, so the newest slot differs
            // from entry to entry.
            const std::uint32_t v = static_cast<std::uint32_t>(st.blockCounter % entry.shortPartitions);
            Complex32* dest = st.routeShortDelayLine.data() + entry.shortDelayLine + static_cast<std::size_t>(v) * K;
            if (!entry.branch) {
                std::copy_n(st.spectrumScratch.data(), K, dest);
            } else {
                // This runs after the block's last sample went through the smoother, so
                // branchValue is the end value that matches branchBlockStart.
                smoothedSpectrum(st.spectrumScratch.data(),
                                 plan.branchShortFactor.data() + static_cast<std::size_t>(entry.branchIndex) * K,
                                 plan.shortDelayFactor.data(), entry.smoothing, st.branchBlockStart[entry.branchIndex],
                                 st.branchValue[entry.branchIndex], K, dest);
            }
        }
    }
    std::fill(st.accumulatorA.begin(), st.accumulatorA.end(), Complex32());
    std::fill(st.accumulatorB.begin(), st.accumulatorB.end(), Complex32());
    for (const auto& entry : plan.entries) {
        const std::uint32_t depth = entry.shortPartitions;
        if (depth == 0) continue;
        const std::uint32_t v = static_cast<std::uint32_t>(st.blockCounter % depth);
        for (std::uint32_t i = 0; i < depth; ++i) {
            // For i = 0 this is the slot written above in the same call, so the spectra must be
            // stored before the products start.
            const std::uint32_t d = (v + depth - i) % depth;
            const std::uint64_t spectrum = entry.shortSpectra + static_cast<std::uint64_t>(i) * K;
            // All entries accumulate into group 0 and take its response, which is why only that
            // group is inverted below.
            multiplyInto(slot, false, 0, K, 0, st.accumulatorA.data(), st.accumulatorB.data(),
                         st.routeShortDelayLine.data() + entry.shortDelayLine + static_cast<std::size_t>(d) * K,
                         plan.shortSpectraA.data() + spectrum, plan.shortSpectraB.data() + spectrum, K, true);
        }
    }
    finishShortSide(plan, st, 0, 0);
    finishShortSide(plan, st, 0, 1);
    ++st.blockCounter;
    std::fill(st.inputActive.begin(), st.inputActive.end(), 0u);
}

// Called once per frame with longPosition still at the current frame, unlike the segment version,
// which covers a run of frames at a time.
void advanceRouteLongWork(ConvolverPlan& plan, ConvolverState& st, ConvolverPresentationSlot& slot) {
    if (!st.longBusy) return;
    const std::uint32_t p = st.longPosition, L = plan.longSize, KL = plan.longBins;
    const std::uint32_t C = plan.routeLongChannels;

    const std::uint32_t target = longTransformTarget(p, L, C);
    while (st.channelsTransformed < target) {
        const std::uint32_t k = st.channelsTransformed++;
        // k counts the routes that have a long part, and longChannelIndex leads back to the input
        // channel that owns the entries.
        const std::uint32_t route = plan.longChannelIndex[k];
        Complex32* spectrum = st.longChannelSpectrum.data() + static_cast<std::size_t>(k) * KL;
        if (testBit(st.longWorkActive, k)) {
            forwardBlock(plan.longRealFft, st.longWork.data() + static_cast<std::size_t>(k) * L, L, st.longForwardTime,
                         st.longSpectrumScratch, KL);
            std::copy_n(st.longSpectrumScratch.data(), KL, spectrum);
        } else {
            // Zeros are stored for the same reason as in the short block: the slots are read
            // without an activity test.
            std::fill_n(spectrum, KL, Complex32());
        }
        // The branches' smoothed spectra follow their route's transform in the same frame.
        for (std::uint32_t e = plan.routeFirstEntry[route];
             e < plan.routeFirstEntry[route] + plan.routeEntryCount[route]; ++e) {
            const auto& entry = plan.entries[e];
            if (entry.longPartitions == 0) continue;
            // The period counter moves only when the period's work is complete, so each step of
            // this period agrees on which slot is newest.
            const auto slotIndex = static_cast<std::uint32_t>(st.longPeriodCounter % entry.longPartitions);
            Complex32* dest =
                st.routeLongDelayLine.data() + entry.longDelayLine + static_cast<std::size_t>(slotIndex) * KL;
            if (!entry.branch) {
                std::copy_n(spectrum, KL, dest);
            } else {
                // Uses the start and end values saved when the period began. The live branchValue
                // already belongs to the period now being captured.
                smoothedSpectrum(spectrum,
                                 plan.branchLongFactor.data() + static_cast<std::size_t>(entry.branchIndex) * KL,
                                 plan.longDelayFactor.data(), entry.smoothing, st.branchWorkStart[entry.branchIndex],
                                 st.branchWorkEnd[entry.branchIndex], KL, dest);
            }
        }
    }

    const std::uint64_t quota = longMacQuota(st, p, L, KL, plan.longMacBins);
    std::uint64_t processed = 0;
    const auto partitions = static_cast<std::uint32_t>(plan.longPartitions.size());
    while (processed < quota && st.macPartition < partitions) {
        const auto& r = plan.longPartitions[st.macPartition];
        // Stops without using up the quota; longMacQuota works out the shortfall again on the next
        // frame from what is still undone.
        if (r.channel >= st.channelsTransformed) break;
        // longPartitionEntry runs parallel to longPartitions and names the entry whose delay line
        // and depth apply.
        const auto& entry = plan.entries[plan.longPartitionEntry[st.macPartition]];
        const std::uint32_t depth = entry.longPartitions;
        // Reducing the counter first keeps the result right for any depth: with depth 3, counter 7
        // and partition 2, d = (1 + 3 - 2) % 3 = 2, the slot written in period 5.
        const std::uint32_t d =
            static_cast<std::uint32_t>((st.longPeriodCounter % depth + depth - r.partition) % depth);
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(KL - st.macBin, quota - processed));
        multiplyInto(slot, true, 0, KL, st.macBin, st.longAccumulatorA.data() + st.macBin,
                     st.longAccumulatorB.data() + st.macBin,
                     st.routeLongDelayLine.data() + entry.longDelayLine + static_cast<std::size_t>(d) * KL + st.macBin,
                     plan.longSpectraA.data() + r.spectrumA + st.macBin,
                     plan.longSpectraB.data() + r.spectrumB + st.macBin, n, true);
        st.macBin += n;
        processed += n;
        if (st.macBin == KL) {
            ++st.macPartition;
            st.macBin = 0;
        }
    }
    invertLongGroups(plan, st, p);
}

}  // namespace

// ============================================================================
// 4. process, group controls, presentation, reset, memory report
// ============================================================================

void PartitionedConvolver::process(const float* const* inputs, std::uint32_t inputCount, float* outA, float* outB,
                                   std::uint32_t frames) {
    // Null outputs or zero frames leave everything untouched, including the stream position.
    if (outA == nullptr || outB == nullptr || frames == 0) return;
    // Until configuration is complete the outputs are filled with silence, so the caller never
    // plays an unwritten buffer.
    if (!plan_ || !state_ || !presentation_) {
        std::fill_n(outA, frames, 0.0f);
        std::fill_n(outB, frames, 0.0f);
        return;
    }
    const RealtimeFloatGuard guard;
    // processing_ stays above zero until the matching decrement at the end, so a thread that reads
    // it can tell that a call is under way.
    processing_.fetch_add(1, std::memory_order_acq_rel);
    ConvolverPresentation& pres = *presentation_;
    // Only a try, since the real-time thread must not wait. If the control thread holds the lock,
    // this call goes on with the slot chosen earlier, which setPresentation does not write to.
    if (pres.tryLock()) {
        // Taking over the requested slot frees the other one for the next setPresentation. The
        // choice then holds for the whole call.
        if (pres.requestedSlot != pres.currentSlot) pres.currentSlot = pres.requestedSlot;
        presentationSlot_ = pres.requestedSlot;
        // The acquire pairs with the release in setGroupWeights, so the stored weights written
        // before the flag are visible here. They go into both slots, so a later change of slot
        // does not bring old weights back.
        if (pres.weightsPending.exchange(false, std::memory_order_acquire)) {
            for (auto& s : pres.slots)
                for (std::size_t g = 0; g < s.weightA.size(); ++g) {
                    storeWeight(s.weightA[g], loadWeight(state_->weightA[g]));
                    storeWeight(s.weightB[g], loadWeight(state_->weightB[g]));
                }
        }
        pres.unlock();
    }
    if (plan_->segmentMode) {
        processSegmentFrames(inputs, inputCount, outA, outB, frames);
    } else {
        processRouteFrames(inputs, inputCount, outA, outB, frames);
    }
    processing_.fetch_sub(1, std::memory_order_acq_rel);
}

// Works in runs of frames that end at every block and long-period boundary, so that each
// run reads one stretch of the block outputs and fills one stretch of the inputs.
void PartitionedConvolver::processSegmentFrames(const float* const* inputs, std::uint32_t inputCount, float* outA,
                                                float* outB, std::uint32_t frames) {
    ConvolverPlan& plan = *plan_;
    ConvolverState& st = *state_;
    ConvolverPresentationSlot& slot = presentation_->slots[presentationSlot_];
    const std::uint32_t N = plan.channelCount, B = plan.blockSize, L = plan.longSize, G = plan.groupCount;
    const bool hasLong = plan.hasLongLevel();
    const auto C = static_cast<std::uint32_t>(plan.longChannels.size());
    // i advances by whole runs at the end of the loop body. Both positions are below their limits
    // here, so each run has at least one frame.
    for (std::uint32_t i = 0; i < frames;) {
        // The slots are fixed once per period, right after the swap, and then shared by the
        // transforms and the products.
        if (hasLong && beginLongPeriod(st)) {
            for (std::uint32_t k = 0; k < C; ++k)
                st.longSlot[k] = static_cast<std::uint32_t>(st.longPeriodCounter % plan.longChannels[k].depth);
        }
        // With B = 64, L = 256, positions 48 and 240 and 100 frames left, the run is 16 frames and
        // both boundaries fall at its end.
        std::uint32_t run = std::min(frames - i, B - st.shortPosition);
        if (hasLong) run = std::min(run, L - st.longPosition);
        const std::uint32_t sp = st.shortPosition, lp = st.longPosition;
        float* oA = outA + i;
        float* oB = outB + i;

        // With steady gains each weight is loaded once per run. The loops then go over consecutive
        // samples of one group, which suits vector registers.
        if (st.rampsRunning == 0) {
            // Gains are constant over the run: sum group by group.
            for (std::uint32_t g = 0; g < G; ++g) {
                const float wa = st.gain[g] * loadWeight(slot.weightA[g]);
                const float wb = st.gain[g] * loadWeight(slot.weightB[g]);
                const float* srcA = st.outputA.data() + static_cast<std::size_t>(g) * B + sp;
                const float* srcB = st.outputB.data() + static_cast<std::size_t>(g) * B + sp;
                weightedInto(oA, srcA, wa, run, g == 0);
                weightedInto(oB, srcB, wb, run, g == 0);
            }
            if (hasLong) {
                // The alignment delay is B frames long and moves with the block position.
                float* lA = st.runLongA.data();
                // The long part is summed on its own and added to the short sum afterwards, the
                // same order of additions as in the ramp branch. The buffers must hold one run,
                // which is at most the smaller of B and L frames.
                float* lB = st.runLongB.data();
                std::fill_n(lA, run, 0.0f);
                std::fill_n(lB, run, 0.0f);
                for (std::uint32_t g = 0; g < G; ++g) {
                    const float ca = loadWeight(slot.weightA[g]) * st.gain[g];
                    const float cb = loadWeight(slot.weightB[g]) * st.gain[g];
                    const std::size_t from = (static_cast<std::size_t>(G) * st.longReadHalf + g) * L + lp;
                    float* dA = st.delayA.data() + static_cast<std::size_t>(g) * B + sp;
                    float* dB = st.delayB.data() + static_cast<std::size_t>(g) * B + sp;
                    throughDelay(lA, dA, st.longOutputA.data() + from, ca, run);
                    throughDelay(lB, dB, st.longOutputB.data() + from, cb, run);
                }
                for (std::uint32_t k = 0; k < run; ++k) {
                    oA[k] += lA[k];
                    oB[k] += lB[k];
                }
            }
        } else {
            for (std::uint32_t k = 0; k < run; ++k) {
                // The gains move before the frame is summed, so the first frame of a ramp already
                // sounds one step away from the old gain.
                advanceGainRamps(st, G);
                float sA = 0.0f, sB = 0.0f, lA = 0.0f, lB = 0.0f;
                for (std::uint32_t g = 0; g < G; ++g) {
                    const std::size_t at = static_cast<std::size_t>(g) * B + sp + k;
                    sA += st.gain[g] * loadWeight(slot.weightA[g]) * st.outputA[at];
                    sB += st.gain[g] * loadWeight(slot.weightB[g]) * st.outputB[at];
                    if (hasLong) {
                        const std::size_t from = (static_cast<std::size_t>(G) * st.longReadHalf + g) * L + lp + k;
                        // Again the delayed sample is read before the line is refilled on the next
                        // statement.
                        lA += (loadWeight(slot.weightA[g]) * st.gain[g]) * st.delayA[at];
                        st.delayA[at] = st.longOutputA[from];
                        lB += (loadWeight(slot.weightB[g]) * st.gain[g]) * st.delayB[at];
                        st.delayB[at] = st.longOutputB[from];
                    }
                }
                oA[k] = sA + lA;
                oB[k] = sB + lB;
            }
        }

        // Inputs are stored after this run's outputs have been written, so outA and outB must not
        // overlap the input buffers.
        for (std::uint32_t k = 0; k < C; ++k) {
            // The bit is only ever set here: one non-zero run is enough to make the whole long
            // block active, and beginLongPeriod clears the bits for the next one.
            if (storeInput(inputs, inputCount, plan.longChannelIndex[k], i, run,
                           st.longCapture.data() + static_cast<std::size_t>(k) * L + lp))
                assignBit(st.longCaptureActive, k, true);
        }
        for (std::uint32_t c = 0; c < N; ++c) {
            if (storeInput(inputs, inputCount, c, i, run, st.inputBlock.data() + static_cast<std::size_t>(c) * B + sp))
                assignBit(st.inputActive, c, true);
        }
        st.shortPosition += run;
        if (hasLong) {
            st.longPosition += run;
            // longPosition has already moved on, so the last frame of the run is one less. The
            // call comes after the outputs were read because it may flip the halves.
            advanceSegmentLongWork(plan, st, slot, st.longPosition - 1);
        }
        // The block is full, so its result becomes the output of the next run, which starts again
        // at position 0.
        if (st.shortPosition == B) {
            processShortBlock(plan, st, slot);
            st.shortPosition = 0;
        }
        // The next run swaps this capture into work. Samples captured in one period are worked on
        // in the second and read in the third, then pass the delay line of B frames: 2L + B in
        // total against B for the short level, so long partition 0 sounds 2L frames after short
        // partition 0.
        if (hasLong && st.longPosition == L) {
            st.longPosition = 0;
            st.longCaptured = 1;
        }
        i += run;
    }
}

// Goes frame by frame because the branch smoothers are recursive and each value depends on the
// sample before it. Block and period work hangs on the same position counters as in segment mode.
void PartitionedConvolver::processRouteFrames(const float* const* inputs, std::uint32_t inputCount, float* outA,
                                              float* outB, std::uint32_t frames) {
    ConvolverPlan& plan = *plan_;
    ConvolverState& st = *state_;
    ConvolverPresentationSlot& slot = presentation_->slots[presentationSlot_];
    const std::uint32_t N = plan.channelCount, B = plan.blockSize, L = plan.longSize;
    const bool hasLong = plan.hasLongLevel();
    const std::uint32_t C = plan.routeLongChannels;
    for (std::uint32_t i = 0; i < frames; ++i) {
        if (hasLong && beginLongPeriod(st)) {
            // At this point branchValue is still the smoother state after the last captured
            // sample, so it serves as the end value of the period. It must be saved before this
            // frame's input changes it, together with the start value that the new capture will
            // soon overwrite.
            std::copy(st.branchCaptureStart.begin(), st.branchCaptureStart.end(), st.branchWorkStart.begin());
            std::copy(st.branchValue.begin(), st.branchValue.end(), st.branchWorkEnd.begin());
        }
        advanceGainRamps(st, plan.groupCount);
        float lA = 0.0f, lB = 0.0f;
        if (hasLong) {
            readLongOutputs(plan, st, slot, lA, lB);
            for (std::uint32_t k = 0; k < C; ++k) {
                const std::uint32_t route = plan.longChannelIndex[k];
                st.longCapture[static_cast<std::size_t>(k) * L + st.longPosition] =
                    sampleOf(inputs, inputCount, route, i);
                if (hasInput(inputs, inputCount, route)) assignBit(st.longCaptureActive, k, true);
            }
            advanceRouteLongWork(plan, st, slot);
        }
        float sA, sB;
        sumShortOutputs(plan, st, slot, sA, sB);
        outA[i] = sA + lA;
        outB[i] = sB + lB;
        // Taken before this frame's sample enters the smoother, because smoothedSpectrum needs the
        // value that preceded the block.
        if (st.shortPosition == 0) std::copy(st.branchValue.begin(), st.branchValue.end(), st.branchBlockStart.begin());
        if (hasLong && st.longPosition == 0)
            std::copy(st.branchValue.begin(), st.branchValue.end(), st.branchCaptureStart.begin());
        for (std::uint32_t c = 0; c < N; ++c) {
            const float x = sampleOf(inputs, inputCount, c, i);
            st.inputBlock[static_cast<std::size_t>(c) * B + st.shortPosition] = x;
            if (hasInput(inputs, inputCount, c)) assignBit(st.inputActive, c, true);
            // Skips the first entry of the channel, which must therefore be the direct one; the
            // entries after it are the branches.
            for (std::uint32_t e = plan.routeFirstEntry[c] + 1; e < plan.routeFirstEntry[c] + plan.routeEntryCount[c];
                 ++e) {
                const auto& entry = plan.entries[e];
                float& y = st.branchValue[entry.branchIndex];
                // Computed in double and stored as float. The same stored value is the starting
                // point of the next frame and the boundary value of the spectra, so both views of
                // the smoother agree.
                y = static_cast<float>((1.0 - entry.smoothing) * static_cast<double>(y) +
                                       entry.smoothing * static_cast<double>(x));
            }
        }
        ++st.shortPosition;
        if (hasLong) ++st.longPosition;
        // Must follow the smoother update above, since the block work takes branchValue as the
        // state after the block's last sample.
        if (st.shortPosition == B) {
            processRouteShortBlock(plan, st, slot);
            st.shortPosition = 0;
        }
        if (hasLong && st.longPosition == L) {
            st.longPosition = 0;
            st.longCaptured = 1;
        }
    }
}

// Refuses a NaN or infinite gain, which would otherwise stay in the running gain and spoil all
// output of the group.
bool PartitionedConvolver::setGroupGain(std::uint32_t group, float gain, std::uint32_t rampFrames) {
    if (!state_ || !plan_ || group >= plan_->groupCount || !std::isfinite(gain)) return false;
    ConvolverState& st = *state_;
    // Asking again for the same target lets a running ramp finish at its own pace instead of
    // starting it over. With rampFrames 0 the call goes on and jumps to the target at once.
    if (rampFrames != 0 && st.targetGain[group] == gain) return true;
    st.targetGain[group] = gain;
    // The group's old ramp leaves the count before a new one may enter it, so rampsRunning remains
    // equal to the number of groups with frames remaining.
    if (st.rampRemaining[group] != 0) --st.rampsRunning;
    st.rampRemaining[group] = rampFrames;
    if (rampFrames == 0) {
        st.gainStep[group] = 0.0f;
        st.gain[group] = gain;
    } else {
        // A new ramp starts from the gain reached so far, which avoids a jump: replacing a ramp at
        // 0.5 with target 1 over 10 frames gives a step of 0.05.
        st.gainStep[group] = (gain - st.gain[group]) / static_cast<float>(rampFrames);
        ++st.rampsRunning;
    }
    return true;
}

bool PartitionedConvolver::setGroupWeights(std::uint32_t group, float weightA, float weightB) {
    if (!state_ || !plan_ || group >= plan_->groupCount || !std::isfinite(weightA) || !std::isfinite(weightB))
        return false;
    // The stored copy is written first, since process reads it to complete the update if the slots
    // are locked at the moment.
    storeWeight(state_->weightA[group], weightA);
    storeWeight(state_->weightB[group], weightB);
    if (!presentation_) return true;
    ConvolverPresentation& pres = *presentation_;
    if (!pres.tryLock()) {
        // The real-time thread or a presentation holds the slots: the next block applies it.
        pres.weightsPending.store(true, std::memory_order_release);
        return true;
    }
    // Both slots get the weights, so they survive a change of presentation that has been requested
    // but not yet taken over.
    for (auto& s : pres.slots) {
        storeWeight(s.weightA[group], weightA);
        storeWeight(s.weightB[group], weightB);
    }
    pres.unlock();
    return true;
}

// Prepares the slot that is not in use and then requests it; the next process call that gets the
// lock switches over. False means that nothing changed, either because the arguments do not fit or
// because the lock was taken, in which case the call can be repeated.
bool PartitionedConvolver::setPresentation(std::span<const Complex32> shortResponses,
                                           std::span<const Complex32> longResponses, std::span<const float> weightsA,
                                           std::span<const float> weightsB) {
    if (!plan_ || !presentation_) return false;
    const std::size_t G = plan_->groupCount, K = plan_->shortBins, KL = plan_->longBins;
    // Responses are packed by group with exactly one value for each bin, in step with the indexing
    // in multiplyInto.
    if (shortResponses.size() != G * K || longResponses.size() != G * KL || weightsA.size() != G ||
        weightsB.size() != G)
        return false;
    ConvolverPresentation& pres = *presentation_;
    if (!pres.tryLock()) return false;
    // Picks the slot that process is not reading. With current and requested both 0 the target is
    // 1; a second call before process has switched writes to 1 again, so the newest presentation
    // wins.
    const std::uint32_t target = pres.requestedSlot != pres.currentSlot ? pres.requestedSlot : (pres.currentSlot ^ 1u);
    auto finite = [](Complex32 v) { return std::isfinite(v.real()) && std::isfinite(v.imag()); };
    auto finiteF = [](float v) { return std::isfinite(v); };
    // Everything is checked before the first write, so a refused presentation leaves the slots as
    // they were.
    if (!std::all_of(shortResponses.begin(), shortResponses.end(), finite) ||
        !std::all_of(longResponses.begin(), longResponses.end(), finite) ||
        !std::all_of(weightsA.begin(), weightsA.end(), finiteF) ||
        !std::all_of(weightsB.begin(), weightsB.end(), finiteF)) {
        pres.unlock();
        return false;
    }
    ConvolverPresentationSlot& s = pres.slots[target];
    std::copy(shortResponses.begin(), shortResponses.end(), s.shortResponse.begin());
    std::copy(longResponses.begin(), longResponses.end(), s.longResponse.begin());
    for (std::size_t g = 0; g < G; ++g) {
        storeWeight(s.weightA[g], weightsA[g]);
        storeWeight(s.weightB[g], weightsB[g]);
        // The stored copy follows, so a pending group-weight update cannot undo these.
        storeWeight(state_->weightA[g], weightsA[g]);
        storeWeight(state_->weightB[g], weightsB[g]);
        auto isOne = [](Complex32 v) { return v.real() == 1.0f && v.imag() == 0.0f; };
        // The test is exact, because a flat group skips the multiplication altogether and a value
        // merely close to 1 would be lost.
        s.shortFlat[g] = std::all_of(shortResponses.begin() + g * K, shortResponses.begin() + (g + 1) * K, isOne);
        s.longFlat[g] = std::all_of(longResponses.begin() + g * KL, longResponses.begin() + (g + 1) * KL, isOne);
    }
    // Set last and under the lock, so process cannot switch to a slot that is only partly filled.
    pres.requestedSlot = target;
    pres.unlock();
    return true;
}

// Clears the signal history and starts both levels at position 0. Gains, running ramps, weights
// and the chosen presentation stay as they are. The run buffers for the long sum are left out
// because each run fills them with zeros before use.
void PartitionedConvolver::reset() {
    if (!plan_ || !state_) return;
    ConvolverState& st = *state_;
    // Overwrites the elements without changing a vector's size, so the buffers stay as configured.
    auto zero = [](auto& v) { std::fill(v.begin(), v.end(), typename std::decay_t<decltype(v)>::value_type{}); };
    zero(st.inputBlock);
    zero(st.inputActive);
    zero(st.spectrumScratch);
    zero(st.timeScratch);
    zero(st.forwardTime);
    zero(st.accumulatorA);
    zero(st.accumulatorB);
    zero(st.outputA);
    zero(st.outputB);
    zero(st.tailA);
    zero(st.tailB);
    zero(st.shortDelayLine);
    zero(st.shortDelayLineActive);
    zero(st.longDelayLine);
    zero(st.longDelayLineActive);
    zero(st.longSlot);
    zero(st.longCapture);
    zero(st.longWork);
    zero(st.longCaptureActive);
    zero(st.longWorkActive);
    zero(st.longChannelSpectrum);
    zero(st.longSpectrumScratch);
    zero(st.longTimeScratch);
    zero(st.longForwardTime);
    zero(st.longAccumulatorA);
    zero(st.longAccumulatorB);
    zero(st.longOutputA);
    zero(st.longOutputB);
    zero(st.longTailA);
    zero(st.longTailB);
    zero(st.delayA);
    zero(st.delayB);
    zero(st.branchValue);
    zero(st.branchBlockStart);
    zero(st.branchCaptureStart);
    zero(st.branchWorkStart);
    zero(st.branchWorkEnd);
    zero(st.routeShortDelayLine);
    zero(st.routeLongDelayLine);
    st.shortPosition = 0;
    st.blockCounter = 0;
    st.longPosition = 0;
    st.longPeriodCounter = 0;
    st.groupsInverted = st.channelsTransformed = st.macBin = st.macPartition = 0;
    // With nothing captured and nothing in work, the long level stays idle until a full period of
    // new input has arrived.
    st.longCaptured = st.longBusy = 0;
    st.longReadHalf = 0;
}

namespace {
// Counts capacity instead of size, since that is the memory actually held.
template <class V>
std::uint64_t bytesOf(const V& v) {
    return v.capacity() * sizeof(typename V::value_type);
}
// The fold has no starting value, so it needs at least one argument.
template <class... V>
std::uint64_t bytesOfAll(const V&... v) {
    return (bytesOf(v) + ...);
}
}  // namespace

// Adds the two structures, the storage behind their containers and the presentation if there is
// one; without a configuration the answer is 0. A new buffer in the plan, the state or a slot has
// to be added to these lists by hand.
std::uint64_t PartitionedConvolver::memoryBytes() const {
    if (!plan_ || !state_) return 0;
    const ConvolverPlan& p = *plan_;
    const ConvolverState& s = *state_;
    std::uint64_t total = sizeof(ConvolverPlan) + sizeof(ConvolverState);
    total += bytesOfAll(p.shortPartitions, p.shortChannels, p.channelSources, p.shortSpectraA, p.shortSpectraB,
                        p.longChannels, p.longChannelAlias, p.longPartitions, p.longGroupEnd, p.shortGroupHas,
                        p.longGroupHas, p.longSpectraA, p.longSpectraB, p.longChannelIndex, p.channelLongIndex,
                        p.entries, p.routeFirstEntry, p.routeEntryCount, p.routeLongIndex, p.branchShortFactor,
                        p.branchLongFactor, p.shortDelayFactor, p.longDelayFactor, p.longPartitionEntry);
    // The transform objects are members of the plan, so their own size is already part of
    // sizeof(ConvolverPlan). It is subtracted here because memoryBytes is taken to include the
    // object itself.
    total += p.shortComplexFft.memoryBytes() - sizeof(ComplexFft) + p.shortRealFft.memoryBytes() - sizeof(RealFft);
    total += p.longComplexFft.memoryBytes() - sizeof(ComplexFft) + p.longRealFft.memoryBytes() - sizeof(RealFft);
    total += bytesOfAll(s.gain, s.weightA, s.weightB, s.targetGain, s.gainStep, s.rampRemaining, s.inputBlock,
                        s.inputActive, s.spectrumScratch, s.timeScratch, s.forwardTime, s.accumulatorA, s.accumulatorB,
                        s.outputA, s.outputB, s.tailA, s.tailB, s.shortDelayLine, s.shortDelayLineActive,
                        s.longDelayLine, s.longDelayLineActive, s.longSlot, s.longCapture, s.longWork,
                        s.longCaptureActive, s.longWorkActive, s.longChannelSpectrum, s.longSpectrumScratch,
                        s.longTimeScratch, s.longForwardTime, s.longAccumulatorA, s.longAccumulatorB, s.longOutputA,
                        s.longOutputB, s.longTailA, s.longTailB, s.delayA, s.delayB, s.runLongA, s.runLongB);
    total += bytesOfAll(s.branchValue, s.branchBlockStart, s.branchCaptureStart, s.branchWorkStart, s.branchWorkEnd,
                        s.routeShortDelayLine, s.routeLongDelayLine);
    // The slots' vectors are added one by one, since sizeof covers only the objects and not the
    // storage they point to.
    if (presentation_) {
        total += sizeof(ConvolverPresentation);
        for (const auto& slot : presentation_->slots)
            total += bytesOfAll(slot.shortResponse, slot.longResponse, slot.weightA, slot.weightB, slot.shortFlat,
                                slot.longFlat);
    }
    return total;
}

}  // namespace zemb
