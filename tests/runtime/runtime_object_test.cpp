// The processing object's side: adopting a published block, the defaults of tiers a shorter
// file lacks, the clamps, the report and tone status blocks, the acknowledgements, the capture
// tap, and that the copy allocates nothing.
#include "tallomir/windows/prepared_audio_channel.hpp"
#include "tallomir/windows/runtime_control_object.hpp"
#include "tallomir/windows/runtime_control_readers.hpp"
#include "tallomir/windows/runtime_control_writer.hpp"
#include "tallomir/windows/runtime_pitch_command.hpp"

#include "platform/process.hpp"
#include "realtime_allocation_counter.hpp"
#include "runtime_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace tallomir::windows;

namespace {

// A file image of `size` bytes with `block` published into it.
std::vector<std::uint8_t> publishedImage(std::uint64_t size, const RuntimeControlBlock& block) {
    // The image begins as a default block, cut off where the file is shorter, with sequence 0. The
    // one publish below raises the sequence to 2, the value the adoption tests read back. Bytes
    // beyond the block stay zero, so a capture tap in the image starts switched off.
    std::vector<std::uint8_t> image(size, 0);
    const RuntimeControlBlock defaults = initRuntimeControlBlock();
    std::memcpy(image.data(), &defaults, std::min<std::uint64_t>(size, sizeof(defaults)));
    publishControlBlock(image.data(), image.size(), block, PitchAcknowledgementWrite::Copy);
    return image;
}

// Gives direct access to one 32-bit word, to plant states such as a busy writer or a foreign
// owner. The offset must be a multiple of 4 inside the image. Views made from the image look at
// the same memory, so they see the change at once.
std::uint32_t& wordIn(std::vector<std::uint8_t>& image, std::size_t offset) {
    return *reinterpret_cast<std::uint32_t*>(image.data() + offset);
}

// Sets values that differ from the defaults in the base tier and in the crossfeed, bass-effect,
// output-gain and channel-swap tiers: amount 0.3 against 0, gain 0.5 against 1, swap 1 against 0.
// Without that difference a test could not tell a copied tier from a defaulted one.
RuntimeControlBlock userBlock() {
    RuntimeControlBlock block = initRuntimeControlBlock();
    block.enabled = 1;
    block.sampleRate = 48000;
    block.bandCount = 2;
    block.crossfeed.active = 1;
    block.crossfeed.amount = 0.3f;
    block.bassEffect.settings.enabled = 1;
    block.outputGainPresent = 1;
    block.postGainLinear = 0.5f;
    block.channelSwapPresent = 1;
    block.swapChannels = 1;
    return block;
}

}  // namespace

// The sizes are the exact starts of the tiers, so each step adds one tier to what the copy may
// take from the file. What the file lacks must come from the defaults and not from the previous
// contents of the scratch block.
TEST(RuntimeAdoption, AShorterTierReadsThatTiersDefaults) {
    const RuntimeControlBlock defaults = initRuntimeControlBlock();
    for (std::uint64_t size : {13504u, 13704u, 14832u, 14896u, 14904u, 14912u, 278560u}) {
        SCOPED_TRACE(size);
        auto image = publishedImage(size, userBlock());
        const ObjectRuntimeView view = objectRuntimeView(image.data(), image.size());
        ASSERT_TRUE(view.isMapped());
        auto scratch = std::make_unique<RuntimeControlBlock>(userBlock());  // stale values that must go
        scratch->crossfeed.amount = 0.9f;
        // The published sequence is 2, and a complete block has an even sequence. Starting from
        // the odd value 1 therefore cannot match a finished block by chance.
        std::uint32_t last = 1;
        ASSERT_EQ(copyNewerRuntimePayload(view, last, *scratch), RuntimeCopyOutcome::Copied);
        EXPECT_EQ(scratch->enabled, 1u);
        EXPECT_EQ(scratch->bandCount, 2u);
        const bool crossfeed = size >= 13704, bass = size >= 14832, gain = size >= 14904, swap = size >= 14912;
        EXPECT_EQ(scratch->crossfeed.amount, crossfeed ? 0.3f : defaults.crossfeed.amount);
        // The publisher left this at its default, so 20 is expected whether or not the file has
        // the tier. A 0 here would mean that a missing tier was zeroed instead of defaulted; the
        // carrier frequency below is checked for the same reason.
        EXPECT_EQ(scratch->crossfeed.lowHz, 20.0f);
        EXPECT_EQ(scratch->bassEffect.settings.enabled, bass ? 1 : 0);
        EXPECT_EQ(scratch->bassEffect.settings.carrierHz, 21000.0);
        EXPECT_EQ(scratch->postGainLinear, gain ? 0.5f : 1.0f);
        EXPECT_EQ(scratch->outputGainPresent, gain ? 1u : 0u);
        EXPECT_EQ(scratch->swapChannels, swap ? 1u : 0u);
        // The view returns null for a block that the file is too short to hold, so callers must
        // test the pointer before using it.
        EXPECT_EQ(view.toneStatus() != nullptr, size >= 14896);
        EXPECT_EQ(view.captureTap() != nullptr, size >= 278560);
    }
}

// One image is changed step by step, so the order of the steps matters. NothingNew stands for a
// valid record with nothing to take at the moment, Refused for one that cannot be adopted as it
// is.
TEST(RuntimeAdoption, OnlyACompleteNewTreqFiftyBlockIsTaken) {
    auto image = publishedImage(kRuntimeControlBytes, userBlock());
    const ObjectRuntimeView view = objectRuntimeView(image.data(), image.size());
    auto scratch = std::make_unique<RuntimeControlBlock>();
    std::uint32_t last = 1;
    EXPECT_EQ(copyNewerRuntimePayload(view, last, *scratch), RuntimeCopyOutcome::Copied);
    EXPECT_EQ(last, 2u);
    // The copy stored sequence 2 in `last`, so a second call on the unchanged image has nothing to
    // do.
    EXPECT_EQ(copyNewerRuntimePayload(view, last, *scratch), RuntimeCopyOutcome::NothingNew);

    wordIn(image, 8) = 3;  // a writer is busy
    EXPECT_EQ(copyNewerRuntimePayload(view, last, *scratch), RuntimeCopyOutcome::NothingNew);
    // Sequence 4 is even and newer than 2, which leaves the version as the sole reason for the
    // refusal that follows.
    wordIn(image, 8) = 4;
    wordIn(image, 4) = 51;  // a newer record maps but is never adopted
    EXPECT_EQ(copyNewerRuntimePayload(view, last, *scratch), RuntimeCopyOutcome::Refused);
    // The version is put back first, so that the next refusal comes from the magic alone.
    wordIn(image, 4) = 50;
    wordIn(image, 0) = 0;
    EXPECT_EQ(copyNewerRuntimePayload(view, last, *scratch), RuntimeCopyOutcome::Refused);
    // Neither a busy nor a refused block may advance `last`; otherwise a valid block published
    // later under that sequence would be passed over as already seen.
    EXPECT_EQ(last, 2u);
    EXPECT_EQ(copyNewerRuntimePayload(ObjectRuntimeView{}, last, *scratch), RuntimeCopyOutcome::Refused);

    std::vector<std::uint8_t> truncated(13503, 0);
    std::memcpy(truncated.data(), image.data(), truncated.size());
    EXPECT_FALSE(objectRuntimeView(truncated.data(), truncated.size()).isMapped());
}

TEST(RuntimeAdoption, CopiesAreClamped) {
    // The first four members are the values as published, the `want` members what the copy has to
    // deliver. The one band count is used for the common, left and right counts, which share the
    // limit of 128.
    struct Case {
        std::uint32_t bandCount;
        std::uint32_t transitionMs;
        float preamp;
        std::uint32_t stageCount;
        std::uint32_t wantBands;
        std::uint32_t wantTransition;
        float wantPreamp;
        std::uint32_t wantStages;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The second row sits exactly on the limits and must pass unchanged, while 129 and 251 in the
    // last row are one too many. 0xFFFFFFFF has to be treated as a large unsigned number: read as
    // -1 it would slip under an upper limit. A preamp that is not finite becomes 1.0, which leaves
    // the level alone.
    const Case cases[] = {
        {200, 1000, std::numeric_limits<float>::quiet_NaN(), 9, 128, 250, 1.0f, 8},
        {128, 250, 0.25f, 8, 128, 250, 0.25f, 8},
        {0xFFFFFFFFu, 0, -inf, 0xFFFFFFFFu, 128, 0, 1.0f, 8},
        {129, 251, inf, 0, 128, 250, 1.0f, 0},
    };
    for (const Case& c : cases) {
        RuntimeControlBlock hostile = initRuntimeControlBlock();
        hostile.bandCount = c.bandCount;
        hostile.leftBandCount = c.bandCount;
        hostile.rightBandCount = c.bandCount;
        hostile.transitionMs = c.transitionMs;
        hostile.preampLinear = c.preamp;
        hostile.stageCount = c.stageCount;
        auto image = publishedImage(kRuntimeControlBytes, hostile);
        auto scratch = std::make_unique<RuntimeControlBlock>();
        std::uint32_t last = 1;
        ASSERT_EQ(copyNewerRuntimePayload(objectRuntimeView(image.data(), image.size()), last, *scratch),
                  RuntimeCopyOutcome::Copied);
        EXPECT_EQ(scratch->bandCount, c.wantBands);
        EXPECT_EQ(scratch->leftBandCount, c.wantBands);
        EXPECT_EQ(scratch->rightBandCount, c.wantBands);
        EXPECT_EQ(scratch->transitionMs, c.wantTransition);
        // NaN never compares equal, so a NaN that got through the copy would fail here as well.
        EXPECT_EQ(scratch->preampLinear, c.wantPreamp);
        EXPECT_EQ(scratch->stageCount, c.wantStages);
    }
}

// The copy takes the convolution switch but leaves the frame count, the request generation and the
// path of the destination as they were. Code that needs those three cannot get them from a block
// filled by copyNewerRuntimePayload.
TEST(RuntimeAdoption, CopyKeepsTheConvolutionResponseFieldsOfTheDestination) {
    RuntimeControlBlock published = userBlock();
    published.convolutionEnabled = 1;
    published.irFrames = 4096;
    published.irRequestGeneration = 5;
    published.irPath[0] = u'X';
    auto image = publishedImage(kRuntimeControlBytes, published);
    auto scratch = std::make_unique<RuntimeControlBlock>();
    std::uint32_t last = 1;
    ASSERT_EQ(copyNewerRuntimePayload(objectRuntimeView(image.data(), image.size()), last, *scratch),
              RuntimeCopyOutcome::Copied);
    EXPECT_EQ(scratch->convolutionEnabled, 1u);
    // The scratch block started with zeros here, and they must survive although 4096 frames,
    // generation 5 and a path were published.
    EXPECT_EQ(scratch->irFrames, 0u);
    EXPECT_EQ(scratch->irRequestGeneration, 0u);
    EXPECT_EQ(scratch->irPath[0], u'\0');
}

TEST(RuntimeAdoption, CopyingAChangedBlockAllocatesNothing) {
    auto image = publishedImage(kRuntimeFileBytes, userBlock());
    const ObjectRuntimeView view = objectRuntimeView(image.data(), image.size());
    auto scratch = std::make_unique<RuntimeControlBlock>();
    RuntimeReportWriter report;
    BlockMeters meters;
    meters.sampleRate = 48000;
    meters.channels = 2;
    // The frame count must not be zero: a block without samples writes no report, and the report
    // path would then go unmeasured.
    meters.frames = 480;
    const float samples[8] = {0.5f, -0.5f, 0.25f, 0.25f, 0, 0, 0, 0};
    // While the tap is off, writeCaptureTap writes nothing. It is switched on first so that the
    // real ring write runs inside the counted stretch.
    setCaptureTapEnabled(image.data(), image.size(), true);
    std::uint32_t last = 1;
    // Everything that needs the heap, such as the image and the scratch block, is built before
    // counting starts. The expectations wait until counting has stopped, so that allocations of
    // the test framework are not charged to the real-time calls.
    zemb::realtime_counters::counting = true;
    const auto outcome = copyNewerRuntimePayload(view, last, *scratch);
    report.write(view, meters);
    writeToneStatus(view, 1234, ToneStatusValues{});
    writeCaptureTap(view, samples, 4, 2, 48000);
    acknowledgeConvolutionApplied(view, 0);
    zemb::realtime_counters::counting = false;
    // Without this check a copy that gave up early would pass as free of allocations.
    EXPECT_EQ(outcome, RuntimeCopyOutcome::Copied);
    EXPECT_EQ(zemb::realtime_counters::allocations.load(), 0);
}

// The length is milliseconds times rate divided by 1000: 5 * 48000 / 1000 = 240. A transition that
// was asked for lasts at least one frame, while a zero time or a zero rate gives none. In the last
// case the result is far beyond 32 bits, so it must stop at the largest value instead of wrapping
// round.
TEST(RuntimeAdoption, CrossfadeLength) {
    EXPECT_EQ(crossfadeFrames(5, 48000), 240u);
    EXPECT_EQ(crossfadeFrames(250, 48000), 12000u);
    EXPECT_EQ(crossfadeFrames(1, 999), 1u);  // rounds to 0 frames: one frame instead
    EXPECT_EQ(crossfadeFrames(0, 48000), 0u);
    EXPECT_EQ(crossfadeFrames(5, 0), 0u);
    EXPECT_EQ(crossfadeFrames(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST(RuntimeReportBlockWriting, LevelsHoldsAndAveragesReadBack) {
    auto image = publishedImage(kRuntimeControlBytes, userBlock());
    const ObjectRuntimeView view = objectRuntimeView(image.data(), image.size());
    RuntimeReportWriter writer;
    BlockMeters meters;
    meters.sampleRate = 48000;
    meters.channels = 2;
    meters.frames = 480;
    meters.inputPeak = 1.0f;
    // 480 frames of 2 channels are 960 samples, so the mean square is 0.25 and the RMS 0.5, which
    // is 20 * log10(0.5) = -6.0206 dB. Dividing by the frames alone would give a wrong level for
    // stereo.
    meters.inputSumOfSquares = 960 * 0.25;  // RMS 0.5
    meters.outputPeak = 100.0f;             // +40 dB clamps to +24
    meters.outputChannelPeaks[0] = 0.5f;
    meters.outputChannelPeaks[1] = 0.0f;
    meters.outputSumOfSquares = 0.0;
    // The average is the sum of the gain changes divided by the sample count, -30 / 10 = -3 dB.
    meters.compressor.sampleCount = 10;
    meters.compressor.gainChangeSum = -30.0;
    meters.compressor.inputPeak = 1.0f;
    writer.write(view, meters);

    RuntimeReport report = readRuntimeReport(image.data(), image.size());
    ASSERT_TRUE(report.valid);
    EXPECT_EQ(report.reportCounter, 1u);
    EXPECT_EQ(report.reportChannels, 2u);
    EXPECT_EQ(report.reportFrames, 480u);
    EXPECT_FLOAT_EQ(report.values[0], 0.0f);
    EXPECT_NEAR(report.values[1], -6.0206f, 1e-3);
    EXPECT_FLOAT_EQ(report.values[2], 24.0f);
    EXPECT_FLOAT_EQ(report.values[3], -120.0f);  // output RMS of silence
    EXPECT_FLOAT_EQ(report.values[4], -120.0f);  // equalizer stage without samples
    EXPECT_FLOAT_EQ(report.values[8], 0.0f);     // compressor input peak (report value 16)
    EXPECT_FLOAT_EQ(report.values[12], -3.0f);   // compressor average (report value 20)
    // A gain change without samples averages to 0 dB, meaning no change. The floor of -120 dB used
    // for silent levels would read as an enormous reduction.
    EXPECT_FLOAT_EQ(report.values[17], 0.0f);    // gate average without samples

    RuntimeLevels levels = readRuntimeLevels(image.data(), image.size());
    ASSERT_TRUE(levels.valid);
    // These levels come from the peaks of the two output channels and not from the RMS: 0.5 on the
    // first gives -6.0206 dB, and 0 on the second gives the floor.
    EXPECT_NEAR(levels.levelA, -6.0206f, 1e-3);
    EXPECT_FLOAT_EQ(levels.levelB, -120.0f);

    // The hold falls 12 dB per second: one second later, with silence, it reads 12 dB lower.
    meters.frames = 48000;
    // Time is measured in audio frames, so 48000 frames at 48000 Hz count as a second without any
    // waiting. The expected hold is -6.0206 - 12 = -18.0206 dB. The hold carries over from the
    // previous write, so both blocks have to go through the same writer.
    meters.outputChannelPeaks[0] = 0.0f;
    writer.write(view, meters);
    levels = readRuntimeLevels(image.data(), image.size());
    EXPECT_NEAR(levels.levelA, -18.0206f, 1e-3);
    EXPECT_EQ(levels.reportCounter, 2u);

    BlockMeters empty;
    writer.write(view, empty);  // a block without samples writes no report
    EXPECT_EQ(readRuntimeLevels(image.data(), image.size()).reportCounter, 2u);

    wordIn(image, 13280) = 7;  // the object is writing: no copy
    EXPECT_FALSE(readRuntimeReport(image.data(), image.size()).valid);
    EXPECT_FALSE(readRuntimeLevels(image.data(), image.size()).valid);
}

// The word at 14840 holds the process id of the current writer, and 0 means that nobody owns the
// block. The steps go through a free block, one held by a running process and one left behind by a
// process that has ended.
TEST(ToneStatusWriting, OneWriterAtATimeAndStaleOwnersAreCleared) {
    auto image = publishedImage(kRuntimeTelemetryBytes, userBlock());
    const ObjectRuntimeView view = objectRuntimeView(image.data(), image.size());
    ToneStatusValues values;
    values.runId = 3;
    values.processedFrames = 480;
    values.sampleRate = 48000;
    values.value3 = 0.5f;
    EXPECT_TRUE(writeToneStatus(view, 1234, values));
    // Process id 0 is refused because it is the mark of a free block and could not show ownership.
    EXPECT_FALSE(writeToneStatus(view, 0, values));
    ToneTelemetrySnapshot snapshot = readToneTelemetrySnapshot(image.data(), image.size());
    ASSERT_TRUE(snapshot.valid);
    EXPECT_EQ(snapshot.toneStatus.version, 1u);
    EXPECT_EQ(snapshot.toneStatus.runId, 3u);
    EXPECT_EQ(snapshot.toneStatus.value3, 0.5f);
    // The writer gives the block back when it is done. If its id stayed in the word, other
    // processes would be kept out for as long as it runs.
    EXPECT_EQ(snapshot.toneStatus.writerProcessId, 0u);
    EXPECT_EQ(snapshot.toneStatus.sequence % 2, 0u);

    // Another process holds the block: this writer skips it.
    const std::uint32_t self = platform::currentProcessId();
    // The test enters its own process id as the foreign owner, since that process is certain to be
    // running during the checks.
    wordIn(image, 14840) = self;
    values.runId = 4;
    EXPECT_FALSE(writeToneStatus(view, 1234, values));
    clearStaleToneStatusOwner(view, 1234);  // the owner runs: kept
    EXPECT_EQ(wordIn(image, 14840), self);

    // An owner that has ended is cleared.
    auto child = platform::spawnProcess({.program = "/bin/true"});
    ASSERT_TRUE(child);
    const std::uint32_t ended = child->pid();
    // On Unix a child that has ended keeps its process id until it is waited for, so the owner
    // could still look alive if the word were checked before this.
    ASSERT_TRUE(child->waitForExit());
    wordIn(image, 14840) = ended;
    clearStaleToneStatusOwner(view, 1234);
    EXPECT_EQ(wordIn(image, 14840), 0u);
    // With the owner cleared, the writer that was turned away above gets through again.
    EXPECT_TRUE(writeToneStatus(view, 1234, values));

    // The bass-effect tier ends before the tone status starts, so in this file the writer and the
    // reader both have to refuse.
    auto shorter = publishedImage(kRuntimeBassEffectBytes, userBlock());
    EXPECT_FALSE(writeToneStatus(objectRuntimeView(shorter.data(), shorter.size()), 1234, values));
    EXPECT_FALSE(readToneTelemetrySnapshot(shorter.data(), shorter.size()).valid);
}

// An acknowledgement counts only if it names the generation that the file is asking for now. A
// late answer to an earlier request must not mark the new one as done.
TEST(RuntimeAcknowledgements, OnlyForTheCurrentRequest) {
    RuntimeControlBlock block = userBlock();
    block.irRequestGeneration = 7;
    auto image = publishedImage(kRuntimeControlBytes, block);
    const ObjectRuntimeView view = objectRuntimeView(image.data(), image.size());
    EXPECT_FALSE(acknowledgeConvolutionAccepted(view, 6));  // already replaced
    EXPECT_FALSE(acknowledgeConvolutionAccepted(view, 0));
    EXPECT_TRUE(acknowledgeConvolutionAccepted(view, 7));
    // The same request may first be accepted and then fail. The reader reports the failure code
    // and state 3, even though the accepted word still names generation 7.
    EXPECT_TRUE(acknowledgeConvolutionFailure(view, 7, 12));
    ConvolutionAcknowledgements words = readConvolutionAcknowledgements(image.data(), image.size());
    EXPECT_EQ(words.acceptedGeneration, 7u);
    EXPECT_EQ(words.failureCode, 12u);
    EXPECT_EQ(words.state, 3);
    // The failure is cleared before the response is reported as applied. Both the failed
    // generation and its code go back to 0, and the state becomes 2.
    EXPECT_TRUE(clearConvolutionFailure(view, 7));
    EXPECT_TRUE(acknowledgeConvolutionApplied(view, 7));
    words = readConvolutionAcknowledgements(image.data(), image.size());
    EXPECT_EQ(words.failedGeneration, 0u);
    EXPECT_EQ(words.failureCode, 0u);
    EXPECT_EQ(words.state, 2);
    // Loaded and failed both naming the request count as loaded.
    wordIn(image, 1324) = 7;
    EXPECT_EQ(readConvolutionAcknowledgements(image.data(), image.size()).state, 2);
    // The failed word still names 7 at this point, yet the state has to be 0: the word at 1312
    // decides before the failure is considered.
    wordIn(image, 1312) = 0;
    EXPECT_EQ(readConvolutionAcknowledgements(image.data(), image.size()).state, 0);
}

// A preparation is acknowledged only when generation, sample rate and channel count all match the
// published block. Each of the three refusals changes just one of them, so a check that is missing
// shows up on its own.
TEST(RuntimeAcknowledgements, PitchIsAcknowledgedForTheCommandTheShifterRuns) {
    RuntimeControlBlock block = userBlock();
    block.pitch = makePitchCommand(48000, 2, -1, 0, 3, 0);
    block.formatSampleRate = 48000;
    block.formatChannels = 2;
    auto image = publishedImage(kRuntimeControlBytes, block);
    const ObjectRuntimeView view = objectRuntimeView(image.data(), image.size());
    // This command differs from the published one in its generation alone, 2 instead of 3, like a
    // shifter still running an older command.
    PitchCommand other = block.pitch;
    other.generation = 2;
    EXPECT_FALSE(acknowledgePitchPrepared(view, block, other, 48000, 2));
    EXPECT_FALSE(acknowledgePitchPrepared(view, block, block.pitch, 44100, 2));
    EXPECT_FALSE(acknowledgePitchPrepared(view, block, block.pitch, 48000, 1));
    EXPECT_TRUE(acknowledgePitchPrepared(view, block, block.pitch, 48000, 2));
    EXPECT_EQ(readPitchSnapshot(image.data(), image.size()).command.preparedGeneration, 3u);
    // The acknowledgement leaves the identity of the request alone.
    RuntimeControlBlock acknowledged = block;
    // The acknowledgement is written into the pitch command itself. If the identity included it,
    // answering a command would make it look like a new one.
    acknowledged.pitch.preparedGeneration = 3;
    EXPECT_EQ(pitchIdentity(acknowledged), pitchIdentity(block));
    // A different shift, in contrast, must change the identity, or a new pitch setting would go
    // unnoticed.
    acknowledged.pitch.cents = -101.0f;
    EXPECT_NE(pitchIdentity(acknowledged), pitchIdentity(block));
}

TEST(RuntimeAcknowledgements, PitchValidity) {
    struct Case {
        float cents;
        std::uint32_t rate;
        std::uint32_t latency;
        std::uint32_t channels;
        bool valid;
    };
    // A shift down to -600 cents is valid, and -601 is not; neither is 0 once the shift is
    // enabled. Up to 8 channels are accepted. The latency must match the rate exactly: 40 ms are
    // 1920 frames at 48000 Hz, and 256 more make 2176; at 44100 Hz it is 1764 + 256 = 2020. A rate
    // of 96000 is refused in both latency forms.
    const Case cases[] = {
        {-600.0f, 48000, 2176, 2, true},  {-601.0f, 48000, 2176, 2, false}, {0.0f, 48000, 2176, 2, false},
        {-100.0f, 96000, 4352, 2, false}, {-100.0f, 48000, 2175, 2, false}, {-100.0f, 44100, 2020, 8, true},
        {-100.0f, 44100, 2020, 9, false},
        // The bare lookahead that runtime files written before the block was counted still hold:
        // the object keeps running them until the main program publishes the new form.
        {-100.0f, 48000, 1920, 2, true},  {-100.0f, 44100, 1764, 2, true}, {-100.0f, 48000, 1764, 2, false},
        {-100.0f, 96000, 3840, 2, false},
    };
    for (const Case& c : cases) {
        RuntimeControlBlock block = initRuntimeControlBlock();
        block.pitch.enabled = 1;
        block.pitch.cents = c.cents;
        block.pitch.latencyFrames = c.latency;
        EXPECT_EQ(isPitchCommandValid(block, c.rate, c.channels), c.valid) << c.cents << " " << c.rate;
    }
    // With the shift off, rate and channels are not judged: 96000 Hz and 0 channels pass here,
    // though 96000 Hz is refused above.
    EXPECT_TRUE(isPitchCommandValid(initRuntimeControlBlock(), 96000, 0));  // no shift asked
}

// The tap stores one mono value per frame in a ring that can hand out at most 65536 of them. The
// object moves reserveEnd and commitEnd, and the reader uses the two to tell whether the range it
// copied may have been overwritten.
TEST(CaptureTap, RingRoundTripAndOverrun) {
    auto image = publishedImage(kRuntimeFileBytes, userBlock());
    const ObjectRuntimeView view = objectRuntimeView(image.data(), image.size());
    const float stereo[6] = {1.0f, 0.0f, 0.5f, 0.5f, -1.0f, -0.5f};
    writeCaptureTap(view, stereo, 3, 2, 48000);  // off: nothing
    // One element more than the ring can deliver, so that the request for 65537 frames below has a
    // buffer of matching size.
    std::vector<float> out(65537, 9.0f);
    EXPECT_FALSE(readCaptureTap(image.data(), image.size(), out.data(), 1).complete);

    ASSERT_TRUE(setCaptureTapEnabled(image.data(), image.size(), true));
    writeCaptureTap(view, stereo, 3, 2, 48000);
    CaptureTapSnapshot snapshot = readCaptureTap(image.data(), image.size(), out.data(), 3);
    ASSERT_TRUE(snapshot.complete);
    EXPECT_EQ(snapshot.sampleRate, 48000u);
    // Positions count frames, not samples: six interleaved stereo values move the end to 3.
    EXPECT_EQ(snapshot.endPosition, 3u);
    // Each value is the mean of its two channels: (1 + 0) / 2 = 0.5, (0.5 + 0.5) / 2 = 0.5 and (-1
    // - 0.5) / 2 = -0.75.
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], 0.5f);
    EXPECT_EQ(out[2], -0.75f);

    // `available` says that the file has a tap, `complete` that the requested frames were copied
    // whole. Asking for no frames finds the tap but never counts as complete.
    EXPECT_TRUE(readCaptureTap(image.data(), image.size(), out.data(), 0).available);
    EXPECT_FALSE(readCaptureTap(image.data(), image.size(), out.data(), 0).complete);
    EXPECT_FALSE(readCaptureTap(image.data(), image.size(), out.data(), 65537).complete);
    EXPECT_FALSE(readCaptureTap(image.data(), image.size(), out.data(), 4).complete);  // more than written

    // The object has reserved beyond what the ring can keep of the copied range: not complete.
    auto* tap = view.captureTap();
    // Reading 65536 frames up to 70000 starts at position 4464. Ten more reserved frames reuse the
    // slots of positions 4464 to 4473, the oldest ten of that range, so the copy cannot be
    // trusted.
    tap->commitEnd = 70000;
    tap->reserveEnd = 70000 + 10;
    snapshot = readCaptureTap(image.data(), image.size(), out.data(), 65536);
    EXPECT_FALSE(snapshot.complete);
    EXPECT_EQ(snapshot.endPosition, 0u);
    // With nothing reserved beyond the committed end, the full ring can be read again.
    tap->reserveEnd = 70000;
    EXPECT_TRUE(readCaptureTap(image.data(), image.size(), out.data(), 65536).complete);

    // A file that ends with the control block has no ring, so the tap can be neither switched on
    // nor read.
    auto shorter = publishedImage(kRuntimeControlBytes, userBlock());
    EXPECT_FALSE(setCaptureTapEnabled(shorter.data(), shorter.size(), true));
    EXPECT_FALSE(readCaptureTap(shorter.data(), shorter.size(), out.data(), 1).available);
}

// The object's real-time thread reads the prepared-audio gains and switch the same way.
TEST(PreparedAudioChannelOperations, RealTimeReadsAllocateNothing) {
    std::vector<std::uint8_t> bytes(kPreparedAudioChannelBytes, 0);
    PreparedAudioChannel channel(bytes.data());
    // The channel works on the byte buffer given to it, and its records are set up here before the
    // first write.
    channel.init();
    auto gains = std::make_unique<PreparedAudioGainsRecord>();
    gains->graphId[0] = 1;
    ASSERT_TRUE(channel.writeGains(*gains));
    ASSERT_TRUE(channel.writeChannelState(1));
    // The destination records exist before counting starts, because the reads fill memory of the
    // caller.
    auto copy = std::make_unique<PreparedAudioGainsRecord>();
    PreparedAudioChannelState state;
    zemb::realtime_counters::counting = true;
    const auto gainsRead = channel.readGains(0, *copy);
    const auto stateRead = channel.readChannelState(0, state);
    zemb::realtime_counters::counting = false;
    // Both reads must really have delivered a record; a read that returned early would also show
    // no allocations.
    EXPECT_EQ(gainsRead, PreparedAudioControlReadResult::Read);
    EXPECT_EQ(stateRead, PreparedAudioControlReadResult::Read);
    EXPECT_EQ(zemb::realtime_counters::allocations.load(), 0);
}

