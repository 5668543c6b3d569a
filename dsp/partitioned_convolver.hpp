#pragma once
// Partitioned FFT convolution of up to 64 input channels into two outputs (A, B).
//
// The head of every response is convolved with uniform partitions of the block size
// B; long tails use a second level of coarser partitions whose work is spread evenly
// over each long period. Latency is exactly B frames on both levels.
// Every tap belongs to a group (0..4095) with its own gain ramp, output weights and
// optional frequency response ("presentation").
//
// Threads: configure*/checkSegments run on a worker and may allocate; process, reset
// and setGroupGain belong to the real-time thread (or the owner when not running).
// setPresentation and setGroupWeights may run on a control thread while process runs;
// they meet it only through a one-byte try-lock that the real-time thread never waits for.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dsp/fft.hpp"

namespace zemb {

// Configuration statuses (0 = success).
enum ConvolverStatus : std::uint32_t {
    kConvolverOk = 0,
    kConvolverInvalidArgument = 1,      // channel count, block size, source map or group out of range
    kConvolverNonFiniteTap = 2,         // a tap is infinite or NaN
    kConvolverOffsetOverflow = 3,       // offset + length does not fit 32 bits
    kConvolverNoTaps = 4,               // nothing non-zero to convolve
    kConvolverTransformFailed = 5,      // a transform could not be set up
    kConvolverOverBudget = 6,           // long delay line beyond the memory budget (or overflowing)
    kConvolverTooManyLongChannels = 7,  // more long channels than L/2
    kConvolverException = 9,            // out of memory or another exception; the handle is left empty
};

// One piece of a channel's response: taps at positions offset, offset+1, ...
struct ConvolutionSegment {
    std::uint32_t offset = 0;
    std::vector<float> tapsA;  // feed output A
    std::vector<float> tapsB;  // feed output B
    std::uint32_t group = 0;   // 0..4095
};

// Channel-major list of segments: channels[c] holds channel c's segments.
using ConvolverChannels = std::vector<std::vector<ConvolutionSegment>>;

// A branch convolves a one-pole-smoothed copy of its route's input.
struct RouteBranch {
    double smoothing = 1.0;  // 0 < s <= 1; y = (1 - s) y + s x
    std::vector<float> tapsA;
    std::vector<float> tapsB;
};

// Route mode: one route per input channel (direct taps plus smoothed branches).
struct ConvolverRoute {
    std::vector<float> tapsA;
    std::vector<float> tapsB;
    std::vector<RouteBranch> branches;
};

struct ConvolverTapPair {
    std::vector<float> tapsA;
    std::vector<float> tapsB;
};

struct ConvolverPlan;
struct ConvolverState;
struct ConvolverPresentation;

class PartitionedConvolver {
public:
    static constexpr std::uint64_t kDefaultMemoryBudgetBytes = 0x4000000;  // 64 MiB
    static constexpr std::uint32_t kMaxChannels = 64;
    static constexpr std::uint32_t kMaxBlockSize = 4096;
    static constexpr std::uint32_t kMaxGroups = 4096;

    PartitionedConvolver();
    ~PartitionedConvolver();
    PartitionedConvolver(PartitionedConvolver&& other) noexcept;
    PartitionedConvolver& operator=(PartitionedConvolver&& other) noexcept;
    PartitionedConvolver(const PartitionedConvolver&) = delete;
    PartitionedConvolver& operator=(const PartitionedConvolver&) = delete;

    // --- Configuration (worker thread) ------------------------------------------

    // Plans `channels` at `blockSize`. createState false is a dry run (the handle then
    // processes silence). channelSources (empty = none) names, per channel, the channel
    // whose input it usually duplicates (itself or an earlier one). releaseList, when
    // given, has each channel's entry emptied once that channel is distributed.
    // A failure keeps the previous configuration, except status 9 which empties the handle.
    bool configure(const ConvolverChannels& channels, std::uint32_t blockSize, bool createState, std::uint32_t* status,
                   std::span<const std::uint32_t> channelSources, std::uint64_t memoryBudgetBytes,
                   ConvolverChannels* releaseList);
    bool configure(const ConvolverChannels& channels, std::uint32_t blockSize);
    bool configure(const ConvolverChannels& channels, std::uint32_t blockSize,
                   std::span<const std::uint32_t> channelSources);
    bool configure(const ConvolverChannels& channels, std::uint32_t blockSize, std::uint64_t memoryBudgetBytes);
    // Frees the tap lists of `channels` while planning.
    bool configureConsuming(ConvolverChannels& channels, std::uint32_t blockSize,
                            std::span<const std::uint32_t> channelSources);
    // Route mode: one group, every partition through the weighted kernel.
    bool configureRoutes(const std::vector<ConvolverRoute>& routes, std::uint32_t blockSize);
    bool configureTapPairs(const std::vector<ConvolverTapPair>& pairs, std::uint32_t blockSize);
    // Status that configure would report, without touching any handle in use.
    static std::uint32_t checkSegments(const ConvolverChannels& channels, std::uint32_t blockSize);

    // --- Accessors (0 when unconfigured) ---------------------------------------------

    std::uint32_t channelCount() const;
    std::uint32_t blockSize() const;  // also the latency in frames
    std::uint32_t groupCount() const;
    std::uint32_t shortBinCount() const;
    std::uint32_t longPartitionSize() const;  // read by tests
    std::uint32_t longBinCount() const;

    // --- Real-time path: no allocation, no lock, no system call ----------------------

    // Channel c reads inputs[c]; a null array, null pointer or c >= inputCount is silence.
    // Overwrites `frames` samples of outA and outB; nothing when either is null.
    void process(const float* const* inputs, std::uint32_t inputCount, float* outA, float* outB, std::uint32_t frames);
    // Linear ramp of a group's gain over rampFrames (0 = at once).
    bool setGroupGain(std::uint32_t group, float gain, std::uint32_t rampFrames);
    // Clears the signal history; gains, weights and presentation stay.
    void reset();

    // --- Control thread ------------------------------------------------------------

    // Output weights of a group, effective at the next block. When the real-time thread or
    // a presentation holds the hand-over, the update waits and the next process call applies it.
    bool setGroupWeights(std::uint32_t group, float weightA, float weightB);
    // Per-group responses (G x K and G x KL bins, group-major) and weights, adopted by
    // the next process call. False when sizes differ, a value is not finite or the lock is busy.
    bool setPresentation(std::span<const Complex32> shortResponses, std::span<const Complex32> longResponses,
                         std::span<const float> weightsA, std::span<const float> weightsB);

    // Allocated bytes of plan, state and presentation (0 without state).
    std::uint64_t memoryBytes() const;

private:
    void commit(std::unique_ptr<ConvolverPlan> plan, std::unique_ptr<ConvolverState> state,
                std::unique_ptr<ConvolverPresentation> presentation);
    void clearAll();
    void processSegmentFrames(const float* const* inputs, std::uint32_t inputCount, float* outA, float* outB,
                              std::uint32_t frames);
    void processRouteFrames(const float* const* inputs, std::uint32_t inputCount, float* outA, float* outB,
                            std::uint32_t frames);

    std::unique_ptr<ConvolverPlan> plan_;
    std::unique_ptr<ConvolverState> state_;
    std::unique_ptr<ConvolverPresentation> presentation_;
    std::uint32_t presentationSlot_ = 0;
    // Calls of process() in flight; reconfiguration and destruction refuse to run under one.
    std::atomic<std::uint32_t> processing_{0};
};

}  // namespace zemb
