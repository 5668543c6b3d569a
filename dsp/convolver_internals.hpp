#pragma once
// Plan, run-time state and presentation of a PartitionedConvolver. Only the
// convolver's own sources include this file.

#include <atomic>
#include <complex>
#include <cstdint>
#include <vector>

#include "dsp/fft.hpp"
#include "dsp/partitioned_convolver.hpp"

namespace zemb {

inline constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;

// Activity bits packed 32 to a word.
inline bool testBit(const std::vector<std::uint32_t>& bits, std::uint64_t i) {
    return (bits[i >> 5] >> (i & 31u)) & 1u;
}
inline void assignBit(std::vector<std::uint32_t>& bits, std::uint64_t i, bool on) {
    const std::uint32_t mask = 1u << (i & 31u);
    if (on)
        bits[i >> 5] |= mask;
    else
        bits[i >> 5] &= ~mask;
}
inline std::size_t bitWords(std::uint64_t bits) { return static_cast<std::size_t>((bits + 31) / 32); }

// One non-empty partition; spectrum offsets count complex values.
struct ConvolverPartition {
    std::uint32_t channel = 0;  // long level: index into longChannels
    std::uint32_t group = 0;
    std::uint32_t partition = 0;
    std::uint64_t spectrumA = 0;
    std::uint64_t spectrumB = 0;
    std::uint8_t sides =
        3;  // bit 0: some A tap is non-zero, bit 1: some B tap; one-sided partitions skip the other product
};

struct ConvolverLongChannel {
    std::uint32_t channel = 0;
    std::uint32_t depth = 0;
    std::uint64_t delayLineOffset = 0;  // complex values
    std::uint64_t bitOffset = 0;

    // Where slot d's spectrum lies in the delay line. Slots are stored last first: a period's
    // multiply-accumulate takes partition 0, 1, 2, ... against slots d, d - 1, d - 2, ..., which
    // then lie one after the other in memory, the order the processor's prefetching follows
    // best when the line is larger than its caches.
    std::uint64_t slotOffset(std::uint32_t d, std::uint32_t stride) const {
        return delayLineOffset + static_cast<std::uint64_t>(depth - 1 - d) * stride;
    }
};

// Route mode: one entry per direct pair and per branch.
struct ConvolverRouteEntry {
    std::uint32_t route = 0;
    bool branch = false;
    double smoothing = 1.0;
    std::uint32_t branchIndex = kNoIndex;  // index into the branch tables
    std::uint32_t shortPartitions = 0;
    std::uint32_t longPartitions = 0;
    std::uint64_t shortSpectra = 0;  // offset of partition 0 (complex values)
    std::uint64_t longSpectra = 0;
    std::uint64_t shortDelayLine = 0;  // offset of slot 0 (complex values)
    std::uint64_t longDelayLine = 0;
};

using Complex64 = std::complex<double>;

struct ConvolverPlan {
    std::uint32_t channelCount = 0;
    std::uint32_t groupCount = 1;
    std::uint8_t segmentMode = 1;
    std::uint32_t shortDepth = 0;
    std::vector<ConvolverPartition> shortPartitions;
    std::vector<std::uint32_t> shortChannels;  // bit set of N
    std::vector<std::uint32_t> channelSources;
    std::uint32_t selfSourcedCount = 0;
    CacheLineVector<Complex32> shortSpectraA, shortSpectraB;
    std::vector<ConvolverLongChannel> longChannels;
    std::vector<std::uint32_t> longChannelAlias;
    std::vector<ConvolverPartition> longPartitions;
    std::vector<std::uint32_t> longGroupEnd;
    std::vector<std::uint8_t> shortGroupHas, longGroupHas;
    CacheLineVector<Complex32> longSpectraA, longSpectraB;
    std::uint64_t longDelayLineSize = 0;    // complex values, KL per slot: what the memory budget holds
    std::uint64_t longDelayLineStored = 0;  // complex values as allocated, longStride per slot
    std::uint64_t longDelayLineBits = 0;
    std::uint32_t blockSize = 0;
    std::uint32_t shortFftSize = 0;
    std::uint32_t shortBins = 0;
    // Complex values from one stored spectrum to the next (spectra, delay-line slots, group
    // accumulators): in segment mode the bin count rounded up to whole cache lines, so that
    // every spectrum starts on a line and the multiply-accumulate's wide steps never straddle
    // two; route mode stores them back to back.
    std::uint32_t shortStride = 0;
    std::uint32_t longStride = 0;
    ComplexFft shortComplexFft;
    RealFft shortRealFft;  // its scratch is used by process
    std::uint64_t shortPartitionCount = 0;
    std::uint32_t longStart = 0;
    std::uint32_t longSize = 0;
    std::uint32_t longFftSize = 0;
    std::uint32_t longBins = 0;
    ComplexFft longComplexFft;
    RealFft longRealFft;
    std::uint64_t longMacBins = 0;
    std::vector<std::uint32_t> longChannelIndex;
    std::vector<std::uint32_t> channelLongIndex;

    // Route mode.
    std::vector<ConvolverRouteEntry> entries;
    std::vector<std::uint32_t> routeFirstEntry, routeEntryCount;
    std::uint32_t branchCount = 0;
    std::uint64_t routeShortDelayLineSize = 0;  // complex values over all entries
    std::uint64_t routeLongDelayLineSize = 0;
    std::uint32_t routeLongChannels = 0;            // routes with long partitions (their count, in route order)
    std::vector<std::uint32_t> routeLongIndex;      // per route: its long index or kNoIndex
    std::vector<Complex64> branchShortFactor;       // per branch K values of R
    std::vector<Complex64> branchLongFactor;        // per branch KL values
    std::vector<Complex64> shortDelayFactor;        // K values of E
    std::vector<Complex64> longDelayFactor;         // KL values
    std::vector<std::uint32_t> longPartitionEntry;  // route mode: entry of each long partition

    bool hasLongLevel() const { return longSize != 0; }
};

struct ConvolverState {
    std::vector<float> gain, weightA, weightB, targetGain, gainStep;
    std::vector<std::uint32_t> rampRemaining;
    std::uint32_t shortPosition = 0;
    std::uint64_t blockCounter = 0;
    std::vector<float> inputBlock;                          // N x B
    std::vector<std::uint32_t> inputActive;                 // N bits
    std::vector<Complex32> spectrumScratch;                 // F
    std::vector<float> timeScratch;                         // F
    CacheLineVector<float> forwardTime;                     // F: forward input, zero past the block
    CacheLineVector<Complex32> accumulatorA, accumulatorB;  // G x shortStride
    std::vector<float> outputA, outputB;                    // G x B
    std::vector<float> tailA, tailB;                        // G x B
    CacheLineVector<Complex32> shortDelayLine;              // N x T x shortStride
    std::vector<std::uint32_t> shortDelayLineActive;        // N x T bits
    CacheLineVector<Complex32> longDelayLine;               // longDelayLineStored
    std::vector<std::uint32_t> longDelayLineActive;
    std::vector<std::uint32_t> longSlot;  // C
    std::uint32_t longPosition = 0;
    std::uint64_t longPeriodCounter = 0;
    std::uint8_t longCaptured = 0;
    std::uint8_t longBusy = 0;
    std::uint32_t longReadHalf = 0;
    std::uint32_t groupsInverted = 0;
    std::uint32_t channelsTransformed = 0;
    std::uint32_t macBin = 0;
    std::uint32_t macPartition = 0;
    std::vector<float> longCapture, longWork;                       // C x L
    std::vector<std::uint32_t> longCaptureActive, longWorkActive;   // C bits
    CacheLineVector<Complex32> longChannelSpectrum;                 // C x longStride
    std::vector<Complex32> longSpectrumScratch;                     // FL
    std::vector<float> longTimeScratch;                             // FL
    CacheLineVector<float> longForwardTime;                         // FL: zero past the long block
    std::uint64_t longDelay = 0;                                    // D
    CacheLineVector<Complex32> longAccumulatorA, longAccumulatorB;  // G x longStride
    std::vector<float> longOutputA, longOutputB;                    // 2 x G x L
    std::vector<float> longTailA, longTailB;                        // G x L
    std::vector<float> delayA, delayB;                              // G x D
    std::vector<float> runLongA, runLongB;                          // B: long-level sums of one run of frames
    std::uint32_t rampsRunning = 0;  // groups with rampRemaining != 0, to skip idle frames

    // Route mode: smoothed values per branch and their block copies.
    std::vector<float> branchValue, branchBlockStart;
    std::vector<float> branchCaptureStart, branchWorkStart, branchWorkEnd;  // long blocks
    std::vector<Complex32> routeShortDelayLine;                             // per entry depth x K
    std::vector<Complex32> routeLongDelayLine;                              // per entry depth x KL
};

struct ConvolverPresentationSlot {
    std::vector<Complex32> shortResponse;           // G x K
    std::vector<Complex32> longResponse;            // G x KL
    std::vector<float> weightA, weightB;            // G
    std::vector<std::uint8_t> shortFlat, longFlat;  // G
};

struct ConvolverPresentation {
    ConvolverPresentationSlot slots[2];
    std::atomic<std::uint8_t> lock{0};
    // Set when setGroupWeights found the lock busy; the next process call copies the stored
    // weights into both slots, so no update is lost.
    std::atomic<bool> weightsPending{false};
    std::uint32_t requestedSlot = 0;
    std::uint32_t currentSlot = 0;

    bool tryLock() {
        std::uint8_t expected = 0;
        return lock.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void unlock() { lock.store(0, std::memory_order_release); }
};

// Shared by both configuration forms.
std::unique_ptr<ConvolverState> makeConvolverState(const ConvolverPlan& plan);
std::unique_ptr<ConvolverPresentation> makeConvolverPresentation(const ConvolverPlan& plan);
// Forward complex spectrum of `taps` zero-padded to the transform size; its first `bins` values
// appended, then zeros up to `stride` values.
void appendPartitionSpectrum(const ComplexFft& fft, const float* taps, std::uint32_t count, std::uint32_t bins,
                             std::uint32_t stride, std::vector<Complex32>& scratch, CacheLineVector<Complex32>& out);
// `bins` rounded up to whole 64-byte lines of complex values. The budgeted long delay line is
// padded only where that adds at most 1.4% (513 bins and more), so that it stays within a
// hair of the budget that its unpadded size was checked against.
inline std::uint32_t cacheLineStride(std::uint32_t bins, bool budgeted = false) {
    if (budgeted && bins < 513) return bins;
    return (bins + 7u) & ~7u;
}

}  // namespace zemb
