/*
 * Tests a block convolver that filters several input channels into two outputs, A and B, delayed
 * by one block. Most tests build segments of taps, configure a convolver, stream input through it
 * in chunks and compare the result with a direct sum or with hand-placed impulses. Others check
 * the status codes, the memory budget, gains and weights per group, reset and moves. Near taps run
 * on a short level tied to the block size; taps from twice the long partition size onward use a
 * long level, so many offsets here sit on that border.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "convolver_test_support.hpp"
#include "dsp/partitioned_convolver.hpp"

namespace zemb {
namespace {

using testing::decayingResponse;
using testing::directOutput;
using testing::noiseSignal;
using testing::runConvolver;

// Builds one run of taps starting at the given offset in frames. The first list feeds output A and
// the second output B; an empty list adds nothing to that output.
ConvolutionSegment segment(std::uint32_t offset, std::vector<float> a, std::vector<float> b = {},
                           std::uint32_t group = 0) {
    return ConvolutionSegment{offset, std::move(a), std::move(b), group};
}

// Largest error over checked frames relative to the largest reference value.
double relativeError(const ConvolverChannels& channels, const std::vector<std::vector<float>>& inputs,
                     const std::vector<float>& outA, const std::vector<float>& outB, std::uint32_t latency,
                     std::size_t stride) {
    // Reads the outputs at the given stride, but takes each frame once fewer than 600 remain, so
    // the end of the tail is checked densely. With 8000 frames and stride 3, single steps begin
    // just after frame 7400. If the reference is silent throughout, the absolute error is
    // returned, which avoids dividing by zero.
    double err = 0.0, peak = 0.0;
    const std::size_t frames = outA.size();
    for (std::size_t f = 0; f < frames; f += (f + 600 > frames ? 1 : stride)) {
        const double a = directOutput(channels, inputs, true, std::int64_t(f), latency);
        const double b = directOutput(channels, inputs, false, std::int64_t(f), latency);
        err = std::max({err, std::fabs(a - outA[f]), std::fabs(b - outB[f])});
        peak = std::max({peak, std::fabs(a), std::fabs(b)});
    }
    return peak > 0.0 ? err / peak : err;
}

// One run of the comparison. The chunk need not be a multiple of the block: a block of 3 fed 10
// frames at a time makes calls end in the middle of blocks.
struct DirectCase {
    std::uint32_t responseLength;
    std::uint32_t blockSize;
    std::size_t chunk;  // frames per process call
};

class ConvolverAgainstDirect : public ::testing::TestWithParam<DirectCase> {};

// Stereo response as the processing object's stage uses it: channel 0 to A, channel 1 to B.
TEST_P(ConvolverAgainstDirect, StereoResponseMatchesDirectConvolution) {
    const DirectCase c = GetParam();
    ConvolverChannels channels(2);
    channels[0].push_back(segment(0, decayingResponse(c.responseLength, 1)));
    channels[1].push_back(segment(0, {}, decayingResponse(c.responseLength, 2)));
    PartitionedConvolver conv;
    // No case expects 99, so a later 0 proves that configure wrote the status itself.
    std::uint32_t status = 99;
    ASSERT_TRUE(conv.configure(channels, c.blockSize, true, &status, {},
                               PartitionedConvolver::kDefaultMemoryBudgetBytes, nullptr));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(conv.blockSize(), c.blockSize);

    // Enough input to reach the end of the tail, then silence to let it ring out.
    const std::size_t signal = std::min<std::size_t>(c.responseLength + 3 * c.blockSize, 20000);
    // Leaves room for the whole tail plus the latency. For 37 taps and block 3 the signal is 46
    // frames and the run 89; the last nonzero output can fall at 45 + 36 + 3 = 84.
    const std::size_t frames = signal + c.responseLength + 2 * c.blockSize;
    const std::vector<std::vector<float>> inputs = {noiseSignal(signal, 11), noiseSignal(signal, 12)};
    std::vector<float> outA, outB;
    runConvolver(conv, inputs, frames, c.chunk, outA, outB);
    // Both strides are primes that divide none of the block sizes above 1, so the checked frames
    // drift through different positions within a block instead of hitting the same one each time.
    const std::size_t stride = c.responseLength > 20000 ? 997 : 13;
    EXPECT_LE(relativeError(channels, inputs, outA, outB, c.blockSize, stride), 1e-5);
}

// Covers a single tap, blocks that are not powers of two (3 and 480), chunks smaller and larger
// than the block, and responses long enough to need the long level. The name generator must give
// each case a distinct name made of letters, digits and underscores, such as len37_block3_chunk10.
INSTANTIATE_TEST_SUITE_P(LengthsAndBlocks, ConvolverAgainstDirect,
                         ::testing::Values(DirectCase{1, 1, 1}, DirectCase{1, 4096, 4096}, DirectCase{5, 1, 3},
                                           DirectCase{100, 1, 7}, DirectCase{37, 3, 10}, DirectCase{300, 16, 16},
                                           DirectCase{1000, 64, 100}, DirectCase{2049, 128, 128},
                                           DirectCase{5000, 128, 77}, DirectCase{12000, 480, 480},
                                           DirectCase{20000, 4096, 1000}, DirectCase{48000, 480, 480},
                                           DirectCase{96000, 1024, 1024}, DirectCase{192000, 4096, 4096}),
                         [](const auto& info) {
                             return "len" + std::to_string(info.param.responseLength) + "_block" +
                                    std::to_string(info.param.blockSize) + "_chunk" + std::to_string(info.param.chunk);
                         });

TEST(PartitionedConvolver, SparseMultiChannelGroupsMatchDirectConvolution) {
    // Overlapping segments of one group add; other groups and far offsets form their own partitions.
    ConvolverChannels channels(3);
    channels[0].push_back(segment(0, decayingResponse(300, 3), decayingResponse(200, 4), 0));
    // These taps cover positions 100 to 149, inside the first segment's 0 to 299 and in the same
    // group, so the two must be summed on output A.
    channels[0].push_back(segment(100, decayingResponse(50, 5), {}, 0));
    channels[0].push_back(segment(2500, {}, decayingResponse(700, 6), 2));
    channels[1].push_back(segment(7, decayingResponse(40, 7), decayingResponse(40, 8), 1));
    channels[1].push_back(segment(3000, decayingResponse(100, 9), {}, 1));
    // Block 32 gives a long partition of 256, so the long level starts at 512. Offset 513 lies
    // just past that border, with only three taps.
    channels[2].push_back(segment(513, {0.5f, 0.0f, -0.25f}, {1.0f}, 3));
    PartitionedConvolver conv;
    ASSERT_TRUE(conv.configure(channels, 32));
    EXPECT_EQ(conv.groupCount(), 4u);
    EXPECT_EQ(conv.longPartitionSize(), 256u);
    const std::vector<std::vector<float>> inputs = {noiseSignal(4000, 1), noiseSignal(4000, 2), noiseSignal(4000, 3)};
    std::vector<float> outA, outB;
    // The last possible output is at 3999 + 3199 + 32 = 7230, so 8000 frames let all tails ring
    // out. Chunks of 45 do not line up with blocks of 32.
    runConvolver(conv, inputs, 8000, 45, outA, outB);
    EXPECT_LE(relativeError(channels, inputs, outA, outB, 32, 3), 1e-5);
}

TEST(PartitionedConvolver, SharedSourceChannelsStillConvolveTheirOwnResponses) {
    ConvolverChannels channels(2);
    channels[0].push_back(segment(0, decayingResponse(3000, 1)));
    channels[1].push_back(segment(0, {}, decayingResponse(3000, 2)));
    // Declares that channel 1 takes its input from the same source as channel 0. The second pass
    // of the loop breaks that in one sample, and the output must still follow each channel's real
    // input, so the map can't be relied on to skip comparing the inputs.
    const std::uint32_t sources[] = {0, 0};
    PartitionedConvolver conv;
    ASSERT_TRUE(conv.configure(channels, 64, sources));
    const auto same = noiseSignal(3000, 5);
    auto different = same;
    different[1500] += 0.5f;  // one block where the inputs differ
    for (const auto& second : {same, different}) {
        // Clears the history of the previous pass; its tail would otherwise add to the new output,
        // which the reference does not include.
        conv.reset();
        const std::vector<std::vector<float>> inputs = {same, second};
        std::vector<float> outA, outB;
        runConvolver(conv, inputs, 6200, 64, outA, outB);
        EXPECT_LE(relativeError(channels, inputs, outA, outB, 64, 7), 1e-5);
    }
}

TEST(PartitionedConvolver, UnitImpulseArrivesExactlyOneBlockLater) {
    for (std::uint32_t block : {1u, 7u, 256u, 480u}) {
        ConvolverChannels channels(1);
        channels[0].push_back(segment(0, {1.0f}));
        PartitionedConvolver conv;
        ASSERT_TRUE(conv.configure(channels, block));
        std::vector<float> outA, outB;
        runConvolver(conv, {{1.0f}}, 2 * block + 3, block, outA, outB);
        for (std::size_t i = 0; i < outA.size(); ++i) {
            EXPECT_NEAR(outA[i], i == block ? 1.0f : 0.0f, 1e-6) << block << " frame " << i;
            // Exact zero, since no tap feeds B and so no rounding noise may leak into it.
            EXPECT_EQ(outB[i], 0.0f);
        }
    }
}

TEST(PartitionedConvolver, LongLevelTapIsAlignedWithTheShortLevel) {
    const std::uint32_t block = 64, L = 512, m = 37;
    ConvolverChannels channels(1);
    channels[0].push_back(segment(0, {1.0f}));
    // The tap sits at 2 * 512 + 37 = 1061, which is 37 frames into the first long partition. With
    // the latency of 64 it must appear at frame 1125, or the two levels are out of step.
    channels[0].push_back(segment(2 * L + m, {}, {1.0f}));
    PartitionedConvolver conv;
    ASSERT_TRUE(conv.configure(channels, block));
    ASSERT_EQ(conv.longPartitionSize(), L);
    std::vector<float> outA, outB;
    runConvolver(conv, {{1.0f}}, 2 * L + m + block + 10, 100, outA, outB);
    for (std::size_t i = 0; i < outB.size(); ++i)
        EXPECT_NEAR(outB[i], i == 2 * L + m + block ? 1.0f : 0.0f, 1e-6) << "frame " << i;
}

TEST(PartitionedConvolver, PartitionSizesFollowTheBlockSize) {
    struct Case {
        std::uint32_t block, K, L, KL;
    };
    // The short transform rounds the block up to a power of two and has one bin more: 480 becomes
    // 512, giving 513. The long partition is 8 times that rounded size but stops at 4096, so
    // blocks 480 and 4096 share the same value.
    for (auto c : {Case{256, 257, 2048, 2049}, Case{480, 513, 4096, 4097}, Case{4096, 4097, 4096, 4097}}) {
        ConvolverChannels channels(1);
        // A tap at exactly twice the long partition is the first one to need the long level.
        // Without it the long partition size would be reported as 0.
        channels[0].push_back(segment(2 * c.L, {1.0f}));
        PartitionedConvolver conv;
        ASSERT_TRUE(conv.configure(channels, c.block));
        EXPECT_EQ(conv.shortBinCount(), c.K);
        EXPECT_EQ(conv.longPartitionSize(), c.L);
        EXPECT_EQ(conv.longBinCount(), c.KL);
    }
}

TEST(PartitionedConvolver, LongLevelStartsAtTwiceTheLongPartition) {
    const std::uint32_t block = 256, L = 2048;
    // Returns the long partition size, or 0 when the short level holds the whole response. It uses
    // EXPECT_TRUE because a fatal assertion can't be used in a function that returns a value.
    auto longPartitionFor = [&](std::vector<ConvolutionSegment> segments) {
        PartitionedConvolver conv;
        EXPECT_TRUE(conv.configure(ConvolverChannels{std::move(segments)}, block));
        return conv.longPartitionSize();
    };
    // With L = 2048 the border is 4096. One tap at 4095 stays short, a second one at 4096 brings
    // in the long level, and zero taps beyond the border don't count.
    EXPECT_EQ(longPartitionFor({segment(2 * L - 1, {1.0f})}), 0u);              // last tap at 2L - 1
    EXPECT_EQ(longPartitionFor({segment(2 * L - 1, {1.0f, 1.0f})}), L);         // reaches 2L
    EXPECT_EQ(longPartitionFor({segment(2 * L - 1, {1.0f, 0.0f, 0.0f})}), 0u);  // zeros from 2L on
    // 4096 blocks keep responses up to 8192 positions on the short level.
    PartitionedConvolver big;
    ASSERT_TRUE(big.configure(ConvolverChannels{{segment(8191, {1.0f})}}, 4096));
    EXPECT_EQ(big.longPartitionSize(), 0u);
}

// Pins the status codes: 1 for bad arguments, 2 for taps that are not finite, 3 for offsets past
// 32 bits, 4 for no nonzero tap, 6 for exceeding the budget and 7 for too many long channels.
// Cases come in pairs around a limit where possible, such as block 4096 and 4097.
TEST(PartitionedConvolver, ConfigurationStatuses) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const ConvolverChannels one{{segment(0, {1.0f})}};
    struct Case {
        const char* name;
        ConvolverChannels channels;
        std::uint32_t block;
        std::vector<std::uint32_t> sources;
        std::uint64_t budget;
        std::uint32_t status;
    };
    const std::uint64_t budget = PartitionedConvolver::kDefaultMemoryBudgetBytes;
    // A source map is either empty or has one entry per channel, and an entry may name the channel
    // itself or an earlier one: {1, 0} fails because channel 0 points ahead. In the budget case,
    // 100000 taps at block 64 need about 194 long slots of 513 bins at 8 bytes, roughly 796,000
    // bytes against 262,144.
    std::vector<Case> cases = {
        {"valid", one, 64, {}, budget, 0},
        {"no channels", {}, 64, {}, budget, 1},
        {"65 channels", ConvolverChannels(65, {segment(0, {1.0f})}), 64, {}, budget, 1},
        {"block 0", one, 0, {}, budget, 1},
        {"block 4097", one, 4097, {}, budget, 1},
        {"block 4096", one, 4096, {}, budget, 0},
        {"source map size", one, 64, {0, 0}, budget, 1},
        {"later source", ConvolverChannels(2, {segment(0, {1.0f})}), 64, {1, 0}, budget, 1},
        {"earlier source", ConvolverChannels(2, {segment(0, {1.0f})}), 64, {0, 0}, budget, 0},
        {"group 4096", {{segment(0, {1.0f}, {}, 4096)}}, 64, {}, budget, 1},
        {"group 4095", {{segment(0, {1.0f}, {}, 4095)}}, 64, {}, budget, 0},
        {"NaN tap", {{segment(0, {1.0f, nan})}}, 64, {}, budget, 2},
        {"infinite tap in B", {{segment(0, {}, {inf})}}, 64, {}, budget, 2},
        {"NaN in a later segment", {{segment(0, {1.0f}), segment(5, {0.0f}, {nan})}}, 64, {}, budget, 2},
        {"offset overflow", {{segment(0xFFFFFFFFu, {1.0f, 1.0f})}}, 64, {}, budget, 3},
        {"all zero taps", {{segment(10, {0.0f, 0.0f})}}, 64, {}, budget, 4},
        {"no segments", ConvolverChannels(2), 64, {}, budget, 4},
        {"over budget", {{segment(0, decayingResponse(100000, 1))}}, 64, {}, 1 << 18, 6},
        {"no budget", {{segment(0, decayingResponse(100000, 1))}}, 64, {}, ~0ull, 0},
        // Block 1: L = 8, so at most 4 channels may have long partitions.
        {"five long channels", ConvolverChannels(5, {segment(100, {1.0f})}), 1, {}, budget, 7},
        {"four long channels", ConvolverChannels(4, {segment(100, {1.0f})}), 1, {}, budget, 0},
    };
    for (const auto& c : cases) {
        PartitionedConvolver conv;
        std::uint32_t status = 99;
        const bool ok = conv.configure(c.channels, c.block, true, &status, c.sources, c.budget, nullptr);
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(ok, c.status == 0) << c.name;
        // A failed first configuration leaves the convolver unconfigured, which shows as block
        // size 0.
        EXPECT_EQ(conv.blockSize(), c.status == 0 ? c.block : 0u) << c.name;
        // checkSegments receives neither the source map nor the budget, so it can agree with
        // configure only where those two play no part.
        if (c.sources.empty() && c.budget == budget) {
            EXPECT_EQ(PartitionedConvolver::checkSegments(c.channels, c.block), c.status) << c.name;
        }
    }
}

// The budget holds KL complex values per long slot, however the slots are stored: block 64 gives
// L = 512 and KL = 513, and one tap in long partition 3 a delay line of 4 slots.
TEST(PartitionedConvolver, MemoryBudgetCountsTheLongDelayLineBins) {
    const std::uint32_t L = 512, KL = 513, depth = 4;
    // The far tap is at 1024 + 3 * 512 = 2560, the first position of long partition 3, so slots 0
    // to 3 are needed.
    const ConvolverChannels channels{{segment(0, {1.0f}), segment(2 * L + (depth - 1) * L, {0.5f})}};
    // Eight bytes for each complex value: 8 * 513 * 4 = 16416. The limit is inclusive, so this
    // budget passes and one byte less gives status 6.
    const std::uint64_t exact = 8ull * KL * depth;
    struct Case {
        std::uint64_t budget;
        std::uint32_t status;
    };
    for (const Case c : {Case{exact, 0}, Case{exact + 7, 0}, Case{exact - 1, 6}}) {
        PartitionedConvolver conv;
        std::uint32_t status = 99;
        conv.configure(channels, 64, true, &status, {}, c.budget, nullptr);
        EXPECT_EQ(status, c.status) << c.budget;
        if (c.status == 0) {
            EXPECT_EQ(conv.longBinCount(), KL);
            std::vector<float> outA, outB;
            runConvolver(conv, {{1.0f}}, 4000, 300, outA, outB);
            EXPECT_NEAR(outA[64], 1.0f, 1e-6);
            // Tap position 2560 plus the latency of 64 puts the impulse at frame 2624. This shows
            // that a budget with nothing to spare still yields a working long level.
            EXPECT_NEAR(outA[2 * L + (depth - 1) * L + 64], 0.5f, 1e-6);
        }
    }
}

TEST(PartitionedConvolver, FailedReconfigurationKeepsTheWorkingOne) {
    PartitionedConvolver conv;
    ASSERT_TRUE(conv.configure(ConvolverChannels{{segment(3, {2.0f})}}, 16));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Uses a different block size from the working setup, so a partly applied configuration would
    // show up in blockSize().
    EXPECT_FALSE(conv.configure(ConvolverChannels{{segment(0, {nan})}}, 32));
    EXPECT_EQ(conv.blockSize(), 16u);
    std::vector<float> outA, outB;
    runConvolver(conv, {{1.0f}}, 40, 40, outA, outB);
    // The tap at 3 plus the old latency of 16 gives frame 19. With a latency of 32 it would arrive
    // at 35 instead.
    EXPECT_NEAR(outA[19], 2.0f, 1e-6);
}

TEST(PartitionedConvolver, ConsumingConfigurationFreesTheTapLists) {
    ConvolverChannels channels{{segment(0, decayingResponse(5000, 1))}, {segment(0, {}, {1.0f})}};
    PartitionedConvolver conv;
    // Takes the channels by reference and empties their segment lists, so the caller must not
    // expect to reuse them. The convolver still counts both channels afterwards.
    ASSERT_TRUE(conv.configureConsuming(channels, 128, {}));
    EXPECT_TRUE(channels[0].empty());
    EXPECT_TRUE(channels[1].empty());
    EXPECT_EQ(conv.channelCount(), 2u);
}

TEST(PartitionedConvolver, UnconfiguredAndDryRunHandlesWriteSilence) {
    PartitionedConvolver empty;
    // The buffers start at 5 so that silence has to be written, not merely left in place.
    std::vector<float> a(16, 5.0f), b(16, 5.0f);
    const std::vector<float> in(16, 1.0f);
    const float* inputs[] = {in.data()};
    empty.process(inputs, 1, a.data(), b.data(), 16);
    EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(empty.memoryBytes(), 0u);

    PartitionedConvolver dry;
    std::uint32_t status = 99;
    // Passing false makes a dry run: the sizes are worked out and reported, but there is nothing
    // to process with. Output is therefore silent and setting a gain is refused.
    ASSERT_TRUE(dry.configure(ConvolverChannels{{segment(0, {1.0f})}}, 4, false, &status, {}, 1 << 20, nullptr));
    EXPECT_EQ(dry.blockSize(), 4u);
    std::fill(b.begin(), b.end(), 5.0f);
    dry.process(inputs, 1, a.data(), b.data(), 16);
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](float v) { return v == 0.0f; }));
    EXPECT_FALSE(dry.setGroupGain(0, 0.5f, 0));

    // A null output pointer writes nothing at all.
    PartitionedConvolver conv;
    ASSERT_TRUE(conv.configure(ConvolverChannels{{segment(0, {1.0f})}}, 4));
    std::fill(a.begin(), a.end(), 5.0f);
    // Output A is valid here, yet it must stay untouched because B is null: the call writes both
    // outputs or neither.
    conv.process(inputs, 1, a.data(), nullptr, 16);
    EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](float v) { return v == 5.0f; }));
    // Missing inputs are silence.
    conv.process(nullptr, 0, a.data(), b.data(), 16);
    // The zeros also show that the call with the null output queued no input. Had it done so, its
    // last block of 4 ones would come out here, one block late.
    EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](float v) { return v == 0.0f; }));
}

TEST(PartitionedConvolver, GroupGainRampsLinearlyToItsTarget) {
    // A single unit tap on a constant input shows the gain directly.
    PartitionedConvolver conv;
    ASSERT_TRUE(conv.configure(ConvolverChannels{{segment(0, {1.0f})}}, 8));
    const std::vector<float> ones(400, 1.0f);
    const float* inputs[] = {ones.data()};
    std::vector<float> a(400), b(400);
    // Runs 20 frames, more than the latency of 8, so the output is already a steady 1 when the
    // ramp begins.
    conv.process(inputs, 1, a.data(), b.data(), 20);  // fill the latency
    ASSERT_TRUE(conv.setGroupGain(0, 0.5f, 100));
    conv.process(inputs, 1, a.data(), b.data(), 50);
    // Restarting the ramp here would stretch it: from 0.75 over another 100 frames, frame 99 would
    // read 0.625 instead of 0.5.
    ASSERT_TRUE(conv.setGroupGain(0, 0.5f, 100));  // same target mid-ramp: nothing changes
    conv.process(inputs, 1, a.data() + 50, b.data(), 60);
    // Each frame moves the gain by (0.5 - 1) / 100 = -0.005, and the first frame already includes
    // one step. After 50 steps the gain is 0.75, reached at index 49.
    EXPECT_NEAR(a[0], 1.0f - 0.005f, 1e-6);
    EXPECT_NEAR(a[49], 0.75f, 1e-5);
    EXPECT_GT(a[98], 0.5f);
    EXPECT_EQ(a[99], 0.5f);  // exactly the target at the ramp's last frame
    EXPECT_EQ(a[109], 0.5f);
    // A ramp length of 0 takes effect in full on the next frame.
    ASSERT_TRUE(conv.setGroupGain(0, 2.0f, 0));
    conv.process(inputs, 1, a.data(), b.data(), 1);
    EXPECT_EQ(a[0], 2.0f);
    // Only group 0 exists, so index 1 is refused, as is a gain that is not finite.
    EXPECT_FALSE(conv.setGroupGain(1, 1.0f, 0));
    EXPECT_FALSE(conv.setGroupGain(0, std::numeric_limits<float>::infinity(), 0));
}

TEST(PartitionedConvolver, PresentationReweightsAndRecoloursGroups) {
    // Both groups feed output A but only group 0 feeds B, so the two can be told apart in the
    // output.
    ConvolverChannels channels{{segment(0, {1.0f}, {1.0f}, 0), segment(0, {1.0f}, {}, 1)}};
    PartitionedConvolver conv;
    ASSERT_TRUE(conv.configure(channels, 4));
    const std::uint32_t G = conv.groupCount(), K = conv.shortBinCount(), KL = conv.longBinCount();
    ASSERT_EQ(G, 2u);
    const std::vector<float> ones(64, 1.0f);
    const float* inputs[] = {ones.data()};
    std::vector<float> a(64), b(64);

    // Group 1 scaled by a flat response of 3 (not exactly 1, so the weighted kernel runs), group 0 muted on A.
    std::vector<Complex32> shortResponse(G * K, Complex32(1.0f, 0.0f)), longResponse(G * KL, Complex32(1.0f, 0.0f));
    // Responses are stored group after group, K bins each, so group 1 starts at index K.
    std::fill(shortResponse.begin() + K, shortResponse.end(), Complex32(3.0f, 0.0f));
    ASSERT_TRUE(conv.setPresentation(shortResponse, longResponse, std::vector<float>{0.0f, 1.0f},
                                     std::vector<float>{1.0f, 1.0f}));
    // A second call before processing overwrites the pending slot.
    std::fill(shortResponse.begin() + K, shortResponse.end(), Complex32(2.0f, 0.0f));
    ASSERT_TRUE(conv.setPresentation(shortResponse, longResponse, std::vector<float>{0.0f, 1.0f},
                                     std::vector<float>{1.0f, 1.0f}));
    conv.process(inputs, 1, a.data(), b.data(), 40);
    // Group 0 has weight 0 on A, leaving group 1 times 2. A value of 3 would mean that the first
    // call's response was used. B still carries group 0 unchanged.
    EXPECT_NEAR(a[30], 2.0f, 1e-5);
    EXPECT_NEAR(b[30], 1.0f, 1e-5);

    std::vector<Complex32> bad = shortResponse;
    // One bin that is not finite is enough to refuse the whole call. The next check refuses a
    // weight list that is shorter than the number of groups.
    bad[3] = Complex32(std::numeric_limits<float>::quiet_NaN(), 0.0f);
    EXPECT_FALSE(
        conv.setPresentation(bad, longResponse, std::vector<float>{1.0f, 1.0f}, std::vector<float>{1.0f, 1.0f}));
    EXPECT_FALSE(
        conv.setPresentation(shortResponse, longResponse, std::vector<float>{1.0f}, std::vector<float>{1.0f, 1.0f}));
    // The lock is free again: weights change at once.
    ASSERT_TRUE(conv.setGroupWeights(1, 0.5f, 0.0f));
    conv.process(inputs, 1, a.data(), b.data(), 1);
    // Group 1 keeps its response of 2, now weighted by 0.5, and group 0 is still muted on A: 2 *
    // 0.5 = 1.
    EXPECT_NEAR(a[0], 1.0f, 1e-5);
    EXPECT_FALSE(conv.setGroupWeights(2, 1.0f, 1.0f));
}

TEST(PartitionedConvolver, ResetSilencesTailsButKeepsGains) {
    PartitionedConvolver conv;
    ASSERT_TRUE(conv.configure(ConvolverChannels{{segment(0, decayingResponse(3000, 3))}}, 32));
    ASSERT_TRUE(conv.setGroupGain(0, 0.25f, 0));
    const auto in = noiseSignal(500, 4);
    const float* inputs[] = {in.data()};
    std::vector<float> a(500), b(500);
    // With 3000 taps and only 500 input frames, most of the tail is still pending when the reset
    // comes.
    conv.process(inputs, 1, a.data(), b.data(), 500);
    conv.reset();
    conv.process(nullptr, 0, a.data(), b.data(), 500);
    // Compared with exact zero, because even a faint remainder of the old tail would be a failure.
    EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](float v) { return v == 0.0f; }));
    // After the reset the same input gives the same (scaled) output as a fresh convolver.
    PartitionedConvolver fresh;
    ASSERT_TRUE(fresh.configure(ConvolverChannels{{segment(0, decayingResponse(3000, 3))}}, 32));
    std::vector<float> expected(500), ignored(500);
    fresh.process(inputs, 1, expected.data(), ignored.data(), 500);
    conv.process(inputs, 1, a.data(), b.data(), 500);
    // The factor of 0.25 is the gain set before the reset. A reset that also restored gains would
    // give output four times as large.
    for (std::size_t i = 0; i < 500; ++i) EXPECT_NEAR(a[i], 0.25f * expected[i], 1e-6);
}

TEST(PartitionedConvolver, MovingTransfersTheConfiguration) {
    PartitionedConvolver conv;
    ASSERT_TRUE(conv.configure(ConvolverChannels{{segment(0, decayingResponse(5000, 3))}}, 64));
    // Recorded before the move, because the source object reports nothing of its own afterwards.
    const std::uint64_t bytes = conv.memoryBytes();
    EXPECT_GT(bytes, 5000u * 4 * 2);  // at least both spectra of every tap
    PartitionedConvolver moved(std::move(conv));
    EXPECT_EQ(moved.memoryBytes(), bytes);
    // The source must end up in the unconfigured state, so its getters stay usable and report
    // zero.
    EXPECT_EQ(conv.blockSize(), 0u);
    PartitionedConvolver target;
    // Move assignment is checked separately from move construction, and its source must be emptied
    // in the same way.
    target = std::move(moved);
    EXPECT_EQ(target.blockSize(), 64u);
    EXPECT_EQ(moved.memoryBytes(), 0u);
}

}  // namespace
}  // namespace zemb
