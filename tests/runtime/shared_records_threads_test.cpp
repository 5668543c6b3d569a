// The shared records with their writer and reader on two threads of one process, so that the
// ThreadSanitizer build checks every access of both sides: a reader never takes a torn copy of a
// control block, a report, a gains record or the capture tap.
#include "tallomir/windows/prepared_audio_channel.hpp"
#include "tallomir/windows/runtime_control_object.hpp"
#include "tallomir/windows/runtime_control_readers.hpp"
#include "tallomir/windows/runtime_control_writer.hpp"

#include "block_stamp.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace tallomir::windows;

namespace {

// Runs `write(round)` for rounds 1..rounds on a second thread while `read()` runs on this one
// until the writer is done, and once more after.
template <typename Write, typename Read>
void race(std::uint32_t rounds, Write&& write, Read&& read) {
    // The flag only ends the polling loop. Whatever the read callback counts stays on the calling
    // thread, so the tests can use plain integers for it.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::uint32_t round = 1; round <= rounds; ++round) write(round);
        done.store(true);
    });
    while (!done.load()) read();
    // The loop may end before the last round was read. Joining first orders all of the writer's
    // work before the final read, which is what lets the tests expect the newest round exactly.
    writer.join();
    read();
}

// Plain heap memory stands where the mapped file would be, and both threads work on the same
// bytes. The defaults go in before any thread starts.
std::vector<std::uint8_t> runtimeImage() {
    std::vector<std::uint8_t> image(kRuntimeFileBytes, 0);
    const RuntimeControlBlock defaults = initRuntimeControlBlock();
    std::memcpy(image.data(), &defaults, sizeof(defaults));
    return image;
}

}  // namespace

TEST(SharedRecordsOnTwoThreads, TheObjectNeverAdoptsATornControlBlock) {
    auto image = runtimeImage();
    const ObjectRuntimeView view = objectRuntimeView(image.data(), image.size());
    auto block = std::make_unique<RuntimeControlBlock>();
    auto scratch = std::make_unique<RuntimeControlBlock>();
    // Publications leave an even sequence, so this odd start can't be equal to one and the first
    // whole copy counts as new.
    std::uint32_t last = 1;
    std::uint32_t adopted = 0;
    std::uint32_t torn = 0;
    std::uint32_t newestRound = 0;
    zemb::test::stampBlock(*block, 0);  // every copy a reader can take carries a stamp
    publishControlBlock(image.data(), image.size(), *block, PitchAcknowledgementWrite::Copy);
    constexpr std::uint32_t kRounds = 3000;
    race(
        kRounds,
        [&](std::uint32_t round) {
            zemb::test::stampBlock(*block, round);
            publishControlBlock(image.data(), image.size(), *block, PitchAcknowledgementWrite::Copy);
        },
        [&] {
            // Any other outcome is no error here: the reader found nothing new or met a write in
            // progress, and simply tries again on the next call.
            if (copyNewerRuntimePayload(view, last, *scratch) != RuntimeCopyOutcome::Copied) return;
            ++adopted;
            // The stamp comes back empty when the copied block does not carry one consistent
            // round, which is how a mix of two publications shows itself.
            const auto round = zemb::test::stampOf(*scratch);
            if (!round) ++torn;
            else newestRound = *round;
        });
    EXPECT_EQ(torn, 0u);
    // One adoption is all that can be promised, since the writer may finish before this thread's
    // first read. The final read supplies it.
    EXPECT_GE(adopted, 1u);
    EXPECT_EQ(newestRound, kRounds);
}

TEST(SharedRecordsOnTwoThreads, ReportsAndTapCopiesAreWhole) {
    auto image = runtimeImage();
    const ObjectRuntimeView view = objectRuntimeView(image.data(), image.size());
    ASSERT_TRUE(setCaptureTapEnabled(image.data(), image.size(), true));
    RuntimeReportWriter writer;
    constexpr std::uint32_t kFrames = 64;
    std::vector<float> samples(kFrames);
    // The tap copy spans four blocks of 64 frames, 256 samples, so a copy has to be consistent
    // across several writes and not only within one.
    std::vector<float> tap(kFrames * 4);
    std::uint32_t inconsistent = 0;
    std::uint32_t reports = 0;
    std::uint32_t taps = 0;
    race(
        3000,
        [&](std::uint32_t round) {
            BlockMeters meters;
            meters.sampleRate = 48000;
            meters.channels = 1;
            // The counter rises by one for each report, so round 7 writes counter 7 and 7 frames.
            // A copy that mixes two rounds has two different numbers.
            meters.frames = round;  // the report's counter and frames move together
            meters.inputPeak = 0.5f;
            writer.write(view, meters);
            // Each sample holds its own position in the tap's stream.
            for (std::uint32_t i = 0; i < kFrames; ++i) samples[i] = static_cast<float>((round - 1) * kFrames + i);
            writeCaptureTap(view, samples.data(), kFrames, 1, 48000);
        },
        [&] {
            const RuntimeReport report = readRuntimeReport(image.data(), image.size());
            if (report.valid) {
                ++reports;
                if (report.reportFrames != report.reportCounter) ++inconsistent;
            }
            const CaptureTapSnapshot snapshot = readCaptureTap(image.data(), image.size(), tap.data(), tap.size());
            if (snapshot.complete) {
                ++taps;
                // The snapshot names the position after its last sample. With an end of 320 the
                // copy starts at 64, which is the first sample of round 2.
                const std::uint64_t start = snapshot.endPosition - tap.size();
                for (std::size_t i = 0; i < tap.size(); ++i)
                    if (tap[i] != static_cast<float>(start + i)) {
                        ++inconsistent;
                        // One bad sample is enough: each torn copy counts once.
                        break;
                    }
            }
        });
    EXPECT_EQ(inconsistent, 0u);
    EXPECT_GE(reports, 1u);
    EXPECT_GE(taps, 1u);
}

TEST(SharedRecordsOnTwoThreads, TheRealTimeThreadReadsOnlyWholeGainsRecords) {
    std::vector<std::uint8_t> bytes(kPreparedAudioChannelBytes, 0);
    PreparedAudioChannel channel(bytes.data());
    // The channel is set up before the threads start, so neither side can meet the zeroed bytes as
    // a section.
    channel.init();
    auto gains = std::make_unique<PreparedAudioGainsRecord>();
    auto copy = std::make_unique<PreparedAudioGainsRecord>();
    std::uint64_t last = 0;
    std::uint32_t torn = 0;
    std::uint32_t read = 0;
    constexpr std::uint32_t kRounds = 400;  // each write is 82 KB
    race(
        kRounds,
        [&](std::uint32_t round) {
            gains->graphId[0] = 1;
            gains->count = 256;
            for (std::uint32_t i = 0; i < gains->count; ++i) {
                gains->entries[i].sourceKey[0] = 1;
                // The gain equals the round, and the round equals the generation the channel gives
                // the record, because generations count successful writes from 1. All 256 entries
                // must therefore match the generation in the copy.
                gains->entries[i].gain = static_cast<float>(round);
            }
            // A refused write has to be repeated. Skipping it would leave the generation one
            // behind the round, and whole records would then be counted as torn.
            while (!channel.writeGains(*gains)) {
            }
        },
        [&] {
            if (channel.readGains(last, *copy) != PreparedAudioControlReadResult::Read) return;
            ++read;
            // Passing the generation just read makes the next call deliver only a later one, so no
            // record is counted twice.
            last = copy->generation;
            for (std::uint32_t i = 0; i < copy->count; ++i)
                if (copy->entries[i].gain != static_cast<float>(copy->generation)) {
                    ++torn;
                    break;
                }
        });
    EXPECT_EQ(torn, 0u);
    EXPECT_GE(read, 1u);
    // After the join the newest record is generation 400, taken either by the final read or by one
    // just before it.
    EXPECT_EQ(last, kRounds);
}
