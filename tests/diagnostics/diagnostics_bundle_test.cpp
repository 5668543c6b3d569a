#include "diagnostics/app_log_start.hpp"
#include "diagnostics/diagnostics_bundle.hpp"
#include "diagnostics/diagnostics_info.hpp"
#include "logging/logger.hpp"
#include "platform/folders.hpp"
#include "platform/host_system.hpp"
#include "platform/process.hpp"
#include "storage/storage_locations.hpp"

#include "temporary_folder.hpp"
#include "test_files.hpp"
#include "zip_archives.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zemb {
namespace {

using test::linesOf;
using test::readAll;
using test::writeFile;

// A fresh runtime root, machine root and desktop for each test; restored afterwards.
class DiagnosticsBundle : public ::testing::Test {
protected:
    void SetUp() override {
        savedRuntime_ = storage::currentLocations().runtimeRoot;
        storage::currentLocations().runtimeRoot = dir_.path() / "runtime";
        for (const char* name : {"ZEMB_PLATFORM_ROOT", "XDG_DESKTOP_DIR", "XDG_DOCUMENTS_DIR", "HOME"})
            saved_.emplace_back(name, platform::environmentVariable(name));
        platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", (dir_.path() / "machine").string());
        platform::setEnvironmentVariable("XDG_DESKTOP_DIR", (dir_.path() / "Desktop").string());
        platform::setEnvironmentVariable("XDG_DOCUMENTS_DIR", (dir_.path() / "Documents").string());
        platform::setEnvironmentVariable("HOME", (dir_.path() / "home").string());
    }
    void TearDown() override {
        storage::currentLocations().runtimeRoot = savedRuntime_;
        for (const auto& [name, value] : saved_) platform::setEnvironmentVariable(name, value);
    }

    test::TemporaryFolder dir_;
    std::filesystem::path savedRuntime_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DiagnosticsBundle, FoldersAndVersionTexts) {
    EXPECT_EQ(diagnostics::logsFolder(), dir_.path() / "runtime" / "logs");
    EXPECT_EQ(diagnostics::crashesFolder(), dir_.path() / "runtime" / "logs" / "crashes");
    EXPECT_EQ(diagnostics::machineLogsFolder(), dir_.path() / "machine" / "ProgramData" / "Tallomir" / "logs");
    EXPECT_EQ(diagnostics::buildDescription(), "Zembroline W.1.2 (release 1.0.4), Tallomir APO W.1.3");
    // The system this copy runs on, not the version the sandbox machine reports to compatibility checks.
    EXPECT_EQ(diagnostics::windowsVersionText(), platform::hostSystemText());
    EXPECT_EQ(diagnostics::windowsVersionText().find("Windows"), std::string::npos);
    EXPECT_NE(diagnostics::windowsVersionText().find("Linux "), std::string::npos);
    EXPECT_EQ(diagnostics::buildTimeText().size(), 19u);
}

TEST_F(DiagnosticsBundle, BundleFolderFallsBackFromDesktopToDocumentsToLogs) {
    std::filesystem::create_directories(dir_.path() / "Desktop");
    std::filesystem::create_directories(dir_.path() / "Documents");
    EXPECT_EQ(diagnostics::bundleFolder(), dir_.path() / "Desktop");
    std::filesystem::remove(dir_.path() / "Desktop");
    EXPECT_EQ(diagnostics::bundleFolder(), dir_.path() / "Documents");
    std::filesystem::remove(dir_.path() / "Documents");
    EXPECT_EQ(diagnostics::bundleFolder(), diagnostics::logsFolder());
}

TEST_F(DiagnosticsBundle, SummaryListsEarlierRunsExtraTextAndFolders) {
    const std::string tail = "\nFolders in this zip:\n  app/       " + diagnostics::logsFolder().string() +
                             " (app log, applies, crash dumps, ZIRK)\n  tallomir/  " +
                             diagnostics::machineLogsFolder().string() + " (configurator trace, APO log)\n";
    const std::string tallomir = "Tallomir logs: " + diagnostics::machineLogsFolder().string() + "\n\n";

    const auto normal = diagnostics::writeSummary({}, "");
    EXPECT_EQ(normal.rfind("Zembroline diagnostics, written ", 0), 0u);
    EXPECT_NE(normal.find("\n\nZembroline W.1.2 (release 1.0.4), Tallomir APO W.1.3\n" +
                              platform::hostSystemText() + "\nExecutable: "),
              std::string::npos);
    EXPECT_NE(normal.find("Runtime root: " + (dir_.path() / "runtime").string() + "\n"), std::string::npos);
    EXPECT_NE(normal.find(tallomir + "Previous session: ended normally.\n" + tail), std::string::npos) << normal;

    const std::vector<PreviousSession> sessions = {
        {"2026-03-01 10:00:00.000", 123, std::nullopt},
        {"2026-03-01 11:00:00.000", 77, dir_.path() / "crashes" / "Zembroline-20260301-110501.dmp"},
    };
    for (const char* extra : {"abc", "abc\n"}) {
        const auto text = diagnostics::writeSummary(sessions, extra);
        EXPECT_NE(text.find(tallomir +
                            "Previous session (started 2026-03-01 10:00:00.000, pid 123) did not end normally: "
                            "no crash dump, so it was ended from outside or hung.\n"
                            "Previous session (started 2026-03-01 11:00:00.000, pid 77) did not end normally: "
                            "it crashed; dump Zembroline-20260301-110501.dmp\n"
                            "\nabc\n" +
                            tail),
                  std::string::npos)
            << text;
    }
}

TEST_F(DiagnosticsBundle, SavedBundleHoldsLogsAndMachineLogsAndIsReported) {
    const auto logs = diagnostics::logsFolder();
    writeFile(logs / "zembroline.log", "line\n");
    writeFile(logs / "endpoint-apply.log", "apply\n");
    writeFile(logs / "crashes" / "Zembroline-20260301-140509.dmp", "not a dump");
    writeFile(diagnostics::machineLogsFolder() / "apo.log", "apo\n");
    writeFile(diagnostics::machineLogsFolder() / "configurator.log", "cfg\n");
    std::filesystem::create_directories(dir_.path() / "Desktop");
    ASSERT_TRUE(LogSink::instance().open({dir_.path() / "test.log"}));

    const auto result = diagnostics::saveDiagnostics({}, "Renderer: software");
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.path.parent_path(), dir_.path() / "Desktop");
    const auto name = result.path.filename().string();
    EXPECT_EQ(name.rfind("Zembroline-diagnostics-", 0), 0u);
    EXPECT_EQ(name.size(), std::string("Zembroline-diagnostics-20260301-140509.zip").size());
    EXPECT_EQ(result.message, "Diagnostics saved: " + name + " (5 files)");

    const auto zip = test::readZip(result.path);
    ASSERT_TRUE(zip.valid);
    std::vector<std::string> names;
    for (const auto& e : zip.entries) names.push_back(e.name);
    const std::vector<std::string> expected = {"summary.txt",
                                               "app/crashes/Zembroline-20260301-140509.dmp",
                                               "app/endpoint-apply.log",
                                               "app/zembroline.log",
                                               "tallomir/apo.log",
                                               "tallomir/configurator.log"};
    EXPECT_EQ(names, expected);
    EXPECT_NE(zip.entries[0].data.find("\nRenderer: software\n"), std::string::npos);

    const auto log = readAll(dir_.path() / "test.log");
    EXPECT_NE(log.find("INFO  t"), std::string::npos);
    EXPECT_NE(log.find("[diagnostics] Saving diagnostics to " + result.path.string() + "\n"), std::string::npos);
    EXPECT_NE(log.find("[diagnostics] " + result.message + "\n"), std::string::npos);
}

TEST_F(DiagnosticsBundle, FeedbackBundleOfPreparedLogsPassesUnzipAndListsSkippedFiles) {
    const auto logs = diagnostics::logsFolder();
    writeFile(logs / "zembroline.log", std::string(100000, 'l'));
    writeFile(logs / "zembroline.log.1", "older\n");
    writeFile(logs / "session-42.running", "2026-03-01 14:05:09.042\r\n");
    writeFile(logs / "crashes" / "Zembroline-20260301-140509.dmp", "MDMP");
    writeFile(logs / "crashes" / "hangs" / "Zembroline-hang-20260301-140600.dmp", "MDMP");
    writeFile(dir_.path() / "private.txt", "not for the bundle");
    std::filesystem::create_symlink(dir_.path() / "private.txt", logs / "private.log");

    const auto zipPath = dir_.path() / "tmp" / "feedback.zip";
    std::string error;
    ASSERT_TRUE(diagnostics::writeDiagnosticsZip({{"2026-03-01 10:00:00.000", 42, std::nullopt}}, "", zipPath, error));

    platform::SpawnOptions unzip;
    unzip.program = "/usr/bin/unzip";
    unzip.arguments = {"-tqq", zipPath.string()};
    auto child = platform::spawnProcess(unzip);
    ASSERT_TRUE(child.ok());
    const auto status = child->waitForExit();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->exitCode, 0);

    const auto zip = test::readZip(zipPath);
    ASSERT_TRUE(zip.valid);
    std::vector<std::string> names;
    for (const auto& e : zip.entries) names.push_back(e.name);
    const std::vector<std::string> expected = {"summary.txt",
                                               "app/crashes/Zembroline-20260301-140509.dmp",
                                               "app/crashes/hangs/Zembroline-hang-20260301-140600.dmp",
                                               "app/session-42.running",
                                               "app/zembroline.log",
                                               "app/zembroline.log.1",
                                               "skipped.txt"};
    EXPECT_EQ(names, expected);
    EXPECT_NE(zip.entries.front().data.find("(started 2026-03-01 10:00:00.000, pid 42) did not end normally"),
              std::string::npos);
    EXPECT_EQ(zip.entries.back().data,
              "These files were not added:\n  app/private.log: link to a file outside the folder\n");
    EXPECT_EQ(zip.entries[4].data, std::string(100000, 'l'));
}

TEST_F(DiagnosticsBundle, FailedBundleIsReportedAndLeavesNoFile) {
    writeFile(dir_.path() / "blocker", "x");
    std::string error;
    EXPECT_FALSE(diagnostics::writeDiagnosticsZip({}, "", dir_.path() / "blocker" / "b.zip", error));
    EXPECT_EQ(error, "could not create the file");

    error = "untouched";
    EXPECT_TRUE(diagnostics::writeDiagnosticsZip({}, "", dir_.path() / "out" / "b.zip", error));
    EXPECT_EQ(error, "untouched");
}

TEST_F(DiagnosticsBundle, StartHeaderNamesBuildModeProcessSystemAndRoot) {
    const auto header = diagnostics::startHeader("helper --tallomir-detach {id} result.txt");
    EXPECT_EQ(header,
              "=== Zembroline W.1.2 (release 1.0.4), Tallomir APO W.1.3 | helper --tallomir-detach {id} "
              "result.txt | pid " +
                  std::to_string(platform::currentProcessId()) + "\n" + platform::hostSystemText() + "; executable " +
                  diagnostics::executablePath().string() + " (built " + diagnostics::buildTimeText() +
                  ")\nruntime root " + (dir_.path() / "runtime").string());
}

TEST(SdlLogForwarding, PriorityChoosesTheLevel) {
    test::TemporaryFolder dir;
    ASSERT_TRUE(LogSink::instance().open({dir.path() / "sdl.log"}));
    diagnostics::forwardSdlLogMessage(nullptr, 0, 6, "error six");
    diagnostics::forwardSdlLogMessage(nullptr, 0, 5, "warn five");
    diagnostics::forwardSdlLogMessage(nullptr, 0, 4, nullptr);
    const auto log = readAll(dir.path() / "sdl.log");
    EXPECT_NE(log.find(" ERROR t"), std::string::npos);
    EXPECT_NE(log.find("[app] error six\n"), std::string::npos);
    EXPECT_NE(log.find(" WARN  t"), std::string::npos);
    EXPECT_NE(log.find(" INFO  t"), std::string::npos);
    EXPECT_NE(log.find("[app] \n"), std::string::npos);
}

TEST(SdlLogForwarding, TheLibrarysOwnErrorsAndWarningsKeepTheirLevels) {
    test::TemporaryFolder dir;
    ASSERT_TRUE(LogSink::instance().open({dir.path() / "sdl2.log"}));
    // The library's own numbers: 3 information, 4 warning, 5 error.
    diagnostics::forwardSdlLogMessage(nullptr, 0, diagnostics::callbackPriorityOfSdl2(5), "library error");
    diagnostics::forwardSdlLogMessage(nullptr, 0, diagnostics::callbackPriorityOfSdl2(4), "library warning");
    diagnostics::forwardSdlLogMessage(nullptr, 0, diagnostics::callbackPriorityOfSdl2(3), "library note");
    const auto log = readAll(dir.path() / "sdl2.log");
    EXPECT_NE(log.find(" ERROR t"), std::string::npos) << log;
    EXPECT_NE(log.find(" WARN  t"), std::string::npos) << log;
    EXPECT_NE(log.find(" INFO  t"), std::string::npos) << log;
    EXPECT_LT(log.find(" ERROR t"), log.find("library error"));
    EXPECT_LT(log.find(" WARN  t"), log.find("library warning"));
}

}  // namespace
}  // namespace zemb
