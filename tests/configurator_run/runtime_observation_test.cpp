// Runtime observation: a consistent copy of the object's counters or the defaults, and the
// verdict rules.
#include "tallomir/windows/endpoint_autoconfig/runtime_observation.hpp"

#include "tallomir/windows/machine_data_folder.hpp"

#include "configurator_root.hpp"

#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

using namespace tallomir::windows;

namespace {

// Used by both the writing helper and the reading calls, which meet at the same file only through
// this id.
const std::string kEndpoint = "{0.0.0.00000000}.{6c1e3f2a-0b5d-4e7a-9a10-5a0d00000001}";

// Writes runtime files by hand at fixed offsets, so these tests pin the layout that the reader
// expects. A change of the layout has to be made here as well.
class RuntimeObservationTest : public zemb::test::ConfiguratorRootTest {
protected:
    // Copies the raw bytes in the machine's own order, whatever the alignment of the offset. There
    // is no bounds check: offset plus the size of T must fit in bytes.
    template <typename T>
    void put(std::string& bytes, std::size_t offset, T value) {
        std::memcpy(bytes.data() + offset, &value, sizeof value);
    }
    // A runtime file with the given words; everything else zero.
    void writeRuntime(std::uint32_t version, std::uint32_t reportSequence, std::size_t size = 13504) {
        std::string bytes(size, '\0');
        // Words are placed only in a buffer of full size, so that the fixed offsets below fit; the
        // last one ends at 13336.
        if (size >= 13504) {
            put<std::uint32_t>(bytes, 0, 0x51455254);
            put<std::uint32_t>(bytes, 4, version);
            put<std::uint32_t>(bytes, 8, 6);
            // An even number marks a finished report. The tests pass 10 for a readable file and 11
            // for one that is still being written.
            put<std::uint32_t>(bytes, 13280, reportSequence);
            put<std::uint32_t>(bytes, 13284, 1234);
            put<std::uint32_t>(bytes, 13288, 48000);
            put<std::uint32_t>(bytes, 13292, 2);
            put<float>(bytes, 13300, -6.0f);
            put<float>(bytes, 13308, -3.5f);
            put<float>(bytes, 13324, -20.0f);
            put<float>(bytes, 13332, -30.0f);
        }
        const auto file = runtimeControlFilePath(kEndpoint);
        std::filesystem::create_directories(file.parent_path());
        ASSERT_TRUE(platform::replaceFileAtomically(file, bytes));
    }
};

// The values differ from one another, so a field read from a wrong offset shows up. The levels are
// exact in binary, which allows comparing floats with EXPECT_EQ.
TEST_F(RuntimeObservationTest, ConsistentCopyOfTheCounters) {
    writeRuntime(50, 10);
    const RuntimeSnapshot snapshot = readRuntimeSnapshot(kEndpoint);
    ASSERT_TRUE(snapshot.readable);
    EXPECT_EQ(snapshot.runtimeSequence, 6u);
    EXPECT_EQ(snapshot.processCalls, 1234u);
    EXPECT_EQ(snapshot.reportValue13288, 48000u);
    EXPECT_EQ(snapshot.reportValue13292, 2u);
    EXPECT_EQ(snapshot.eqInputPeakDb, -6.0f);
    EXPECT_EQ(snapshot.eqOutputPeakDb, -3.5f);
    EXPECT_EQ(snapshot.reportLevel13324, -20.0f);
    EXPECT_EQ(snapshot.reportLevel13332, -30.0f);
}

// The steps build on each other, each write replacing the file before it. An unreadable file must
// give zero counts and levels of -120, not a half-filled snapshot.
TEST_F(RuntimeObservationTest, UnreadableFilesGiveTheDefaults) {
    const auto expectDefaults = [&](const char* why) {
        const RuntimeSnapshot snapshot = readRuntimeSnapshot(kEndpoint);
        EXPECT_FALSE(snapshot.readable) << why;
        EXPECT_EQ(snapshot.processCalls, 0u) << why;
        EXPECT_EQ(snapshot.eqInputPeakDb, -120.0f) << why;
        EXPECT_EQ(snapshot.reportLevel13332, -120.0f) << why;
    };
    expectDefaults("missing");
    writeRuntime(49, 10);
    expectDefaults("version 49");
    // Nobody changes the file during the read, so the number stays odd however often the reader
    // tries again.
    writeRuntime(50, 11);
    expectDefaults("report sequence odd on every try");
    writeRuntime(50, 10, 13503);
    expectDefaults("one byte short");
}

TEST_F(RuntimeObservationTest, ObservationWithoutPlayback) {
    // Without a file there are no two snapshots to compare, which is reported as a changed runtime
    // and not as missing playback.
    PlaybackObservation missing = observeEndpointPlayback(kEndpoint, 0);
    EXPECT_FALSE(missing.bothReadable);
    EXPECT_EQ(missing.verdict, ObservationVerdict::RuntimeChanged);

    writeRuntime(50, 10);
    const PlaybackObservation quiet = observeEndpointPlayback(kEndpoint, 0);
    EXPECT_TRUE(quiet.bothReadable);
    EXPECT_EQ(quiet.sessionProcessCount, 0u);
    EXPECT_EQ(quiet.processCallsBefore, 1234u);
    EXPECT_EQ(observationVerdictName(quiet.verdict), "no-playback-observed");
}

TEST(ObservationVerdicts, Rules) {
    // In the rows the evidence reads as session count, runtime sequence before and after, then
    // process calls before and after.
    struct Row {
        ObservationEvidence evidence;
        ObservationVerdict verdict;
    };
    using V = ObservationVerdict;
    // The rules apply in order. A sequence going from 6 to 8 decides even with three sessions, and
    // zero sessions decide even though the calls went from 10 to 20. After that only a rising
    // counter counts: 10 to 11 is enough, while 10 to 5 is treated like no movement.
    for (const Row& row : std::vector<Row>{
             {{3, 6, 8, 10, 20}, V::RuntimeChanged},
             {{0, 6, 6, 10, 20}, V::NoPlaybackObserved},  // the counter moved, but nobody played
             {{2, 6, 6, 10, 10}, V::ObservedBypassOrDifferentRoute},
             {{2, 6, 6, 10, 5}, V::ObservedBypassOrDifferentRoute},
             {{1, 6, 6, 10, 11}, V::ObservedThroughTallomir},
         }) {
        EXPECT_EQ(observationVerdict(row.evidence), row.verdict);
    }
    // A number outside the enumerators must still give a printable name.
    EXPECT_EQ(observationVerdictName(static_cast<ObservationVerdict>(9)), "unknown");
    EXPECT_EQ(observationVerdictName(V::ObservedThroughTallomir), "observed-through-tallomir");
    EXPECT_EQ(observationVerdictName(V::ObservedBypassOrDifferentRoute), "observed-bypass-or-different-route");
}

}  // namespace
