#include "diagnostics/zip_writer.hpp"
#include "platform/errors.hpp"
#include "platform/faults.hpp"

#include "scoped_environment.hpp"
#include "temporary_folder.hpp"
#include "test_files.hpp"
#include "zip_archives.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <random>

namespace zemb {
namespace {

using test::linesOf;
using test::readAll;
using test::unzipAccepts;
using test::writeFile;

std::string randomBytes(std::size_t n) {
    std::mt19937 rng(7);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

const test::ZipEntry* find(const test::ZipContents& zip, const std::string& name) {
    for (const auto& e : zip.entries) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

TEST(ZipArchive, PreparedLogsFolderGivesAValidArchiveWithSummaryAndSkippedList) {
    test::TemporaryFolder dir;
    const auto logs = dir.path() / "logs";
    const auto machine = dir.path() / "machine";
    const std::string log = "2026-03-01 14:05:09.042 INFO  t88 [app] Exited normally.\n";
    std::string bigLog;
    for (int i = 0; i < 2000; ++i) bigLog += log;
    writeFile(logs / "zembroline.log", bigLog);
    writeFile(logs / "zembroline.log.1", log);
    writeFile(logs / "session-42.running", "2026-03-01 14:05:09.042\r\n");
    writeFile(logs / "crashes" / "Zembroline-20260301-140509.dmp", "MDMP not really");
    writeFile(logs / "M\xC3\xABssung.log", "umlaut");
    writeFile(logs / "empty.log", "");
    writeFile(logs / "noise.bin", randomBytes(3000));
    writeFile(logs / "huge.log", std::string(200001, 'h'));
    writeFile(dir.path() / "secret.txt", "outside");
    std::filesystem::create_symlink(dir.path() / "secret.txt", logs / "escape.log");
    std::filesystem::create_directories(dir.path() / "elsewhere");
    writeFile(dir.path() / "elsewhere" / "other.log", "linked folder");
    std::filesystem::create_directory_symlink(dir.path() / "elsewhere", logs / "linked");
    writeFile(machine / "apo.log", "apo");

    const auto zipPath = logs / "bundle.zip";  // inside a walked folder: never added to itself
    const auto result =
        diagnostics::writeZipArchive(zipPath, {{logs, "app"}, {machine, "tallomir"}, {dir.path() / "missing", "none"}},
                                     "the summary\n", {200000, 1u << 30});

    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.filesAdded, 8u);
    EXPECT_TRUE(unzipAccepts(zipPath));

    const auto zip = test::readZip(zipPath);
    ASSERT_TRUE(zip.valid);  // headers consistent, every CRC and size checked on reading
    std::vector<std::string> names;
    for (const auto& e : zip.entries) names.push_back(e.name);
    const std::vector<std::string> expected = {
        "summary.txt",        "app/M\xC3\xABssung.log", "app/crashes/Zembroline-20260301-140509.dmp",
        "app/empty.log",      "app/noise.bin",          "app/session-42.running",
        "app/zembroline.log", "app/zembroline.log.1",   "tallomir/apo.log",
        "skipped.txt"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(find(zip, "summary.txt")->data, "the summary\n");
    EXPECT_EQ(find(zip, "app/zembroline.log")->data, bigLog);
    EXPECT_EQ(find(zip, "app/zembroline.log")->method, 8);
    const auto* empty = find(zip, "app/empty.log");
    EXPECT_EQ(empty->method, 0);
    EXPECT_EQ(empty->crc, 0u);
    EXPECT_EQ(empty->compressedSize, 0u);
    EXPECT_EQ(find(zip, "app/noise.bin")->data, randomBytes(3000));
    EXPECT_EQ(find(zip, "app/crashes/Zembroline-20260301-140509.dmp")->data, "MDMP not really");
    EXPECT_EQ(find(zip, "skipped.txt")->data,
              "These files were not added:\n"
              "  app/escape.log: link to a file outside the folder\n"
              "  app/huge.log: 200001 bytes, over the limit\n");
    EXPECT_EQ(result.skipped.size(), 2u);
}

TEST(ZipArchive, LimitsAcceptAFileAtTheLimitAndSkipWhatDoesNotFit) {
    test::TemporaryFolder dir;
    const auto src = dir.path() / "src";
    writeFile(src / "a.log", std::string(100, 'a'));
    writeFile(src / "b.log", std::string(100, 'b'));
    writeFile(src / "c.log", std::string(101, 'c'));
    writeFile(src / "d.log", std::string(50, 'd'));
    writeFile(src / "e.log", std::string(1, 'e'));
    const auto zipPath = dir.path() / "out" / "x.zip";
    const auto result = diagnostics::writeZipArchive(zipPath, {{src, "app"}}, "s", {100, 250});
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.filesAdded, 3u);
    EXPECT_EQ(result.bytesAdded, 250u);
    const std::vector<std::string> skipped = {"app/c.log: 101 bytes, over the limit", "app/e.log: archive full"};
    EXPECT_EQ(result.skipped, skipped);
    EXPECT_TRUE(unzipAccepts(zipPath));
}

TEST(ZipArchive, TwoFilesGivingOneEntryNameKeepTheFirst) {
    test::TemporaryFolder dir;
    const auto src = dir.path() / "src";
    writeFile(src / "a" / "b.log", "folder");
    writeFile(src / "a\\b.log", "backslash");  // a backslash becomes "/" in entry names
    const auto zipPath = dir.path() / "x.zip";
    const auto result = diagnostics::writeZipArchive(zipPath, {{src, "app"}}, "s", {100, 100});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.filesAdded, 1u);
    EXPECT_EQ(result.skipped, std::vector<std::string>{"app/a/b.log: name already in the archive"});
    const auto zip = test::readZip(zipPath);
    ASSERT_TRUE(zip.valid);
    ASSERT_EQ(zip.entries.size(), 3u);
    EXPECT_EQ(zip.entries[1].data, "folder");
}

TEST(ZipArchive, EmptySourceGivesSummaryOnlyStampedWithTheTimeOfWriting) {
    test::TemporaryFolder dir;
    std::filesystem::create_directories(dir.path() / "empty");
    const auto zipPath = dir.path() / "x.zip";
    const std::time_t before = std::time(nullptr);
    const auto result = diagnostics::writeZipArchive(zipPath, {{dir.path() / "empty", "app"}}, "", {1, 1});
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(result.ok);
    const auto zip = test::readZip(zipPath);
    ASSERT_TRUE(zip.valid);
    ASSERT_EQ(zip.entries.size(), 1u);
    EXPECT_EQ(zip.entries[0].name, "summary.txt");
    EXPECT_EQ(zip.entries[0].method, 0);
    // The archive's time has a two-second grain.
    EXPECT_GE(zip.entries[0].time, before - 2);
    EXPECT_LE(zip.entries[0].time, after);
}

TEST(ZipArchive, FileThatCannotBeCreatedIsReportedAndLeavesNothing) {
    test::TemporaryFolder dir;
    writeFile(dir.path() / "blocker", "x");
    const auto result =
        diagnostics::writeZipArchive(dir.path() / "blocker" / "x.zip", {{dir.path(), "app"}}, "s", {100, 100});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "could not create the file");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "blocker" / "x.zip"));
}

// The archive is written beside its final name and moved there when whole: when that last step
// fails, the earlier archive stays as it was and nothing half-written is left.
TEST(ZipArchive, AnArchiveThatCannotBeCompletedLeavesTheEarlierOneAndNoPart) {
    test::TemporaryFolder dir;
    test::ScopedEnvironment root("ZEMB_PLATFORM_ROOT", (dir.path() / "root").string());
    test::ScopedEnvironment faults(platform::kScriptedFaultsVariable, "0");
    const auto src = dir.path() / "src";
    writeFile(src / "a.log", "first");
    const auto zipPath = dir.path() / "out" / "x.zip";
    ASSERT_TRUE(diagnostics::writeZipArchive(zipPath, {{src, "app"}}, "one", {100, 100}).ok);
    const std::string earlier = readAll(zipPath);

    ASSERT_TRUE(platform::scriptFault(platform::fault::move, "*/out/x.zip", platform::ERROR_ACCESS_DENIED, 1));
    writeFile(src / "a.log", "second");
    const auto result = diagnostics::writeZipArchive(zipPath, {{src, "app"}}, "two", {100, 100});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "could not write the file");
    EXPECT_EQ(result.filesAdded, 1u);
    EXPECT_EQ(readAll(zipPath), earlier);
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "out")) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<std::filesystem::path>{zipPath});
}

TEST(ZipArchive, RewritingAnArchiveReplacesItWholeAndFilesThatReadShortGoInAsRead) {
    test::TemporaryFolder dir;
    const auto src = dir.path() / "src";
    writeFile(src / "a.log", "first");
    const auto zipPath = dir.path() / "x.zip";
    ASSERT_TRUE(diagnostics::writeZipArchive(zipPath, {{src, "app"}}, "one", {100, 100}).ok);
    writeFile(src / "a.log", "second");
    ASSERT_TRUE(diagnostics::writeZipArchive(zipPath, {{src, "app"}}, "two", {100, 100}).ok);
    auto zip = test::readZip(zipPath);
    ASSERT_TRUE(zip.valid);
    ASSERT_EQ(zip.entries.size(), 2u);
    EXPECT_EQ(zip.entries[0].data, "two");
    EXPECT_EQ(zip.entries[1].data, "second");

    // Kernel attribute files claim 4096 bytes and give fewer when read, as a log does that rotates
    // while the bundle is written: each goes in with the bytes it gave, and the archive is whole.
    const std::filesystem::path shortReads = "/sys/kernel/mm/transparent_hugepage";
    if (!std::filesystem::is_regular_file(shortReads / "enabled")) GTEST_SKIP() << "no " << shortReads;
    const auto written = diagnostics::writeZipArchive(zipPath, {{shortReads, "sys"}}, "three", {4096, 1u << 20});
    ASSERT_TRUE(written.ok) << written.error;
    zip = test::readZip(zipPath);
    ASSERT_TRUE(zip.valid);
    EXPECT_EQ(zip.entries[0].data, "three");
    const test::ZipEntry* enabled = find(zip, "sys/enabled");
    ASSERT_NE(enabled, nullptr);
    EXPECT_EQ(enabled->data, readAll(shortReads / "enabled"));
    EXPECT_LT(enabled->data.size(), 4096u);
    EXPECT_TRUE(unzipAccepts(zipPath));
}

}  // namespace
}  // namespace zemb
