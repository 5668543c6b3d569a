// The writer side: the sequence protocol, what a publication may and may not touch, the
// unchanged check and the generations of the convolution and pitch hand-offs.
#include "tallomir/windows/runtime_control_writer.hpp"
#include "tallomir/windows/runtime_pitch_command.hpp"

#include "runtime_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace tallomir::windows;

namespace {

// Reads one word at a byte offset through memcpy, so the offset may point into any field without
// an alignment or aliasing concern. Nothing checks the range: the offset must leave four bytes
// inside the view.
std::uint32_t wordAt(const std::vector<std::uint8_t>& view, std::size_t offset) {
    std::uint32_t value;
    std::memcpy(&value, view.data() + offset, 4);
    return value;
}

// Changes a single word behind the publication's back, which lets a test play the object or
// another writer. The sequence stays put unless offset 8 itself is written.
void setWord(std::vector<std::uint8_t>& view, std::size_t offset, std::uint32_t value) {
    std::memcpy(view.data() + offset, &value, 4);
}

// The copy is cut to the smaller of view and block, so a size below the whole block gives a file
// with only its first tiers, and a larger one keeps a zeroed tail.
std::vector<std::uint8_t> viewWithDefaults(std::uint64_t size) {
    std::vector<std::uint8_t> view(size, 0);
    const RuntimeControlBlock block = initRuntimeControlBlock();
    std::memcpy(view.data(), &block, std::min<std::uint64_t>(size, sizeof(block)));
    return view;
}

}  // namespace

// The new sequence comes from the word in the view. An even start moves on by two (10 to 12) and
// an odd one by three (7 to 10), so both end even. The sum wraps in 32 bits: 0xFFFFFFFF + 3 gives
// 2.
TEST(RuntimePublication, SequenceMovesFromEvenThroughOddToEven) {
    struct Case {
        std::uint32_t before;
        std::uint32_t after;
    };
    // A fresh file (1), a writer that died in its odd window (7), a configurator's file (0).
    for (const Case c : {Case{1, 4}, Case{7, 10}, Case{0, 2}, Case{10, 12}, Case{0xFFFFFFFFu, 2}}) {
        auto view = viewWithDefaults(kRuntimeFileBytes);
        setWord(view, 8, c.before);
        const RuntimeControlBlock block = initRuntimeControlBlock();
        EXPECT_EQ(publishControlBlock(view.data(), view.size(), block, PitchAcknowledgementWrite::Copy), c.after);
        EXPECT_EQ(wordAt(view, 8), c.after) << c.before;
    }
}

TEST(RuntimePublication, WritesOnlyTheMainProgramsFields) {
    auto view = viewWithDefaults(kRuntimeFileBytes);
    // Everything the object owns, and the reserved tail, holds a marker.
    const std::pair<std::size_t, std::size_t> objectRanges[] = {
        {244, 248}, {1316, 1332}, {5428, 5432}, {13280, 13400}, {14832, 14896}, {14912, kRuntimeFileBytes}};
    for (auto [begin, end] : objectRanges) std::memset(view.data() + begin, 0xAB, end - begin);
    // This word stays out of the marked ranges because its owner depends on the acknowledgement
    // mode: Keep must leave the 55, Copy must replace it with the block's value.
    setWord(view, 13464, 55);

    RuntimeControlBlock block = initRuntimeControlBlock();
    block.bandCount = 4;
    block.irRequestGeneration = 3;
    block.swapChannels = 1;
    block.pitch.preparedGeneration = 9;
    // The block's own copies of the object's fields get values other than the 0xAB marker. A
    // publication that copied the structure whole would carry them into the view and fail the
    // range check below.
    std::memset(static_cast<void*>(&block.report), 0x11, sizeof(block.report));
    std::memset(static_cast<void*>(&block.toneStatus), 0x11, sizeof(block.toneStatus));
    block.irAcceptedGeneration = block.irLoadedGeneration = block.irFailedGeneration = block.irFailureCode = 0x1111;

    publishControlBlock(view.data(), view.size(), block, PitchAcknowledgementWrite::Keep);
    for (auto [begin, end] : objectRanges)
        for (std::size_t at = begin; at < end; ++at) ASSERT_EQ(view[at], 0xAB) << at;
    EXPECT_EQ(wordAt(view, 20), 4u);
    EXPECT_EQ(wordAt(view, 1312), 3u);
    // The word at 14908 lies between two marked ranges, 14832 to 14896 and the tail from 14912, so
    // the write has to reach it without spilling over its end.
    EXPECT_EQ(wordAt(view, 14908), 1u);
    EXPECT_EQ(wordAt(view, 13464), 55u);  // the configurator keeps the object's acknowledgement

    publishControlBlock(view.data(), view.size(), block, PitchAcknowledgementWrite::Copy);
    EXPECT_EQ(wordAt(view, 13464), 9u);  // the main program writes back what it read
}

// Each size adds one tier: 13504 holds the bands, 13704 adds the crossfeed, 14904 the output gain
// and 14912 the channel swap. A field is checked only once the view is long enough to hold it.
TEST(RuntimePublication, ShortViewsGetOnlyTheirTiers) {
    RuntimeControlBlock block = initRuntimeControlBlock();
    block.bandCount = 2;
    block.crossfeed.amount = 0.5f;
    block.postGainLinear = 0.25f;
    block.swapChannels = 1;
    for (std::uint64_t size : {13504u, 13704u, 14904u, 14912u}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> view(size, 0);  // exact size: a write past it is caught
        // The view starts zeroed, so its sequence goes from 0 to 2 at every size.
        EXPECT_EQ(publishControlBlock(view.data(), view.size(), block, PitchAcknowledgementWrite::Copy), 2u);
        const RuntimeControlBlock copy = copyRuntimeControlBlockFromView(view.data(), view.size());
        EXPECT_EQ(copy.bandCount, 2u);
        if (size >= 13704) {
            EXPECT_EQ(copy.crossfeed.amount, 0.5f);
        }
        if (size >= 14904) {
            EXPECT_EQ(copy.postGainLinear, 0.25f);
        }
        if (size >= 14912) {
            EXPECT_EQ(copy.swapChannels, 1u);
        }
    }
    // One byte less than the smallest tier is refused as a whole: the result is 0 and the sequence
    // word is not touched, so no reader could mistake it for a publication.
    std::vector<std::uint8_t> tooShort(13503, 0);
    EXPECT_EQ(publishControlBlock(tooShort.data(), tooShort.size(), block, PitchAcknowledgementWrite::Copy), 0u);
    EXPECT_EQ(wordAt(tooShort, 8), 0u);
}

using RuntimeFileTest = zemb::test::RuntimeRootTest;

// The first view closes at the end of the inner scope, and the check then maps the file again, so
// it reads what reached the file and not the memory that was written.
TEST_F(RuntimeFileTest, PublishMappedRecordFlushesTheBlockIntoTheFile) {
    const auto file = makeRuntimeFile("endpoint.bin", kRuntimeFileBytes);
    RuntimeControlBlock block = initRuntimeControlBlock();
    block.sequence = 7;  // never taken from the block
    block.bandCount = 5;
    {
        auto view = mapWhole(file);
        // Index 2 of 32-bit words is byte offset 8, the sequence. The odd 7 leads to the 10
        // expected below.
        reinterpret_cast<std::uint32_t*>(view.data())[2] = 7;
        EXPECT_TRUE(publishMappedRecord(view, block));
    }
    auto reopened = mapWhole(file);
    const RuntimeControlBlock copy = copyRuntimeControlBlockFromView(reopened.data(), reopened.size());
    EXPECT_EQ(copy.sequence, 10u);
    EXPECT_EQ(copy.bandCount, 5u);
    // A view that maps nothing is reported as a failure instead of being written through.
    EXPECT_FALSE(publishMappedRecord(platform::MappedView{}, block));
}

// The last argument is the length of the file's record, which limits how far the comparison goes.
// Every check starts from a block just published, so each difference comes from the one change
// made before it.
TEST(RuntimeUnchangedCheck, ComparesWhatAPublicationWrites) {
    RuntimeControlBlock block = initRuntimeControlBlock();
    block.bandCount = 3;
    block.irRequestGeneration = 4;
    auto view = viewWithDefaults(kRuntimeFileBytes);
    publishControlBlock(view.data(), view.size(), block, PitchAcknowledgementWrite::Copy);
    EXPECT_TRUE(controlBlockUnchanged(view.data(), block, kRuntimeControlBytes));

    RuntimeControlBlock slower = block;
    slower.transitionMs = 200;  // the transition time alone is no change
    EXPECT_TRUE(controlBlockUnchanged(view.data(), slower, kRuntimeControlBytes));

    // What the object writes plays no part.
    setWord(view, 13284, 99);
    // These words lie in ranges the object writes. Counting them would make each of its reports or
    // acknowledgements look like a changed setting and cause a needless publication.
    setWord(view, 1316, 4);
    setWord(view, 14836, 1);
    EXPECT_TRUE(controlBlockUnchanged(view.data(), block, kRuntimeControlBytes));

    RuntimeControlBlock changed = block;
    changed.swapChannels = 1;
    EXPECT_FALSE(controlBlockUnchanged(view.data(), changed, kRuntimeControlBytes));
    // A tier the file lacks cannot differ.
    EXPECT_TRUE(controlBlockUnchanged(view.data(), changed, kRuntimeOutputGainBytes));
    changed = block;
    changed.irRequestGeneration = 5;
    // The request generation is compared too: 5 against the published 4 is a change even though
    // the settings are equal.
    EXPECT_FALSE(controlBlockUnchanged(view.data(), changed, kRuntimeControlBytes));

    // The publication left an even sequence, so adding one makes it odd. The content still
    // matches, but a block in the middle of a write can't be taken as unchanged.
    setWord(view, 8, wordAt(view, 8) + 1);  // a writer is busy
    EXPECT_FALSE(controlBlockUnchanged(view.data(), block, kRuntimeControlBytes));
    // The second step makes the sequence even again, so the next refusal comes from the word at
    // offset 4 alone.
    setWord(view, 8, wordAt(view, 8) + 1);
    setWord(view, 4, 51);
    EXPECT_FALSE(controlBlockUnchanged(view.data(), block, kRuntimeControlBytes));
    EXPECT_FALSE(controlBlockUnchanged(view.data(), block, 13279));
}

TEST(RuntimeHandOffGenerations, ConvolutionRequestSkipsEveryAcknowledgedValue) {
    struct Case {
        std::uint32_t words[4];
        std::uint32_t next;
    };
    // The search starts one above the first word and passes over zero and any value among the
    // other words. From 5 with 6 acknowledged it gives 7. From 0xFFFFFFFE it meets 0xFFFFFFFF,
    // which is taken, then 0, 1 and 2, and stops at 3.
    const Case cases[] = {
        {{5, 6, 0, 6}, 7},
        {{0xFFFFFFFFu, 1, 2, 0}, 3},
        {{0, 0, 0, 0}, 1},
        {{0xFFFFFFFFu, 0, 0, 0}, 1},
        {{0xFFFFFFFEu, 0xFFFFFFFFu, 1, 2}, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(nextGenerationAfter(c.words), c.next);

    auto view = viewWithDefaults(kRuntimeBaseBytes);
    RuntimeControlBlock block = initRuntimeControlBlock();
    block.irReferenceVersion = 1;
    block.irFileBytes = 4096;
    block.irDigest[0] = 0x5A;
    block.irRequestGeneration = 6;
    publishControlBlock(view.data(), view.size(), block, PitchAcknowledgementWrite::Copy);
    // Offset 1320 belongs to the object's acknowledgements, so request 6 counts as answered.
    // Asking for the same response again must still not start a new request.
    setWord(view, 1320, 6);
    EXPECT_EQ(chooseIrRequestGeneration(view.data(), block), 6u);  // the same response keeps its request
    // One changed digest byte makes it another response, and the request moves from 6 to 7.
    block.irDigest[0] = 0x5B;
    EXPECT_EQ(chooseIrRequestGeneration(view.data(), block), 7u);
}

TEST(PitchCommands, DiagnosticsFollowTheirOrder) {
    struct Case {
        std::uint32_t rate;
        std::uint32_t channels;
        double semitones;
        double cents;
        std::uint32_t mode;
        std::uint32_t diagnostic;
        std::uint32_t enabled;
        std::uint32_t latency;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Rows with several faults fix the precedence: a mode of 1 gives 5 even with 96000 Hz, no
    // channels and a NaN. Zero pitch is neither an error nor enabled. Both latencies equal 40 ms
    // of frames plus 256: 1920 + 256 = 2176 at 48000 Hz and 1764 + 256 = 2020 at 44100 Hz.
    const Case cases[] = {
        {48000, 2, 0, 0, 0, 0, 0, 0},
        {48000, 2, -7, 0, 0, 1, 0, 0},
        {48000, 2, 0, 1, 0, 1, 0, 0},
        {96000, 2, -1, 0, 0, 3, 0, 0},
        {48000, 2, -1, 0, 1, 5, 0, 0},
        {96000, 0, 0, nan, 1, 5, 0, 0},
        {48000, 2, 0, nan, 0, 2, 0, 0},
        {48000, 9, -1, 0, 0, 4, 0, 0},
        {48000, 2, -6, 0, 0, 0, 1, 2176},
        {44100, 1, 0, -50, 0, 0, 1, 2020},
    };
    for (const Case& c : cases) {
        const PitchCommand command = makePitchCommand(c.rate, c.channels, c.semitones, c.cents, 8, c.mode);
        EXPECT_EQ(command.diagnostic, c.diagnostic) << c.semitones << " " << c.cents;
        EXPECT_EQ(command.enabled, c.enabled);
        EXPECT_EQ(command.latencyFrames, c.latency);
        EXPECT_EQ(command.generation, 8u);
        EXPECT_EQ(command.version, 1u);
        // A refused command carries zero cents, so a NaN from the input can't travel on into the
        // shared block.
        if (c.diagnostic != 0) {
            EXPECT_EQ(command.cents, 0.0f);
        }
    }
}

TEST(PitchCommands, GenerationMovesOnlyWithTheCommand) {
    PitchCommand inFile = makePitchCommand(48000, 2, -2, 0, 0xFFFFFFFFu, 0);
    inFile.preparedGeneration = 0xFFFFFFFFu;
    // Equal to the command in the file except for the acknowledgement, which the reuse has to
    // carry over together with the generation.
    const PitchCommand same = makePitchCommand(48000, 2, -2, 0, 0xFFFFFFFFu, 0);
    const PitchCommand kept = reusePitchCommand(same, inFile, 48000, 2, 48000, 2);
    EXPECT_EQ(kept.generation, 0xFFFFFFFFu);
    EXPECT_EQ(kept.preparedGeneration, 0xFFFFFFFFu);

    const PitchCommand other = makePitchCommand(48000, 2, -3, 0, 0xFFFFFFFFu, 0);
    const PitchCommand next = reusePitchCommand(other, inFile, 48000, 2, 48000, 2);
    // The generation after 0xFFFFFFFF wraps to 0, which is skipped, so it becomes 1. The old
    // acknowledgement is cleared because it belonged to the previous command.
    EXPECT_EQ(next.generation, 1u);
    EXPECT_EQ(next.preparedGeneration, 0u);
    // A new device format is a new command too.
    EXPECT_EQ(reusePitchCommand(same, inFile, 48000, 2, 44100, 2).generation, 1u);
    // A file written before the latency counted the block is republished in the new form.
    PitchCommand older = inFile;
    // 1920 is 256 frames short of the 2176 that 48000 Hz gives now. That difference alone makes it
    // a new command, so generation 7 becomes 8.
    older.latencyFrames = 1920;
    older.generation = older.preparedGeneration = 7;
    const PitchCommand rewritten = reusePitchCommand(same, older, 48000, 2, 48000, 2);
    EXPECT_EQ(rewritten.latencyFrames, pitchLatencyFrames(48000));
    EXPECT_EQ(rewritten.generation, 8u);
    EXPECT_EQ(rewritten.preparedGeneration, 0u);
}
