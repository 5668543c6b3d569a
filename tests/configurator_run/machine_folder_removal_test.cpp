// The machine data folder removal on a real folder tree: kept storage locations survive in any
// spelling, a busy file and its folder go at the next restart, a link goes as a link and its
// target stays, and the user's storage file is read strictly.
#include "tallomir/windows/uninstall_cleanup/machine_folder_removal.hpp"

#include "configurator_root.hpp"

#include "platform/files.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

using namespace tallomir::windows;
namespace fs = std::filesystem;

namespace {

// Builds a data folder of ten entries, itself included: four files, the folders runtime, logs,
// Measurements, deep and transactions, and the root. The counts expected in the tests are sums
// over this tree, so adding an entry here changes them.
class MachineFolderRemovalTest : public zemb::test::ConfiguratorRootTest {
protected:
    // The base must run first because path() needs its temporary folder. A second call within one
    // test is allowed: it moves to a new folder, and the base saves each environment variable only
    // the first time, so the original values survive.
    void SetUp() override {
        ConfiguratorRootTest::SetUp();
        data_ = path("root/ProgramData/Tallomir");
        write(data_ / "runtime" / "endpoint.bin", "runtime");
        write(data_ / "logs" / "configurator.log", "log");
        write(data_ / "Measurements" / "headphones.txt", "kept");
        write(data_ / "Measurements" / "deep" / "more.txt", "kept");
        fs::create_directories(data_ / "transactions");
    }
    // A failed ASSERT leaves only this helper, not the calling test, which would then go on
    // without the file.
    void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(platform::replaceFileAtomically(file, text));
    }
    void writeStorageFile(const std::string& text) { write(path("local/Zembroline/storage-locations.json"), text); }
    // Runs the platform program's reboot command and waits for it, since deletions put off until
    // the restart are carried out there. Gives -1 when the process cannot be started.
    int reboot() {
        auto child = platform::spawnProcess({.program = ZPLAT_PROGRAM, .arguments = {"reboot"}});
        return child ? child->waitForExit()->exitCode : -1;
    }
    fs::path data_;
};

// A folder that does not exist is no failure: each count stays zero.
TEST_F(MachineFolderRemovalTest, NoFolderCountsNothing) {
    EXPECT_EQ(removeMachineFolder(path("root/ProgramData/Other"), {}), MachineFolderCleanup{});
}

TEST_F(MachineFolderRemovalTest, KeptLocationSurvivesInAnySpelling) {
    // Functions rather than strings, because data_ points to another temporary folder after each
    // SetUp and the spelling must be built from the current one.
    const std::vector<std::function<std::string()>> spellings = {
        [&] { return (data_ / "Measurements").string(); },
        [&] { return (path("root/ProgramData/TALLOMIR") / "measurements").string() + "/"; },
        [&] { return (data_ / "runtime" / ".." / "Measurements").string(); },
    };
    for (std::size_t i = 0; i < spellings.size(); ++i) {
        if (i > 0) SetUp();  // a fresh tree for each spelling
        const std::string spelling = spellings[i]();
        SCOPED_TRACE(spelling);
        // The counts start with deleted, at restart and kept. Measurements counts once as kept,
        // whatever it holds, and the data folder that has to stay for its sake is not counted at
        // all.
        const MachineFolderCleanup counts = removeMachineFolder(data_, {spelling});
        // runtime/endpoint.bin, runtime, logs/configurator.log, logs, transactions
        EXPECT_EQ(counts, (MachineFolderCleanup{5, 0, 1, 0}));
        EXPECT_TRUE(fs::exists(data_ / "Measurements" / "deep" / "more.txt"));
        EXPECT_FALSE(fs::exists(data_ / "runtime"));
        EXPECT_TRUE(fs::is_directory(data_)) << "the folder on the way to a kept location stays";
    }
}

// When the kept location is the folder to be removed, it counts as one kept entry and nothing
// below it is visited for deletion.
TEST_F(MachineFolderRemovalTest, KeepingTheWholeFolderKeepsEverything) {
    EXPECT_EQ(removeMachineFolder(data_, {data_}), (MachineFolderCleanup{0, 0, 1, 0}));
    EXPECT_TRUE(fs::exists(data_ / "runtime" / "endpoint.bin"));
}

TEST_F(MachineFolderRemovalTest, BusyFileAndItsFolderGoAtTheNextRestart) {
    // The handle has to stay open during the removal, as it is what makes the log busy. Seven
    // deleted and three put off add up to the ten entries of the tree.
    auto busy = platform::openFile(data_ / "logs" / "configurator.log", {});
    ASSERT_TRUE(busy);

    const MachineFolderCleanup counts = removeMachineFolder(data_, {});

    // Deleted: runtime/endpoint.bin, runtime, Measurements (2 files, deep, itself), transactions.
    // At the restart: the busy log, logs, and the data folder that still holds them.
    EXPECT_EQ(counts, (MachineFolderCleanup{7, 3, 0, 0}));
    EXPECT_TRUE(fs::exists(data_ / "logs" / "configurator.log"));
    // Released before the reboot, so that this process no longer holds the file when the pending
    // deletions run.
    busy->close();
    EXPECT_EQ(reboot(), 0);
    EXPECT_FALSE(fs::exists(data_));
}

// One link sits directly in the data folder and one inside a subfolder. Walking through the folder
// link would delete precious/file.txt, so a link has to be recognised before anything is descended
// into or deleted.
TEST_F(MachineFolderRemovalTest, LinkIsDeletedAsALinkAndItsTargetStays) {
    write(path("outside/precious/file.txt"), "precious");
    write(path("outside/single.txt"), "single");
    fs::create_directory_symlink(path("outside/precious"), data_ / "linked-folder");
    fs::create_symlink(path("outside/single.txt"), data_ / "runtime" / "linked-file");

    const MachineFolderCleanup counts = removeMachineFolder(data_, {});

    EXPECT_EQ(counts.failed, 0u);
    EXPECT_EQ(counts.atRestart, 0u);
    EXPECT_FALSE(fs::exists(data_));
    EXPECT_TRUE(fs::exists(path("outside/precious/file.txt")));
    EXPECT_TRUE(fs::exists(path("outside/single.txt")));
}

TEST_F(MachineFolderRemovalTest, StorageFileNamesKeptLocations) {
    const std::string measurements = (data_ / "Measurements").string();
    // SetUp creates no Themes folder, so this also shows that a location need not exist to be
    // named as kept.
    const std::string themes = (data_ / "Themes").string();
    // Themes/../Themes/ comes back as Themes/, shortened but with its last separator. The number,
    // null and true are passed over, and the nested path is dropped for lying outside the data
    // folder.
    writeStorageFile(R"({"overrides": [")" + measurements + R"(", "Measurements", "\\ProgramData\\Tallomir\\Logs",
                        ")" + themes + R"(/../Themes/", 7, null, true, {"nested": "/elsewhere/outside"}],
                        "runtimeRoot": ")" + measurements + R"("})");

    const std::vector<fs::path> kept = readStorageLocations(data_);

    // The array first (keys in byte order: "overrides" < "runtimeRoot"), duplicates kept, the
    // relative, single-separator and outside paths dropped.
    EXPECT_EQ(kept, (std::vector<fs::path>{measurements, themes + "/", measurements}));
}

// Plain text, JSON cut off in the middle, bytes that are not valid UTF-8 and finally a missing
// file all give an empty list instead of an error.
TEST_F(MachineFolderRemovalTest, StorageFileThatIsNoJsonKeepsNothing) {
    for (const std::string& text : {std::string("not json"), std::string("{\"a\": "), std::string("\xff\xfe")}) {
        writeStorageFile(text);
        EXPECT_TRUE(readStorageLocations(data_).empty()) << text;
    }
    fs::remove(path("local/Zembroline/storage-locations.json"));
    EXPECT_TRUE(readStorageLocations(data_).empty());
}

// The first path is tested against the second as the folder, ignoring case and the kind of
// separator and resolving dot-dot parts. Whole names are compared: TallomirOld begins like
// Tallomir but is not inside it. An empty folder contains nothing, while a drive root contains
// what is on the drive.
TEST(CleanupPaths, SameOrInside) {
    EXPECT_TRUE(isSameOrInsidePath("C:\\data\\tallomir\\logs", "C:\\Data\\Tallomir"));
    EXPECT_TRUE(isSameOrInsidePath("C:/Data/Tallomir/", "c:\\data\\tallomir"));
    EXPECT_TRUE(isSameOrInsidePath("C:\\Data\\Tallomir\\x\\..", "C:\\Data\\Tallomir"));
    EXPECT_FALSE(isSameOrInsidePath("C:\\Data\\TallomirOld", "C:\\Data\\Tallomir"));
    EXPECT_FALSE(isSameOrInsidePath("C:\\Data", "C:\\Data\\Tallomir"));
    EXPECT_FALSE(isSameOrInsidePath("C:\\Data", ""));
    EXPECT_TRUE(isSameOrInsidePath("C:\\anything", "C:\\"));

    EXPECT_TRUE(isAbsoluteStoredPath("C:\\x"));
    EXPECT_TRUE(isAbsoluteStoredPath("c:/x"));
    EXPECT_TRUE(isAbsoluteStoredPath("\\\\server\\share"));
    EXPECT_TRUE(isAbsoluteStoredPath("\\\\?\\C:\\x"));
    EXPECT_TRUE(isAbsoluteStoredPath("\\??\\C:\\x"));
    EXPECT_TRUE(isAbsoluteStoredPath("/home/user/x"));
    // A single leading backslash lacks the drive, and C:x depends on the current folder of drive
    // C, so neither fixes a place on its own.
    EXPECT_FALSE(isAbsoluteStoredPath("\\x"));
    EXPECT_FALSE(isAbsoluteStoredPath("C:x"));
    EXPECT_FALSE(isAbsoluteStoredPath("x\\y"));
    EXPECT_FALSE(isAbsoluteStoredPath("//"));
}

}  // namespace
