#include "diagnostics/crash_handler.hpp"
#include "diagnostics/session_marker.hpp"
#include "platform/process.hpp"
#include "platform/host_system.hpp"

#include "dump_reader.hpp"
#include "temporary_folder.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zemb {
namespace {

using test::linesOf;
using test::readAll;
using test::writeFile;

std::vector<std::string> crashLines(const std::filesystem::path& log) {
    std::vector<std::string> lines;
    std::istringstream in(readAll(log));
    for (std::string line; std::getline(in, line);) {
        if (line.find(" [crash] ") != std::string::npos) lines.push_back(line.substr(line.find(" [crash] ") + 9));
    }
    return lines;
}

struct ChildRun {
    platform::ExitStatus status;
    std::uint32_t pid = 0;
};

// Runs the crashing helper; the sanitizer's own fault handlers are switched off so that ours run.
ChildRun runChild(const std::string& mode, const std::filesystem::path& logs) {
    platform::SpawnOptions options;
    options.program = ZEMB_CRASH_CHILD;
    options.arguments = {mode};
    options.environment.push_back({"ZEMBROLINE_LOCAL_DATA_DIRECTORY", logs.parent_path().string()});
    options.environment.push_back({"ZEMB_PLATFORM_ROOT", (logs.parent_path() / "machine").string()});
    options.environment.push_back({"ASAN_OPTIONS",
                                   "handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:"
                                   "detect_leaks=0:allow_user_segv_handler=1"});
    auto child = platform::spawnProcess(options);
    EXPECT_TRUE(child.ok());
    if (!child.ok()) return {};
    ChildRun run;
    run.pid = child->pid();
    auto status = child->waitForExit();
    EXPECT_TRUE(status.ok());
    if (status.ok()) run.status = *status;
    return run;
}

void touchDump(const std::filesystem::path& path, int ageSeconds) {
    std::ofstream(path) << "old";
    std::filesystem::last_write_time(path,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
}

TEST(CrashHandlerChild, SegmentationFaultLeavesOneDumpAndNamesTheFault) {
    test::TemporaryFolder dir;
    const auto logs = dir.path() / "logs";
    const auto run = runChild("segv", logs);
    EXPECT_EQ(run.status.signal, 11);

    const auto dumps = CrashHandler::listDumps(logs / "crashes");
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].filename().string().rfind("Zembroline-", 0), 0u);

    const auto log = readAll(logs / "zembroline.log");
    EXPECT_NE(log.find(" INFO  t" + std::to_string(run.pid) +
                       " [start] === Zembroline W.1.2 (release 1.0.4), "
                       "Tallomir APO W.1.3 | helper segv | pid " +
                       std::to_string(run.pid) + "\n    " + platform::hostSystemText()),
              std::string::npos)
        << log;
    const auto lines = crashLines(logs / "zembroline.log");
    ASSERT_EQ(lines.size(), 1u);
    const auto& line = lines[0];
    EXPECT_EQ(line.rfind("Unhandled exception: exception 0xc0000005 at diagnostics_crash_child+0x", 0), 0u) << line;
    EXPECT_NE(line.find(" (writing 0x10), thread " + std::to_string(run.pid) + ". Dump: " + dumps[0].string()),
              std::string::npos)
        << line;

    const auto dump = test::readDump(readAll(dumps[0]));
    ASSERT_TRUE(dump.valid);
    EXPECT_EQ(dump.exceptionCode, 0xC0000005u);
    EXPECT_EQ(dump.exceptionThread, run.pid);
    EXPECT_EQ(dump.exceptionParameters[0], 1u);
    EXPECT_EQ(dump.exceptionParameters[1], 0x10u);
    ASSERT_FALSE(dump.moduleNames.empty());
    EXPECT_EQ(std::filesystem::path(dump.moduleNames[0]).filename(), "diagnostics_crash_child");
    ASSERT_FALSE(dump.threadIds.empty());
    EXPECT_EQ(dump.threadIds[0], run.pid);
    EXPECT_NE(dump.threadInstructionPointers[0], 0u);
    EXPECT_GT(dump.stackSizes[0], 0u);
}

TEST(CrashHandlerChild, StackOverflowIsReportedFromTheSpareStack) {
    test::TemporaryFolder dir;
    const auto logs = dir.path() / "logs";
    const auto run = runChild("overflow", logs);
    EXPECT_EQ(run.status.signal, 11);
    const auto dumps = CrashHandler::listDumps(logs / "crashes");
    ASSERT_EQ(dumps.size(), 1u);
    const auto lines = crashLines(logs / "zembroline.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Unhandled exception: exception 0xc0000005 at diagnostics_crash_child+0x", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find(" (writing 0x"), std::string::npos) << lines[0];
    EXPECT_EQ(test::readDump(readAll(dumps[0])).exceptionThread, run.pid);
}

TEST(CrashHandlerChild, FatalErrorsEndWithCodeThreeAndTheirReason) {
    struct Case {
        const char* mode;
        std::vector<std::string> linePrefixes;
    };
    const Case cases[] = {
        {"abort", {"abort(): exception 0xe0000001 at "}},
        {"throw", {"std::terminate: uncaught exception: disk on fire", "std::terminate: exception 0xe0000001 at "}},
        {"throw-other",
         {"std::terminate: uncaught non-standard exception", "std::terminate: exception 0xe0000001 at "}},
        {"pure", {"Pure virtual call: exception 0xe0000001 at "}},
    };
    for (const auto& c : cases) {
        test::TemporaryFolder dir;
        const auto logs = dir.path() / "logs";
        const auto run = runChild(c.mode, logs);
        EXPECT_EQ(run.status.signal, 0) << c.mode;
        EXPECT_EQ(run.status.exitCode, 3) << c.mode;
        const auto dumps = CrashHandler::listDumps(logs / "crashes");
        ASSERT_EQ(dumps.size(), 1u) << c.mode;
        const auto lines = crashLines(logs / "zembroline.log");
        ASSERT_EQ(lines.size(), c.linePrefixes.size()) << c.mode;
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.linePrefixes[i], 0), 0u) << lines[i];
        EXPECT_NE(lines.back().find(". Dump: " + dumps[0].string()), std::string::npos) << lines.back();
        EXPECT_EQ(test::readDump(readAll(dumps[0])).exceptionCode, CrashHandler::fatalExceptionCode);
    }
}

// The allocator may be locked when the process dies (another thread held its lock, or the fault
// struck inside it): the helper then ends at the first allocation, so a dump and a line appear
// only when nothing on the crash path allocates.
TEST(CrashHandlerChild, ACrashWhileTheAllocatorIsLockedStillLeavesItsDumpAndLine) {
    struct Case {
        const char* mode;
        int signal;
        int exitCode;
        const char* linePrefix;
    };
    const Case cases[] = {
        {"locked-segv", 11, 0, "Unhandled exception: exception 0xc0000005 at diagnostics_crash_child+0x"},
        {"locked-abort", 0, 3, "abort(): exception 0xe0000001 at "},
    };
    for (const auto& c : cases) {
        test::TemporaryFolder dir;
        const auto logs = dir.path() / "logs";
        const auto run = runChild(c.mode, logs);
        EXPECT_EQ(run.status.signal, c.signal) << c.mode << ": exit code " << run.status.exitCode;
        EXPECT_EQ(run.status.exitCode, c.exitCode) << c.mode;  // 86: something allocated
        const auto dumps = CrashHandler::listDumps(logs / "crashes");
        ASSERT_EQ(dumps.size(), 1u) << c.mode;
        const auto dump = test::readDump(readAll(dumps[0]));
        EXPECT_TRUE(dump.valid) << c.mode;
        EXPECT_EQ(dump.exceptionThread, run.pid) << c.mode;
        ASSERT_FALSE(dump.moduleNames.empty()) << c.mode;
        EXPECT_EQ(std::filesystem::path(dump.moduleNames[0]).filename(), "diagnostics_crash_child");
        const auto lines = crashLines(logs / "zembroline.log");
        ASSERT_EQ(lines.size(), 1u) << c.mode;
        EXPECT_EQ(lines[0].rfind(c.linePrefix, 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(". Dump: " + dumps[0].string()), std::string::npos) << lines[0];
    }
}

TEST(CrashHandlerChild, KeepsTheFiveNewestDumps) {
    test::TemporaryFolder dir;
    const auto logs = dir.path() / "logs";
    const auto crashes = logs / "crashes";
    std::filesystem::create_directories(crashes / "hangs");
    for (int i = 1; i <= 7; ++i)
        touchDump(crashes / ("Zembroline-2000010" + std::to_string(i) + "-000000.dmp"), 100 * i);
    touchDump(crashes / "hangs" / "Zembroline-hang-20000101-000000.dmp", 1000);

    runChild("segv", logs);
    const auto dumps = CrashHandler::listDumps(crashes);
    ASSERT_EQ(dumps.size(), 5u);
    EXPECT_NE(readAll(dumps[0]), "old");  // the new dump is the newest
    EXPECT_EQ(dumps[4].filename(), "Zembroline-20000104-000000.dmp");
    EXPECT_TRUE(std::filesystem::exists(crashes / "hangs" / "Zembroline-hang-20000101-000000.dmp"));
}

TEST(CrashHandlerChild, DumpFolderThatCannotBeCreatedIsNamedInTheLine) {
    test::TemporaryFolder dir;
    const auto logs = dir.path() / "logs";
    std::filesystem::create_directories(logs);
    std::ofstream(logs / "crashes") << "a file where the folder should be";
    runChild("segv", logs);
    const auto lines = crashLines(logs / "zembroline.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(". Dump: (could not be written)"), std::string::npos) << lines[0];
}

TEST(CrashHandlerChild, NextStartListsTheCrashedRunWithItsDump) {
    test::TemporaryFolder dir;
    const auto logs = dir.path() / "logs";
    const auto crashed = runChild("segv", logs);

    SessionMarker marker(logs, logs / "crashes", "2026-03-01 14:05:09.042");
    ASSERT_EQ(marker.previousSessions.size(), 1u);
    const auto& session = marker.previousSessions[0];
    EXPECT_EQ(session.pid, crashed.pid);
    EXPECT_EQ(session.startedAt.size(), 23u);
    ASSERT_TRUE(session.crashDump.has_value());
    EXPECT_EQ(*session.crashDump, CrashHandler::listDumps(logs / "crashes").at(0));
    EXPECT_FALSE(std::filesystem::exists(logs / ("session-" + std::to_string(crashed.pid) + ".running")));
    marker.remove();
}

TEST(CrashHandlerChild, OrderlyExitLeavesNoMarkerAndNoDump) {
    test::TemporaryFolder dir;
    const auto logs = dir.path() / "logs";
    const auto run = runChild("exit", logs);
    EXPECT_EQ(run.status.exitCode, 0);
    EXPECT_TRUE(CrashHandler::listDumps(logs / "crashes").empty());
    SessionMarker marker(logs, logs / "crashes", "now");
    EXPECT_TRUE(marker.previousSessions.empty());
    marker.remove();
}

TEST(CrashDumpFiles, ListsOnlyDumpFilesNewestFirstAndPrunesToTheLimit) {
    test::TemporaryFolder dir;
    touchDump(dir.path() / "a.dmp", 300);
    touchDump(dir.path() / "b.dmp", 100);
    touchDump(dir.path() / "c.dmp", 200);
    touchDump(dir.path() / "d.DMP", 50);
    touchDump(dir.path() / "e.dmp.txt", 50);
    const auto dumps = CrashHandler::listDumps(dir.path());
    ASSERT_EQ(dumps.size(), 3u);
    EXPECT_EQ(dumps[0].filename(), "b.dmp");
    EXPECT_EQ(dumps[2].filename(), "a.dmp");
    EXPECT_TRUE(CrashHandler::listDumps(dir.path() / "missing").empty());

    CrashHandler::pruneDumps(dir.path().c_str(), 2);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.dmp"));
    CrashHandler::pruneDumps(dir.path().c_str(), -1);
    EXPECT_TRUE(CrashHandler::listDumps(dir.path()).empty());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "d.DMP"));
}

TEST(CrashHandlerAddress, NamesModuleAndOffsetOrNoModule) {
    char text[400];
    CrashHandler::describeAddress(reinterpret_cast<const void*>(&CrashHandler::listDumps), text, sizeof text);
    EXPECT_EQ(std::string(text).rfind("test_diagnostics+0x", 0), 0u) << text;
    CrashHandler::describeAddress(reinterpret_cast<const void*>(0x10), text, sizeof text);
    EXPECT_EQ(std::string(text), "0x0000000000000010 (no module)");
}

}  // namespace
}  // namespace zemb
