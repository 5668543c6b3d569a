#include "logging/logged_status.hpp"
#include "logging/logger.hpp"

#include "temporary_folder.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace zemb {
namespace {

using test::linesOf;
using test::readAll;
using test::writeFile;

void writeBytes(const std::filesystem::path& path, std::size_t count, char fill = 'x') {
    std::ofstream out(path, std::ios::binary);
    out << std::string(count, fill);
}

TEST(LogLineFormat, CleansMessageAndNamesLevelAndTag) {
    struct Case {
        LogLevel level;
        std::string_view tag;
        std::string_view message;
        std::string expected;
    };
    const Case cases[] = {
        {LogLevel::Info, "app", "Exited normally.", "T INFO  t88 [app] Exited normally.\n"},
        {LogLevel::Warn, "", "x", "T WARN  t88 [app] x\n"},
        {LogLevel::Error, "crash", "x", "T ERROR t88 [crash] x\n"},
        {static_cast<LogLevel>(7), "t", "x", "T ?     t88 [t] x\n"},
        {LogLevel::Info, "t", "a\r\nb\n\n", "T INFO  t88 [t] a\n    b\n"},
        {LogLevel::Info, "t", "\n\n\n", "T INFO  t88 [t] \n"},
    };
    for (const auto& c : cases) EXPECT_EQ(logging::formatLine("T", c.level, 88, c.tag, c.message), c.expected);
}

TEST(LogLineFormat, TimestampsHaveMillisecondsAndFileStampsSeconds) {
    EXPECT_TRUE(std::regex_match(logging::timestampNow(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})")));
    EXPECT_TRUE(std::regex_match(logging::fileStamp(), std::regex(R"(\d{8}-\d{6})")));
}

TEST(LogSinkQueue, KeepsNewest1024LinesUntilTheFileOpens) {
    test::TemporaryFolder dir;
    LogSink sink;
    EXPECT_TRUE(sink.currentPath().empty());
    for (int i = 1; i <= 1025; ++i) sink.write("line " + std::to_string(i) + "\n");
    const auto path = dir.path() / "sub" / "zembroline.log";
    ASSERT_TRUE(sink.open({path}));
    EXPECT_EQ(sink.currentPath(), path);
    const auto lines = linesOf(readAll(path));
    ASSERT_EQ(lines.size(), 1024u);
    EXPECT_EQ(lines.front(), "line 2");
    EXPECT_EQ(lines.back(), "line 1025");
}

TEST(LogSinkQueue, FailedOpenKeepsLinesQueuedForTheNextOpen) {
    test::TemporaryFolder dir;
    LogSink sink;
    writeBytes(dir.path() / "blocker", 1);
    const auto bad = dir.path() / "blocker" / "zembroline.log";  // parent is a file
    sink.write("early\n");
    EXPECT_FALSE(sink.open({bad}));
    EXPECT_EQ(sink.currentPath(), bad);
    sink.write("later\n");
    ASSERT_TRUE(sink.open({dir.path() / "ok.log"}));
    EXPECT_EQ(readAll(dir.path() / "ok.log"), "early\nlater\n");
}

TEST(LogSinkRotation, OversizedFileRotatesBeforeQueuedLinesAreWritten) {
    test::TemporaryFolder dir;
    const auto path = dir.path() / "zembroline.log";
    writeBytes(path, 4194304);
    LogSink sink;
    sink.write("queued\n");
    ASSERT_TRUE(sink.open({path}));
    EXPECT_EQ(readAll(path), "queued\n");
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "zembroline.log.1"), 4194304u);
}

TEST(LogSinkRotation, ShiftsOlderFilesAndDropsTheOldest) {
    test::TemporaryFolder dir;
    const auto path = dir.path() / "zembroline.log";
    for (int n = 1; n <= 3; ++n) writeBytes(dir.path() / ("zembroline.log." + std::to_string(n)), 1, char('0' + n));
    LogSink sink;
    ASSERT_TRUE(sink.open({path, 100, 3}));
    sink.write(std::string(99, 'a') + "\n");  // reaches the limit: rotates after this line
    sink.write("fresh\n");
    EXPECT_EQ(readAll(path), "fresh\n");
    EXPECT_EQ(readAll(dir.path() / "zembroline.log.1"), std::string(99, 'a') + "\n");
    EXPECT_EQ(readAll(dir.path() / "zembroline.log.2"), "1");
    EXPECT_EQ(readAll(dir.path() / "zembroline.log.3"), "2");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "zembroline.log.4"));
}

TEST(LogSinkRotation, KeepZeroDeletesTheFullFile) {
    test::TemporaryFolder dir;
    const auto path = dir.path() / "zembroline.log";
    LogSink sink;
    ASSERT_TRUE(sink.open({path, 10, 0}));
    sink.write("0123456789\n");
    sink.write("b\n");
    EXPECT_EQ(readAll(path), "b\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "zembroline.log.1"));
}

TEST(LogSinkRotation, ReachesFourMegabytesWithDefaultOptions) {
    test::TemporaryFolder dir;
    const auto path = dir.path() / "zembroline.log";
    LogSink sink;
    ASSERT_TRUE(sink.open({path}));
    const std::string line(1023, 'z');
    for (int i = 0; i < 4 * 4096 + 1; ++i)  // four full files and one line more
        sink.write(line + "\n");
    EXPECT_EQ(readAll(path).size(), 1024u);
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(std::filesystem::file_size(dir.path() / ("zembroline.log." + std::to_string(n))), 4194304u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "zembroline.log.4"));
}

TEST(LogSinkOpen, SecondOpenMovesLaterLinesToTheNewFile) {
    test::TemporaryFolder dir;
    LogSink sink;
    ASSERT_TRUE(sink.open({dir.path() / "a.log"}));
    sink.write("one\n");
    ASSERT_TRUE(sink.open({dir.path() / "b.log"}));
    sink.write("two\n");
    EXPECT_EQ(readAll(dir.path() / "a.log"), "one\n");
    EXPECT_EQ(readAll(dir.path() / "b.log"), "two\n");
}

TEST(LogConcurrency, ManyThreadsLoseAndInterleaveNoLine) {
    test::TemporaryFolder dir;
    const auto path = dir.path() / "zembroline.log";
    ASSERT_TRUE(LogSink::instance().open({path}));
    constexpr int kThreads = 8;
    constexpr int kPerThread = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i)
                logging::write(
                    LogLevel::Info, "worker",
                    "w" + std::to_string(t) + " n" + std::to_string(i) + " " + std::string(200, char('a' + t)));
        });
    }
    for (auto& w : workers) w.join();

    const std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} INFO  t\d+ \[worker\] w(\d) n(\d+) ([a-h])+)");
    std::set<std::pair<int, int>> seen;
    for (const auto& line : linesOf(readAll(path))) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        const int t = std::stoi(m[1]);
        EXPECT_EQ(line.substr(line.size() - 200), std::string(200, char('a' + t)));
        seen.insert({t, std::stoi(m[2])});
    }
    EXPECT_EQ(seen.size(), std::size_t(kThreads * kPerThread));
}

TEST(LogCrashLine, WritesErrorLineUnderTheCrashTag) {
    test::TemporaryFolder dir;
    const auto path = dir.path() / "zembroline.log";
    ASSERT_TRUE(LogSink::instance().open({path}));
    logging::writeCrashLine("Unhandled exception");
    EXPECT_NE(readAll(path).find(" ERROR t"), std::string::npos);
    EXPECT_NE(readAll(path).find(" [crash] Unhandled exception\n"), std::string::npos);
}

TEST(LoggedStatusTest, LogsEachNewNonEmptyTextOnceWithItsLevel) {
    test::TemporaryFolder dir;
    const auto path = dir.path() / "zembroline.log";
    ASSERT_TRUE(LogSink::instance().open({path}));
    LoggedStatus status("diag");
    status.set("Diagnostics saved: a.zip");
    status.set("Diagnostics saved: a.zip");
    status.set("");
    status.set("Diagnostics saved: a.zip");
    status.set(std::string("Could not save diagnostics: disk full"));
    status.set("All fine");
    status.set(static_cast<const char*>(nullptr));
    EXPECT_EQ(status.text(), "");

    const auto lines = linesOf(readAll(path));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("INFO  t"), std::string::npos);
    EXPECT_NE(lines[0].find("[diag] Diagnostics saved: a.zip"), std::string::npos);
    EXPECT_NE(lines[1].find("WARN  t"), std::string::npos);
    EXPECT_NE(lines[2].find("INFO  t"), std::string::npos);
}

TEST(LoggedStatusTest, FailureWordsMatchInAnyCaseInsideWords) {
    for (const char* text :
         {"Errors found", "INVALID input", "terrorist", "Can't go", "unavailable", "Too Big", "FAILED"})
        EXPECT_TRUE(logging::looksLikeFailure(text)) << text;
    for (const char* text : {"", "Diagnostics saved: x", "all good"})
        EXPECT_FALSE(logging::looksLikeFailure(text)) << text;
}

}  // namespace
}  // namespace zemb
