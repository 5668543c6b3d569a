// The benchmark commands on a few iterations: their documents, and the refusals of bad counts,
// missing files, runtime files one byte short or of another version, and unknown modes.
#include "configurator/benchmark_commands.hpp"
#include "tallomir/windows/runtime_control_block.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
    // Identity sections at unit gain leave 0.125; the transition block fades toward 0.95 of it.
    EXPECT_NEAR(d["checksum"].get<double>(), 0.25, 0.01);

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

    std::ostringstream none;
    EXPECT_EQ(runRuntimeBenchmark(folder / "missing.bin", 10, "full", none), 50);
    EXPECT_EQ(runRuntimeBenchmark(write("short.bin", kRuntimeBaseBytes - 1, 50), 10, "full", none), 51);
    EXPECT_EQ(runRuntimeBenchmark(write("v51.bin", kRuntimeControlBytes, 51), 10, "full", none), 51);
    EXPECT_EQ(runRuntimeBenchmark(write("full.bin", kRuntimeControlBytes, 50), 10, "Full", none), 52);
    EXPECT_EQ(runRuntimeBenchmark(folder / "full.bin", 0, "full", none), 49);
    EXPECT_EQ(none.str(), "");
}

}  // namespace
