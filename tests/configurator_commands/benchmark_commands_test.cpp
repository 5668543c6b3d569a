// The benchmark commands on a few iterations: their documents, and the refusals of bad counts,
// missing files, runtime files one byte short or of another version, and unknown modes.
#include "configurator/benchmark_commands.hpp"
#include "configurator/runtime_file_prefix.hpp"
#include "tallomir/windows/runtime_control_block.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace tallomir::windows;

namespace {

nlohmann::json documentOf(const std::ostringstream& output) { return nlohmann::json::parse(output.str()); }

TEST(BenchmarkCommands, SnapshotsAndDspPrintTheirFigures) {
    std::ostringstream snapshots, dsp;
    ASSERT_EQ(runSnapshotBenchmark(200, snapshots), 0);
    const auto s = documentOf(snapshots);
    EXPECT_EQ(s["iterations"], 200);
    EXPECT_EQ(s["snapshotBytes"], 14912);
    EXPECT_LE(s["meanMicroseconds"].get<double>(), s["maxMicroseconds"].get<double>());
    EXPECT_LE(s["p95Microseconds"].get<double>(), s["maxMicroseconds"].get<double>());
    EXPECT_TRUE(snapshots.str().starts_with("{\n  \"approxPublicationsPerSecond\": "));

    ASSERT_EQ(runDspBenchmark(20, dsp), 0);
    const auto d = documentOf(dsp);
    EXPECT_EQ(d["steadyFramesPerIteration"], 480);
    EXPECT_GT(d["steady"]["timesRealtime"].get<double>(), 0.0);
    EXPECT_GT(d["transition"]["nanosecondsPerSample"].get<double>(), 0.0);
    // Identity sections at unit gain leave 0.125; the last of an even count of transition blocks
    // runs at unit gain again.
    EXPECT_NEAR(d["checksum"].get<double>(), 0.25, 0.01);

    // One iteration: the transition block is applied in full, so it already runs at 0.95.
    std::ostringstream once;
    ASSERT_EQ(runDspBenchmark(1, once), 0);
    EXPECT_FLOAT_EQ(documentOf(once)["checksum"].get<float>(), 0.125f * 0.95f + 0.125f);

    std::ostringstream none;
    EXPECT_EQ(runSnapshotBenchmark(0, none), 43);
    EXPECT_EQ(runDspBenchmark(-1, none), 48);
    EXPECT_EQ(none.str(), "");
}

TEST(BenchmarkCommands, RuntimeFilesAreReadStrictly) {
    zemb::test::TemporaryFolder folder("benchmark");
    RuntimeControlBlock block = initRuntimeControlBlock();
    block.enabled = 1;
    block.sampleRate = 44100;
    block.bandCount = 3;
    auto write = [&](const char* name, std::size_t bytes, std::uint32_t version) {
        auto copy = block;
        copy.version = version;
        std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(&copy), bytes);
        return folder / name;
    };
    std::ostringstream output;
    ASSERT_EQ(runRuntimeBenchmark(write("base.bin", kRuntimeBaseBytes, 50), 10, "full", output), 0);
    const auto document = documentOf(output);
    EXPECT_EQ(document["sampleRate"], 44100);
    EXPECT_EQ(document["bands"], 3);
    EXPECT_EQ(document["framesPerIteration"], 256);

    // The output gain lies past a 14903-byte file's last whole tier, yet the file holds it (its
    // last byte, 0x3F, is the same in 0.5 and in the default 1.0): it is taken as written.
    block.outputGainPresent = 1;
    block.postGainLinear = 0.5f;
    std::ostringstream halved;
    ASSERT_EQ(runRuntimeBenchmark(write("gain.bin", kRuntimeOutputGainBytes - 1, 50), 1, "full", halved), 0);
    EXPECT_FLOAT_EQ(documentOf(halved)["checksum"].get<float>(), 0.125f);

    // The apply is the full one: an inline impulse response is assembled and heard.
    block.outputGainPresent = 0;
    block.convolutionEnabled = 1;
    block.irFrames = 1;
    block.irChannels = 1;
    block.partitioned = 0;
    block.inlineIrSamples[0] = 0.5f;
    std::ostringstream convolved;
    ASSERT_EQ(runRuntimeBenchmark(write("convolved.bin", kRuntimeControlBytes, 50), 4, "full", convolved), 0);
    EXPECT_FLOAT_EQ(documentOf(convolved)["checksum"].get<float>(), 0.125f);
    EXPECT_EQ(documentOf(convolved)["convolutionEnabled"], 1);

    std::ostringstream none;
    EXPECT_EQ(runRuntimeBenchmark(folder / "missing.bin", 10, "full", none), 50);
    EXPECT_EQ(runRuntimeBenchmark(write("short.bin", kRuntimeBaseBytes - 1, 50), 10, "full", none), 51);
    EXPECT_EQ(runRuntimeBenchmark(write("v51.bin", kRuntimeControlBytes, 51), 10, "full", none), 51);
    EXPECT_EQ(runRuntimeBenchmark(write("full.bin", kRuntimeControlBytes, 50), 10, "Full", none), 52);
    EXPECT_EQ(runRuntimeBenchmark(folder / "full.bin", 0, "full", none), 49);
    EXPECT_EQ(none.str(), "");
}

// A file shorter than the whole block: the crossfeed block is reset whatever the file holds
// there, every other byte it holds is taken, and what lies past its end keeps the defaults.
TEST(BenchmarkCommands, ShortRuntimeFilesGetOnlyTheirCrossfeedReset) {
    RuntimeControlBlock written = initRuntimeControlBlock();
    std::memset(reinterpret_cast<std::uint8_t*>(&written) + kRuntimeBaseBytes, 0x5A,
                kRuntimeControlBytes - kRuntimeBaseBytes);
    const RuntimeControlBlock defaults = initRuntimeControlBlock();
    const auto* file = reinterpret_cast<const std::uint8_t*>(&written);
    const auto* fallback = reinterpret_cast<const std::uint8_t*>(&defaults);
    for (const std::uint64_t size :
         {kRuntimeBaseBytes, std::uint64_t{14000}, kRuntimeControlBytes - 1, kRuntimeControlBytes}) {
        std::istringstream in(std::string(reinterpret_cast<const char*>(file), size));
        const RuntimeFilePrefix prefix = readRuntimeFilePrefix(in);
        EXPECT_EQ(prefix.bytesRead, size);
        const auto* read = reinterpret_cast<const std::uint8_t*>(&prefix.block);
        for (std::uint64_t at = 0; at < kRuntimeControlBytes; ++at) {
            const bool reset = size < kRuntimeControlBytes && at >= kRuntimeBaseBytes && at < kRuntimeCrossfeedBytes;
            const std::uint8_t expected = reset || at >= size ? fallback[at] : file[at];
            ASSERT_EQ(read[at], expected) << "byte " << at << " of a " << size << "-byte file";
        }
    }
}

// The snapshot benchmark publishes the five fields under the sequence word and nothing else.
TEST(BenchmarkCommands, SnapshotPublicationWritesOnlyItsFiveFields) {
    alignas(8) std::array<std::uint8_t, kRuntimeControlBytes> view;
    view.fill(0xA5);
    const std::uint32_t odd = 7;  // a writer that died inside its window
    std::memcpy(view.data() + 8, &odd, 4);
    const auto before = view;
    RuntimeControlBlock block = initRuntimeControlBlock();
    block.enabled = 1;
    block.sampleRate = 48000;
    block.bandCount = 128;
    block.transitionMs = 9;
    block.preampLinear = 0.5f;
    publishChangedFields(view.data(), block);

    const auto* source = reinterpret_cast<const std::uint8_t*>(&block);
    const std::pair<std::size_t, std::size_t> fields[] = {{12, 12}, {28, 4}, {10720, 2560}};
    std::uint32_t sequence = 0;
    std::memcpy(&sequence, view.data() + 8, 4);
    EXPECT_EQ(sequence, 10u);
    for (std::size_t at = 0; at < view.size(); ++at) {
        if (at >= 8 && at < 12) continue;
        bool published = false;
        for (const auto& [offset, bytes] : fields) published |= at >= offset && at < offset + bytes;
        ASSERT_EQ(view[at], published ? source[at] : before[at]) << "byte " << at;
    }
}

}  // namespace
