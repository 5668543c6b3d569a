// Segment-mode configuration of PartitionedConvolver: checks, partition levels,
// spectra, memory budget and state. Runs on a worker; allocates freely.
//
//   1. Handle, accessors, shared helpers
//   2. configure's steps (source map, short transforms, segment scan, long level, tap
//      distribution, short partitions, long channels and partitions), configure and its overloads

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <tuple>

#include "dsp/convolver_internals.hpp"

namespace zemb {

// ============================================================================
// 1. Handle, accessors, shared helpers
// ============================================================================

PartitionedConvolver::PartitionedConvolver() = default;
PartitionedConvolver::~PartitionedConvolver() { clearAll(); }

// The in-flight counter is an atomic and is not moved: the new object starts with its own count of
// 0. The source keeps null pointers, so its accessors return 0 afterwards.
PartitionedConvolver::PartitionedConvolver(PartitionedConvolver&& other) noexcept
    : plan_(std::move(other.plan_)),
      state_(std::move(other.state_)),
      presentation_(std::move(other.presentation_)),
      presentationSlot_(other.presentationSlot_) {
    other.presentationSlot_ = 0;
}

// What this object held is freed before it takes over the other's parts, under the same in-flight
// check as destruction. The self-assignment test matters because clearAll would otherwise destroy
// the very plan that is about to be moved.
PartitionedConvolver& PartitionedConvolver::operator=(PartitionedConvolver&& other) noexcept {
    if (this != &other) {
        clearAll();
        plan_ = std::move(other.plan_);
        state_ = std::move(other.state_);
        presentation_ = std::move(other.presentation_);
        presentationSlot_ = other.presentationSlot_;
        other.presentationSlot_ = 0;
    }
    return *this;
}

// Shared by the destructor, move assignment, commit and configure's exception path, so each of
// them gets the in-flight check. It leaves the unconfigured state: null pointers and slot 0.
void PartitionedConvolver::clearAll() {
    // Reconfiguring, moving over or destroying a convolver frees what process() reads. The
    // owners (prepared graphs, source response banks) configure before they publish and hand
    // over whole objects, so a call here during process() is a caller's fault: stop at once
    // rather than let the real-time thread read freed memory.
    if (processing_.load(std::memory_order_acquire) != 0) {
        std::fputs("PartitionedConvolver reconfigured while process() runs\n", stderr);
        std::abort();
    }
    presentation_.reset();
    state_.reset();
    plan_.reset();
    presentationSlot_ = 0;
}

// Called only after a complete plan has been built, which is why a status returned by an earlier
// step leaves the old configuration usable. State and presentation may be null: that is the
// dry-run result, with a plan that answers the accessors but has no buffers.
void PartitionedConvolver::commit(std::unique_ptr<ConvolverPlan> plan, std::unique_ptr<ConvolverState> state,
                                  std::unique_ptr<ConvolverPresentation> presentation) {
    clearAll();
    plan_ = std::move(plan);
    state_ = std::move(state);
    presentation_ = std::move(presentation);
    presentationSlot_ = 0;
}

std::uint32_t PartitionedConvolver::channelCount() const { return plan_ ? plan_->channelCount : 0; }
std::uint32_t PartitionedConvolver::blockSize() const { return plan_ ? plan_->blockSize : 0; }
std::uint32_t PartitionedConvolver::groupCount() const { return plan_ ? plan_->groupCount : 0; }
std::uint32_t PartitionedConvolver::shortBinCount() const { return plan_ ? plan_->shortBins : 0; }
// Also 0 for a configured plan without a long level, either because the taps ended early enough or
// because settleLongLevel dropped it.
std::uint32_t PartitionedConvolver::longPartitionSize() const { return plan_ ? plan_->longSize : 0; }
std::uint32_t PartitionedConvolver::longBinCount() const { return plan_ ? plan_->longBins : 0; }

// Appends one zero-padded partition to a packed spectrum array. The taps are real, so the upper
// half of the transform mirrors the lower half and only the first `bins` values are kept.
// `scratch` must have the transform's full size, count must not exceed it, and stride must be at
// least bins, or the padding size would wrap around.
void appendPartitionSpectrum(const ComplexFft& fft, const float* taps, std::uint32_t count, std::uint32_t bins,
                             std::uint32_t stride, std::vector<Complex32>& scratch, CacheLineVector<Complex32>& out) {
    // The scratch is transformed in place and reused for the next partition, so it still holds the
    // previous spectrum here. Without the clearing, those values would survive behind the new
    // taps.
    std::fill(scratch.begin(), scratch.end(), Complex32(0.0f, 0.0f));
    for (std::uint32_t i = 0; i < count; ++i) scratch[i] = Complex32(taps[i], 0.0f);
    fft.transform(scratch, false);
    out.insert(out.end(), scratch.begin(), scratch.begin() + bins);
    // Padding each spectrum to the stride puts partition number i at i * stride, so the offset
    // recorded before the append is simply the array's size at that time.
    out.resize(out.size() + (stride - bins), Complex32());
}

// Sizes every buffer from the finished plan, so it must run after the long level has been settled.
// Gains and weights start at 1 with no ramp pending, and all signal history starts as silence.
// Buffers sized with g hold one run per group, so memory grows with the highest group number used,
// even if lower groups are empty.
std::unique_ptr<ConvolverState> makeConvolverState(const ConvolverPlan& plan) {
    auto s = std::make_unique<ConvolverState>();
    const std::size_t n = plan.channelCount, g = plan.groupCount, b = plan.blockSize;
    const std::size_t f = plan.shortFftSize, k = plan.shortStride, t = plan.shortDepth;
    s->gain.assign(g, 1.0f);
    s->weightA.assign(g, 1.0f);
    s->weightB.assign(g, 1.0f);
    s->targetGain.assign(g, 1.0f);
    s->gainStep.assign(g, 0.0f);
    s->rampRemaining.assign(g, 0);
    s->inputBlock.assign(n * b, 0.0f);
    s->inputActive.assign(bitWords(n), 0);
    s->spectrumScratch.assign(f, Complex32());
    s->timeScratch.assign(f, 0.0f);
    s->forwardTime.assign(f, 0.0f);
    s->accumulatorA.assign(g * k, Complex32());
    s->accumulatorB.assign(g * k, Complex32());
    s->outputA.assign(g * b, 0.0f);
    s->outputB.assign(g * b, 0.0f);
    s->tailA.assign(g * b, 0.0f);
    s->tailB.assign(g * b, 0.0f);
    // The spectrum delay lines are allocated for segment mode only; the short one holds t slots of
    // k values for each of the n channels, with one activity bit per slot.
    if (plan.segmentMode) {
        s->shortDelayLine.assign(n * t * k, Complex32());
        s->shortDelayLineActive.assign(bitWords(n * t), 0);
    }
    if (plan.hasLongLevel()) {
        const std::size_t l = plan.longSize, fl = plan.longFftSize, kl = plan.longStride;
        const std::size_t c = plan.segmentMode ? plan.longChannels.size() : plan.routeLongChannels;
        if (plan.segmentMode) {
            // Uses the padded total, because delayLineOffset in each long channel counts padded
            // slots. The unpadded size is the one compared with the budget.
            s->longDelayLine.assign(plan.longDelayLineStored, Complex32());
            s->longDelayLineActive.assign(bitWords(plan.longDelayLineBits), 0);
        }
        s->longSlot.assign(c, 0);
        s->longCapture.assign(c * l, 0.0f);
        s->longWork.assign(c * l, 0.0f);
        s->longCaptureActive.assign(bitWords(c), 0);
        s->longWorkActive.assign(bitWords(c), 0);
        s->longChannelSpectrum.assign(c * kl, Complex32());
        s->longSpectrumScratch.assign(fl, Complex32());
        s->longTimeScratch.assign(fl, 0.0f);
        s->longForwardTime.assign(fl, 0.0f);
        // Must be set before delayA and delayB, which take their size from it. In segment mode
        // longStart is 2L, so the result is exactly one block: with B = 64 and L = 512 it is 1024
        // + 64 - 1024 = 64 frames per group. This is what gives the long level the same latency of
        // B frames as the short one.
        s->longDelay = static_cast<std::uint64_t>(plan.longStart) + plan.blockSize - 2ull * plan.longSize;
        s->longAccumulatorA.assign(g * kl, Complex32());
        s->longAccumulatorB.assign(g * kl, Complex32());
        s->longOutputA.assign(2 * g * l, 0.0f);
        s->longOutputB.assign(2 * g * l, 0.0f);
        s->longTailA.assign(g * l, 0.0f);
        s->longTailB.assign(g * l, 0.0f);
        s->delayA.assign(g * s->longDelay, 0.0f);
        s->delayB.assign(g * s->longDelay, 0.0f);
        s->runLongA.assign(b, 0.0f);
        s->runLongB.assign(b, 0.0f);
    }
    return s;
}

// Builds the neutral presentation: a response of 1 + 0i in each bin and weights of 1 change
// nothing, and the flat flags agree with those values. All slots are filled alike, so the starting
// slot index of 0 that commit sets is valid. Without a long level longBins is 0 and the long
// responses are empty.
std::unique_ptr<ConvolverPresentation> makeConvolverPresentation(const ConvolverPlan& plan) {
    auto p = std::make_unique<ConvolverPresentation>();
    const std::size_t g = plan.groupCount;
    for (auto& slot : p->slots) {
        slot.shortResponse.assign(g * plan.shortBins, Complex32(1.0f, 0.0f));
        slot.longResponse.assign(g * plan.longBins, Complex32(1.0f, 0.0f));
        slot.weightA.assign(g, 1.0f);
        slot.weightB.assign(g, 1.0f);
        slot.shortFlat.assign(g, 1);
        slot.longFlat.assign(g, 1);
    }
    return p;
}

// ============================================================================
// 2. configure and its overloads
// ============================================================================

namespace {

// A plain function, because std::isfinite is overloaded and cannot be handed to std::all_of by
// name alone.
bool isFiniteTap(float v) { return std::isfinite(v); }

// The two tap lists may differ in length. The longer one decides, and tapAt reads the missing end
// of the shorter one as zeros, so {1, 2, 3} for A and {4} for B give length 3 with B = 4, 0, 0.
std::uint32_t segmentLength(const ConvolutionSegment& s) {
    return static_cast<std::uint32_t>(std::max(s.tapsA.size(), s.tapsB.size()));
}

float tapAt(const std::vector<float>& taps, std::uint32_t i) { return i < taps.size() ? taps[i] : 0.0f; }

// Dense taps of one partition, B values on the short level or L on the long one. Both outputs are
// allocated even if only one is fed.
struct PartitionTaps {
    std::vector<float> a, b;
};
using PartitionKey = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;  // channel, partition, group
using PartitionMap = std::map<PartitionKey, PartitionTaps>;

// Applied to the summed taps of a partition, so overlapping segments that cancel out exactly count
// as absent. Negative zero compares equal to zero, and an empty list counts as zero.
bool allZero(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

// Long delay line size from the last non-zero long tap of every channel, so that the
// budget is enforced before any tap buffer or spectrum is allocated.
bool longDelayLineWithinBudget(const ConvolverChannels& channels, std::uint32_t longStart, std::uint32_t longSize,
                               std::uint32_t longBins, std::uint64_t budgetBytes) {
    // Counts complex values, not bytes. The sum is an upper bound for the check in
    // planLongChannels: taps that cancel when summed still count here, but not there.
    std::uint64_t total = 0;
    for (const auto& segments : channels) {
        std::int64_t lastLong = -1;
        for (const auto& s : segments) {
            const std::uint32_t length = segmentLength(s);
            // Runs from the last tap backwards, so the first non-zero tap found is the segment's
            // last one. Once a position lies before longStart all remaining ones do too, and the
            // scan can stop.
            for (std::uint32_t i = length; i-- > 0;) {
                const std::uint64_t p = static_cast<std::uint64_t>(s.offset) + i;
                if (p < longStart) break;
                if (tapAt(s.tapsA, i) != 0.0f || tapAt(s.tapsB, i) != 0.0f) {
                    lastLong = std::max<std::int64_t>(lastLong, static_cast<std::int64_t>((p - longStart) / longSize));
                    break;
                }
            }
        }
        if (lastLong < 0) continue;
        // Delay line slots run from partition 0 to the last one used, including empty partitions
        // between them. With longStart = 1024 and L = 512, a last tap at 1600 lies in partition
        // (1600 - 1024) / 512 = 1 and needs a depth of 2.
        const std::uint64_t depth = static_cast<std::uint64_t>(lastLong) + 1;
        // Both guards test before calculating, so an overflowing total is reported as over budget
        // instead of wrapping to a small number that would pass.
        if (depth > UINT64_MAX / longBins) return false;
        const std::uint64_t size = depth * longBins;
        if (total > UINT64_MAX - size) return false;
        total += size;
    }
    // One complex value of two floats takes 8 bytes. The default 64 MiB allow 8388608 values,
    // which at 513 bins (L = 512) is 16352 slots summed over all channels.
    return total <= budgetBytes / 8;
}

// The steps of configure, in order. Each returns kConvolverOk or the status configure reports;
// the plan they fill is committed only when every step succeeded.

// Shape and source map: the channel count, block size and, per channel, the root channel whose
// input it copies.
std::uint32_t planChannelSources(ConvolverPlan& plan, const ConvolverChannels& channels, std::uint32_t blockSize,
                                 std::span<const std::uint32_t> channelSources) {
    // Subtracting 1 on both sides lets one unsigned comparison reject both ends of the range: a
    // block size of 0 wraps to 0xFFFFFFFF and fails just as 4097 does.
    if (channels.empty() || channels.size() > PartitionedConvolver::kMaxChannels ||
        blockSize - 1u > PartitionedConvolver::kMaxBlockSize - 1u)
        return kConvolverInvalidArgument;
    const auto n = static_cast<std::uint32_t>(channels.size());
    plan.channelCount = n;
    if (!channelSources.empty() && channelSources.size() != n) return kConvolverInvalidArgument;
    plan.channelSources.resize(n);
    for (std::uint32_t c = 0; c < n; ++c) {
        const std::uint32_t source = channelSources.empty() ? c : channelSources[c];
        // A source may not come later than its channel. This also guarantees that the source's own
        // entry is already resolved to its root when it is read below.
        if (source > c || source >= n) return kConvolverInvalidArgument;
        // A chain (2 shares 1, 1 shares 0) points straight at its root: only channels that
        // are transformed in a block may be copied from in that block.
        plan.channelSources[c] = source == c ? c : plan.channelSources[source];
        if (source == c) ++plan.selfSourcedCount;
    }
    return kConvolverOk;
}

// The short level's transforms, sized for one block.
std::uint32_t planShortTransforms(ConvolverPlan& plan, std::uint32_t blockSize) {
    plan.segmentMode = 1;
    plan.blockSize = blockSize;
    // A block of B frames convolved with B taps yields 2B - 1 samples, so a transform of at least
    // 2B keeps the end from wrapping onto the start. B = 64 gives F = 128 and 65 bins; B = 480
    // gives F = 1024 and 513 bins.
    plan.shortFftSize = nextPowerOfTwo(2 * blockSize);
    const std::uint32_t F = plan.shortFftSize;
    if (F == 0 || !plan.shortComplexFft.setup(F) || !plan.shortRealFft.setup(F)) return kConvolverTransformFailed;
    plan.shortBins = F / 2 + 1;
    plan.shortStride = cacheLineStride(plan.shortBins);
    return kConvolverOk;
}

// Checks every segment's taps, group and offset; sets the group count and gives the end of
// the last segment with taps.
std::uint32_t scanSegments(ConvolverPlan& plan, const ConvolverChannels& channels, std::uint64_t& maxEnd) {
    // There is at least one group. Only the highest group number matters, so using groups 0 and 7
    // gives a count of 8.
    std::uint32_t groups = 1;
    maxEnd = 0;
    for (const auto& segments : channels) {
        for (const auto& s : segments) {
            if (!std::all_of(s.tapsA.begin(), s.tapsA.end(), isFiniteTap) ||
                !std::all_of(s.tapsB.begin(), s.tapsB.end(), isFiniteTap))
                return kConvolverNonFiniteTap;
            const std::uint32_t length = segmentLength(s);
            // A segment without taps is skipped before its group and offset are checked, so
            // out-of-range values in it are not an error. A segment of explicit zeros is not
            // skipped: it counts towards the groups and maxEnd.
            if (length == 0) continue;
            if (s.group >= PartitionedConvolver::kMaxGroups) return kConvolverInvalidArgument;
            // Written as a subtraction so that the test itself cannot overflow. It keeps offset +
            // i within 32 bits, which distributeTaps relies on when it computes tap positions.
            // With 16 taps the highest accepted offset is 0xFFFFFFEF.
            if (s.offset > 0xFFFFFFFFu - length) return kConvolverOffsetOverflow;
            groups = std::max(groups, s.group + 1);
            maxEnd = std::max<std::uint64_t>(maxEnd, static_cast<std::uint64_t>(s.offset) + length);
        }
    }
    if (maxEnd == 0) return kConvolverNoTaps;
    plan.groupCount = groups;
    return kConvolverOk;
}

// The long level of partition size L, when the taps reach past its start, and its transforms;
// its delay line is held to the budget before anything is allocated for it.
std::uint32_t planLongLevel(ConvolverPlan& plan, const ConvolverChannels& channels, std::uint32_t L,
                            std::uint64_t maxEnd, std::uint64_t memoryBudgetBytes) {
    // The short level covers positions 0 to 2L - 1. With L = 512, a response ending at 1024 stays
    // entirely short, and one ending at 1025 gets a long level. maxEnd also counts zero taps, so a
    // level planned here can turn out empty and is then removed by settleLongLevel.
    if (L != 0 && maxEnd > 2ull * L) {
        plan.longStart = 2 * L;
        plan.longSize = L;
        plan.longFftSize = nextPowerOfTwo(2 * L);
        if (!plan.longComplexFft.setup(plan.longFftSize) || !plan.longRealFft.setup(plan.longFftSize))
            return kConvolverTransformFailed;
        plan.longBins = plan.longFftSize / 2 + 1;
        plan.longStride = cacheLineStride(plan.longBins, true);
        if (!longDelayLineWithinBudget(channels, plan.longStart, L, plan.longBins, memoryBudgetBytes))
            return kConvolverOverBudget;
    }
    return kConvolverOk;
}

// Sums every non-zero tap into its partition of the short or the long level; a channel's
// entry of releaseList is emptied once the channel is distributed.
void distributeTaps(const ConvolverPlan& plan, const ConvolverChannels& channels, std::uint32_t blockSize,
                    std::uint32_t L, ConvolverChannels* releaseList, PartitionMap& shortMap, PartitionMap& longMap) {
    // Both levels are keyed by channel, partition and group. Example with B = 64 and L = 512:
    // position 700 goes to short partition 10 at place 60, and position 1600 goes to long
    // partition 1 at place 64, since 1600 - 1024 = 576.
    const bool hasLong = plan.hasLongLevel();
    const auto n = static_cast<std::uint32_t>(channels.size());
    for (std::uint32_t c = 0; c < n; ++c) {
        for (const auto& s : channels[c]) {
            const std::uint32_t length = segmentLength(s);
            for (std::uint32_t i = 0; i < length; ++i) {
                const float a = tapAt(s.tapsA, i), b = tapAt(s.tapsB, i);
                // Skipping zeros before the map is touched means that long silent stretches create
                // no partitions and cost no memory.
                if (a == 0.0f && b == 0.0f) continue;
                const std::uint32_t p = s.offset + i;
                PartitionMap* map = &shortMap;
                std::uint32_t index = p / blockSize, position = p % blockSize, size = blockSize;
                if (hasLong && p >= plan.longStart) {
                    map = &longMap;
                    index = (p - plan.longStart) / L;
                    position = (p - plan.longStart) % L;
                    size = L;
                }
                auto [it, inserted] = map->try_emplace(PartitionKey{c, index, s.group});
                if (inserted) {
                    it->second.a.assign(size, 0.0f);
                    it->second.b.assign(size, 0.0f);
                }
                // Adds rather than assigns, because segments of the same channel and group may
                // overlap. Different groups stay in separate partitions, as each has its own gain.
                it->second.a[position] += a;
                it->second.b[position] += b;
            }
        }
        // Emptying the channel here keeps its taps from existing twice for longer than needed. No
        // later step of configure reads the segments, but an error reported after this point
        // leaves the released lists empty.
        if (releaseList && c < releaseList->size()) {
            (*releaseList)[c].clear();
            (*releaseList)[c].shrink_to_fit();
        }
    }
}

// The short partitions and their spectra, freeing each partition's taps as it goes, and the
// channels the short level transforms.
void buildShortPartitions(ConvolverPlan& plan, PartitionMap& shortMap, std::uint32_t blockSize) {
    const std::uint32_t G = plan.groupCount, K = plan.shortBins, n = plan.channelCount;
    // Two flags per group, output A at 2 * group and B at 2 * group + 1. The long flags are sized
    // here as well, so this function must run before buildLongPartitions, even if there are no
    // short partitions.
    plan.shortGroupHas.assign(2 * G, 0);
    plan.longGroupHas.assign(2 * G, 0);
    std::vector<Complex32> scratch(plan.shortFftSize);
    std::uint32_t largestShort = 0;
    for (auto& [key, taps] : shortMap) {
        const bool hasA = !allZero(taps.a), hasB = !allZero(taps.b);
        if (!hasA && !hasB) continue;
        const auto [c, index, group] = key;
        if (hasA) plan.shortGroupHas[2 * group] = 1;
        if (hasB) plan.shortGroupHas[2 * group + 1] = 1;
        largestShort = std::max(largestShort, index);
        // The record must be pushed before the spectra are appended, since the current array sizes
        // are the offsets where they will start. Bit 1 of the mask marks taps for A and bit 2 taps
        // for B; both spectra are stored either way, which keeps the two arrays in step.
        plan.shortPartitions.push_back({c, group, index, plan.shortSpectraA.size(), plan.shortSpectraB.size(),
                                        static_cast<std::uint8_t>((hasA ? 1 : 0) | (hasB ? 2 : 0))});
        appendPartitionSpectrum(plan.shortComplexFft, taps.a.data(), blockSize, K, plan.shortStride, scratch,
                                plan.shortSpectraA);
        appendPartitionSpectrum(plan.shortComplexFft, taps.b.data(), blockSize, K, plan.shortStride, scratch,
                                plan.shortSpectraB);
        taps.a = std::vector<float>();  // free tap memory as we go
        taps.b = std::vector<float>();
    }
    shortMap.clear();
    plan.shortPartitionCount = plan.shortPartitions.size();
    // The depth is the highest index in use plus one, not the number of partitions: indices 0 and
    // 15 alone still need 16 slots of history.
    plan.shortDepth = plan.shortPartitions.empty() ? 0 : largestShort + 1;
    plan.shortChannels.assign(bitWords(n), 0);
    // The root is marked along with the channel, because a copying channel depends on its root
    // being transformed even if the root has no short taps of its own.
    for (const auto& r : plan.shortPartitions) {
        assignBit(plan.shortChannels, r.channel, true);
        assignBit(plan.shortChannels, plan.channelSources[r.channel], true);
    }
}

// The channels with long taps, the depth of each one's delay line (held to the budget) and,
// for channels that read the same input, the earlier channel whose spectrum they reuse.
std::uint32_t planLongChannels(ConvolverPlan& plan, const PartitionMap& longMap, std::uint64_t memoryBudgetBytes) {
    // Needs channelLongIndex filled with kNoIndex beforehand. The map is ordered by channel first,
    // so longChannels comes out in ascending channel order.
    const std::uint32_t KL = plan.longBins, stride = plan.longStride;
    for (const auto& [key, taps] : longMap) {
        if (allZero(taps.a) && allZero(taps.b)) continue;
        const auto [c, index, group] = key;
        (void)group;
        if (plan.channelLongIndex[c] == kNoIndex) {
            plan.channelLongIndex[c] = static_cast<std::uint32_t>(plan.longChannels.size());
            plan.longChannels.push_back({c, 0, 0, 0});
        }
        // The reference is taken after the push_back above, which may have moved the elements.
        auto& lc = plan.longChannels[plan.channelLongIndex[c]];
        lc.depth = std::max(lc.depth, index + 1);
    }
    // The budget counts KL values per slot; the slots as stored are padded to whole cache lines,
    // a few values more (see cacheLineStride).
    std::uint64_t size = 0, stored = 0, bits = 0;
    // Lays the delay lines one after another. For depths 2 and 3 the offsets are 0 and 2 * stride,
    // the bit offsets 0 and 2, and the totals 5 slots and 5 bits.
    for (auto& lc : plan.longChannels) {
        lc.delayLineOffset = stored;
        lc.bitOffset = bits;
        if (lc.depth > UINT64_MAX / stride) return kConvolverOverBudget;
        const std::uint64_t add = static_cast<std::uint64_t>(KL) * lc.depth;
        const std::uint64_t addStored = static_cast<std::uint64_t>(stride) * lc.depth;
        if (stored > UINT64_MAX - addStored) return kConvolverOverBudget;
        size += add;
        stored += addStored;
        bits += lc.depth;
        plan.longChannelIndex.push_back(lc.channel);
    }
    if (size > memoryBudgetBytes / 8) return kConvolverOverBudget;
    plan.longDelayLineSize = size;
    plan.longDelayLineStored = stored;
    plan.longDelayLineBits = bits;
    // planChannelSources already stores roots, so the loop takes at most one step.
    auto rootOf = [&](std::uint32_t c) {
        while (plan.channelSources[c] != c) c = plan.channelSources[c];
        return c;
    };
    // The alias is a position in longChannels, not a channel number. If channels 1 and 2 both copy
    // channel 0 and only they have long taps, channel 1 gets kNoIndex and channel 2 gets alias 0.
    // The search takes the first match, which itself has no alias, so aliases never form chains.
    for (std::size_t k = 0; k < plan.longChannels.size(); ++k) {
        std::uint32_t alias = kNoIndex;
        const std::uint32_t root = rootOf(plan.longChannels[k].channel);
        for (std::size_t j = 0; j < k; ++j) {
            if (rootOf(plan.longChannels[j].channel) == root) {
                alias = static_cast<std::uint32_t>(j);
                break;
            }
        }
        plan.longChannelAlias.push_back(alias);
    }
    return kConvolverOk;
}

// The long partitions and their spectra, freeing each partition's taps as it goes, ordered by
// group with the end of each group's run.
void buildLongPartitions(ConvolverPlan& plan, PartitionMap& longMap, std::uint32_t L) {
    const std::uint32_t G = plan.groupCount, KL = plan.longBins;
    std::vector<Complex32> longScratch(plan.longFftSize);
    for (auto& [key, taps] : longMap) {
        const bool hasA = !allZero(taps.a), hasB = !allZero(taps.b);
        if (!hasA && !hasB) continue;
        const auto [c, index, group] = key;
        if (hasA) plan.longGroupHas[2 * group] = 1;
        if (hasB) plan.longGroupHas[2 * group + 1] = 1;
        // channelLongIndex is valid here because planLongChannels skipped exactly the same
        // all-zero partitions. The record holds the long channel's position in longChannels,
        // whereas a short record holds the channel number.
        plan.longPartitions.push_back({plan.channelLongIndex[c], group, index, plan.longSpectraA.size(),
                                       plan.longSpectraB.size(),
                                       static_cast<std::uint8_t>((hasA ? 1 : 0) | (hasB ? 2 : 0))});
        appendPartitionSpectrum(plan.longComplexFft, taps.a.data(), L, KL, plan.longStride, longScratch,
                                plan.longSpectraA);
        appendPartitionSpectrum(plan.longComplexFft, taps.b.data(), L, KL, plan.longStride, longScratch,
                                plan.longSpectraB);
        taps.a = std::vector<float>();
        taps.b = std::vector<float>();
    }
    longMap.clear();
    // Sorting moves only the records; the spectra stay in place and are found through the stored
    // offsets. Stability keeps each group's partitions in channel and then partition order.
    std::stable_sort(plan.longPartitions.begin(), plan.longPartitions.end(),
                     [](const ConvolverPartition& x, const ConvolverPartition& y) { return x.group < y.group; });
    // After both loops, group g owns the records from longGroupEnd[g - 1] (0 for the first group)
    // up to longGroupEnd[g]. With 3 records in group 0, none in group 1 and 2 in group 2, the
    // first loop gives 3, 0, 5 and the second turns it into 3, 3, 5, so group 1 is an empty run.
    plan.longGroupEnd.assign(G, 0);
    for (std::size_t r = 0; r < plan.longPartitions.size(); ++r)
        plan.longGroupEnd[plan.longPartitions[r].group] = static_cast<std::uint32_t>(r + 1);
    for (std::uint32_t g = 1; g < G; ++g)
        if (plan.longGroupEnd[g] < plan.longGroupEnd[g - 1]) plan.longGroupEnd[g] = plan.longGroupEnd[g - 1];
}

// Drops a long level left without partitions; else bounds its channels.
std::uint32_t settleLongLevel(ConvolverPlan& plan, std::uint32_t L) {
    // Happens when the taps past longStart are all zero or cancel out. Every size goes back to 0
    // so that the plan looks as if no long level had been planned and makeConvolverState allocates
    // nothing for it.
    if (plan.longPartitions.empty()) {
        plan.longStart = plan.longSize = plan.longFftSize = plan.longBins = plan.longStride = 0;
        plan.longComplexFft = ComplexFft();
        plan.longRealFft = RealFft();
        plan.longChannels.clear();
        plan.longChannelAlias.clear();
        plan.longGroupEnd.clear();
        plan.longChannelIndex.clear();
        plan.channelLongIndex.assign(plan.channelCount, kNoIndex);
        plan.longDelayLineSize = plan.longDelayLineStored = plan.longDelayLineBits = 0;
        return kConvolverOk;
    }
    plan.longMacBins = static_cast<std::uint64_t>(plan.longPartitions.size()) * plan.longBins;
    // With at most 64 channels this can only fail for L below 128. A block size of 1 gives L = 8
    // and allows 4 long channels.
    if (plan.longChannels.size() > L / 2) return kConvolverTooManyLongChannels;
    return kConvolverOk;
}

}  // namespace

// Builds everything in a local plan and touches the members only in commit, so a failing step just
// drops the local objects. An exception is different: it empties the handle before reporting its
// status. The status pointer may be null.
bool PartitionedConvolver::configure(const ConvolverChannels& channels, std::uint32_t blockSize, bool createState,
                                     std::uint32_t* status, std::span<const std::uint32_t> channelSources,
                                     std::uint64_t memoryBudgetBytes, ConvolverChannels* releaseList) {
    auto fail = [&](std::uint32_t code) {
        if (status) *status = code;
        return false;
    };
    try {
        auto plan = std::make_unique<ConvolverPlan>();
        if (const auto code = planChannelSources(*plan, channels, blockSize, channelSources); code != kConvolverOk)
            return fail(code);
        if (const auto code = planShortTransforms(*plan, blockSize); code != kConvolverOk) return fail(code);
        std::uint64_t maxEnd = 0;
        if (const auto code = scanSegments(*plan, channels, maxEnd); code != kConvolverOk) return fail(code);
        // Long partitions are about eight blocks long, capped at 4096: B = 64 gives L = 512, B =
        // 512 reaches the cap, and B = 4096 gives L equal to the block size.
        const std::uint32_t L = std::min<std::uint32_t>(nextPowerOfTwo(8 * blockSize), 4096);
        if (const auto code = planLongLevel(*plan, channels, L, maxEnd, memoryBudgetBytes); code != kConvolverOk)
            return fail(code);

        PartitionMap shortMap, longMap;
        distributeTaps(*plan, channels, blockSize, L, releaseList, shortMap, longMap);
        buildShortPartitions(*plan, shortMap, blockSize);
        // Filled even without a long level, so that each channel has an entry to look up;
        // planLongChannels also depends on it.
        plan->channelLongIndex.assign(plan->channelCount, kNoIndex);
        if (plan->hasLongLevel()) {
            if (const auto code = planLongChannels(*plan, longMap, memoryBudgetBytes); code != kConvolverOk)
                return fail(code);
            buildLongPartitions(*plan, longMap, L);
            if (const auto code = settleLongLevel(*plan, L); code != kConvolverOk) return fail(code);
        }
        // scanSegments rejects only input without any taps. Responses made of zeros, or whose taps
        // cancel out, pass it and are caught here.
        if (plan->shortPartitions.empty() && plan->longPartitions.empty()) return fail(kConvolverNoTaps);

        std::unique_ptr<ConvolverState> state;
        std::unique_ptr<ConvolverPresentation> presentation;
        if (createState) {
            state = makeConvolverState(*plan);
            presentation = makeConvolverPresentation(*plan);
        }
        commit(std::move(plan), std::move(state), std::move(presentation));
        if (status) *status = kConvolverOk;
        return true;
    } catch (...) {
        clearAll();
        return fail(kConvolverException);
    }
}

bool PartitionedConvolver::configure(const ConvolverChannels& channels, std::uint32_t blockSize) {
    return configure(channels, blockSize, true, nullptr, {}, kDefaultMemoryBudgetBytes, nullptr);
}

bool PartitionedConvolver::configure(const ConvolverChannels& channels, std::uint32_t blockSize,
                                     std::span<const std::uint32_t> channelSources) {
    return configure(channels, blockSize, true, nullptr, channelSources, kDefaultMemoryBudgetBytes, nullptr);
}

bool PartitionedConvolver::configure(const ConvolverChannels& channels, std::uint32_t blockSize,
                                     std::uint64_t memoryBudgetBytes) {
    return configure(channels, blockSize, true, nullptr, {}, memoryBudgetBytes, nullptr);
}

// The same object is read and released. That works because a channel is emptied only after its
// last segment has been distributed. If a later step fails the taps are already gone, so the
// caller cannot retry with the same lists.
bool PartitionedConvolver::configureConsuming(ConvolverChannels& channels, std::uint32_t blockSize,
                                              std::span<const std::uint32_t> channelSources) {
    return configure(channels, blockSize, true, nullptr, channelSources, kDefaultMemoryBudgetBytes, &channels);
}

// Runs the full planning on a temporary convolver, including the spectra, and skips only state and
// presentation. It is therefore not a cheap test. It assumes the default memory budget and no
// shared sources.
std::uint32_t PartitionedConvolver::checkSegments(const ConvolverChannels& channels, std::uint32_t blockSize) {
    PartitionedConvolver probe;
    std::uint32_t status = kConvolverOk;
    probe.configure(channels, blockSize, false, &status, {}, kDefaultMemoryBudgetBytes, nullptr);
    return status;
}

}  // namespace zemb
