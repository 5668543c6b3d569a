#include "diagnostics/session_marker.hpp"

#include "platform/process.hpp"

#include "temporary_folder.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace zemb {
namespace {

using test::linesOf;
using test::readAll;
using test::writeFile;

using namespace std::chrono_literals;

void writeFile(const std::filesystem::path& path, const std::string& text, std::chrono::seconds age) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}

TEST(SessionMarkerName, AcceptsOnlyDigitsBetweenPrefixAndSuffix) {
    EXPECT_EQ(SessionMarker::scanMarkers("/x/session-123.running"), 123u);
    EXPECT_EQ(SessionMarker::scanMarkers("session-4294967295.running"), 4294967295u);
    for (const char* name : {"session-.running", "session-12a.running", "session-1.run", "session-4294967296.running",
                             "xsession-12.running", "session-12.running.bak"})
        EXPECT_FALSE(SessionMarker::scanMarkers(name).has_value()) << name;
}

TEST(SessionMarkerCheck, ReportsDeadRunsOldestFirstWithTheDumpWrittenAfterThem) {
    test::TemporaryFolder dir;
    const auto logs = dir.path() / "logs";
    const auto crashes = logs / "crashes";
    writeFile(logs / "session-123.running", "2026-03-01 10:00:00.000\r\n", 300s);
    writeFile(logs / "session-77.running", "2026-03-01 11:00:00.000\r\n", 200s);
    writeFile(logs / "session-500.running", "alive\r\n", 100s);  // a living copy
    writeFile(logs / "session-12a.running", "not a marker", 100s);
    writeFile(logs / "session-9.running", "old own marker", 100s);  // this run's own name
    writeFile(crashes / "Zembroline-old.dmp", "d", 400s);           // older than both markers
    writeFile(crashes / "Zembroline-new.dmp", "d", 50s);

    SessionMarker marker(logs, crashes, "2026-03-01 12:00:00.000", 9, [](std::uint32_t pid) { return pid == 500; });

    ASSERT_EQ(marker.previousSessions.size(), 2u);
    EXPECT_EQ(marker.previousSessions[0].pid, 123u);
    EXPECT_EQ(marker.previousSessions[0].startedAt, "2026-03-01 10:00:00.000");
    EXPECT_EQ(marker.previousSessions[1].pid, 77u);
    for (const auto& s : marker.previousSessions) {
        ASSERT_TRUE(s.crashDump.has_value());
        EXPECT_EQ(s.crashDump->filename(), "Zembroline-new.dmp");
    }
    EXPECT_FALSE(std::filesystem::exists(logs / "session-123.running"));
    EXPECT_FALSE(std::filesystem::exists(logs / "session-77.running"));
    EXPECT_TRUE(std::filesystem::exists(logs / "session-500.running"));
    EXPECT_TRUE(std::filesystem::exists(logs / "session-12a.running"));
    EXPECT_EQ(marker.markerPath, logs / "session-9.running");
    EXPECT_EQ(readAll(marker.markerPath), "2026-03-01 12:00:00.000\r\n");

    marker.remove();
    EXPECT_FALSE(std::filesystem::exists(logs / "session-9.running"));
}

TEST(SessionMarkerCheck, DumpOlderThanTheMarkerOrNoCrashesFolderGivesNoDump) {
    test::TemporaryFolder dir;
    const auto logs = dir.path() / "logs";
    writeFile(logs / "session-123.running", "", 100s);
    writeFile(logs / "crashes" / "a.dmp", "d", 200s);
    SessionMarker marker(logs, logs / "crashes", "t", 9, nullptr);
    ASSERT_EQ(marker.previousSessions.size(), 1u);
    EXPECT_EQ(marker.previousSessions[0].startedAt, "");
    EXPECT_FALSE(marker.previousSessions[0].crashDump.has_value());

    writeFile(logs / "session-124.running", "x\r\n", 100s);
    SessionMarker second(logs, dir.path() / "missing", "t", 10, nullptr);
    ASSERT_EQ(second.previousSessions.size(), 2u);  // 124 and the marker of run 9
    for (const auto& s : second.previousSessions) EXPECT_FALSE(s.crashDump.has_value());
}

TEST(SessionMarkerCheck, RealLivenessSkipsOnlyLivingCopiesOfThisProgram) {
    EXPECT_FALSE(isProcessAlive(0x7FFFFFF0u));
    // pid 1 runs, but it is another program.
    EXPECT_FALSE(isProcessAlive(1));
    EXPECT_TRUE(isProcessAlive(platform::currentProcessId()));
}

}  // namespace
}  // namespace zemb
