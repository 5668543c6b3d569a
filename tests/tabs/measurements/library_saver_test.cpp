// Saving library.json: requests during a running write collapse into one later write of the
// lists as they are then; a failed write keeps the old file and says why.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>

#include "tabs/measurements/library/library_document.hpp"
#include "tabs/measurements/library/library_saver.hpp"
#include "held_wake.hpp"
#include "temporary_folder.hpp"
#include "test_files.hpp"

namespace zemb {
namespace {

struct Reports {
    std::vector<std::pair<std::string, bool>> items;
};

struct SaverRig {
    test::TemporaryFolder folder{"measurements"};
    std::vector<MeasurementLibraryEntry> entries;
    int snapshots = 0;
    int rebuilds = 0;
    Reports reports;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    bool gated = false;

    LibrarySaver::Hooks hooks() {
        LibrarySaver::Hooks h;
        h.snapshot = [this] {
            ++snapshots;
            return LibrarySnapshot{{}, entries, {}};
        };
        h.rebuildIndex = [this] { ++rebuilds; };
        h.report = [this](const std::string& text, bool status) { reports.items.emplace_back(text, status); };
        // Holds the write until the test lets it finish, so "a write is running" is certain.
        h.write = [gate = gate, gated = gated](const std::filesystem::path& path, const LibrarySnapshot& snapshot,
                                               std::string& error) {
            if (gated) gate.wait();
            return writeLibraryDocument(path, snapshot, error);
        };
        return h;
    }
    std::filesystem::path path() const { return folder / "General" / "library.json"; }
};

MeasurementLibraryEntry entry(const std::string& id) {
    MeasurementLibraryEntry e;
    e.id = id;
    return e;
}

TEST(LibrarySaver, RequestsDuringAWriteCollapseIntoOneLaterWrite) {
    SaverRig rig;
    rig.gated = true;
    LibrarySaver saver(rig.path(), rig.hooks());
    rig.entries = {entry("first")};
    saver.saveInBackground(false);
    ASSERT_TRUE(saver.holdsResult());

    rig.entries.push_back(entry("second"));
    for (int i = 0; i < 3; ++i) saver.saveInBackground(false);
    EXPECT_TRUE(saver.pendingAgain());
    EXPECT_EQ(rig.snapshots, 1);

    rig.release.set_value();
    saver.waitForRunningWrite();
    rig.entries.push_back(entry("third"));  // the pending write takes the lists as they are now
    saver.poll();
    EXPECT_EQ(rig.snapshots, 2);
    EXPECT_EQ(rig.rebuilds, 1);
    saver.waitForRunningWrite();
    saver.poll();
    EXPECT_FALSE(saver.holdsResult());
    EXPECT_EQ(rig.snapshots, 2);
    EXPECT_TRUE(rig.reports.items.empty());
    EXPECT_EQ(loadLibraryDocument(rig.path()).content.entries.size(), 3u);
}

// The frame a write's wake brings collects it: a program in the background gets no other frame,
// so a failed write would go unsaid and a pending one unstarted. The wake holds its worker until
// that frame looked.
TEST(LibrarySaver, TheFrameAWriteWakesCollectsIt) {
    SaverRig rig;
    test::HeldWake wake;
    LibrarySaver::Hooks hooks = rig.hooks();
    hooks.wake = wake.function();
    LibrarySaver saver(rig.path(), hooks);
    auto broken = entry("broken");
    broken.localPath = std::string("/lib/\xff.txt");  // cannot be written as UTF-8
    rig.entries = {broken};
    wake.arm();
    saver.saveInBackground(false);
    ASSERT_TRUE(wake.waitForWake());
    saver.poll();
    const bool collected = !saver.holdsResult();
    const std::size_t reported = rig.reports.items.size();
    wake.release();
    saver.waitForRunningWrite();
    EXPECT_TRUE(collected);
    EXPECT_EQ(reported, 1u);
}

// At exit the write that waited for a running one is carried out, not dropped with the tab.
TEST(LibrarySaver, APendingWriteIsCarriedOutAtExit) {
    SaverRig rig;
    rig.gated = true;
    std::optional<LibrarySaver> saver(std::in_place, rig.path(), rig.hooks());
    rig.entries = {entry("first")};
    saver->saveInBackground(false);
    rig.entries.push_back(entry("second"));
    saver->saveInBackground(false);
    ASSERT_TRUE(saver->pendingAgain());

    rig.release.set_value();
    EXPECT_TRUE(saver->finishPendingWrite());
    EXPECT_FALSE(saver->pendingAgain());
    EXPECT_FALSE(saver->holdsResult());
    saver.reset();
    EXPECT_EQ(loadLibraryDocument(rig.path()).content.entries.size(), 2u);
    EXPECT_TRUE(rig.reports.items.empty());
}

TEST(LibrarySaver, FailedWriteKeepsTheOldDocumentAndSaysWhy) {
    SaverRig rig;
    LibrarySaver saver(rig.path(), rig.hooks());
    rig.entries = {entry("kept")};
    ASSERT_TRUE(saver.save());
    EXPECT_EQ(rig.rebuilds, 1);
    const std::string before = test::readAll(rig.path());

    auto broken = entry("broken");
    broken.localPath = std::string("/lib/\xff\xfe.txt");  // cannot be written as UTF-8
    rig.entries.push_back(broken);
    EXPECT_FALSE(saver.save());
    ASSERT_EQ(rig.reports.items.size(), 1u);
    EXPECT_TRUE(rig.reports.items[0].first.starts_with("Could not save measurement library: Cannot write "))
        << rig.reports.items[0].first;
    EXPECT_TRUE(rig.reports.items[0].second);  // shown as the status
    EXPECT_EQ(test::readAll(rig.path()), before);

    // The same failure from a background write is shown once it is collected.
    saver.saveInBackground(false);
    saver.waitForRunningWrite();
    saver.poll();
    ASSERT_EQ(rig.reports.items.size(), 2u);
    EXPECT_TRUE(rig.reports.items[1].second);
    EXPECT_EQ(test::readAll(rig.path()), before);
}

// A save collects a failed background write first and only reports it (status untouched).
TEST(LibrarySaver, SaveCollectsAFailedBackgroundWriteAsAReportOnly) {
    SaverRig rig;
    LibrarySaver saver(rig.path(), rig.hooks());
    auto broken = entry("broken");
    broken.localPath = std::string("/lib/\xff.txt");
    rig.entries = {broken};
    saver.saveInBackground(false);
    rig.entries = {entry("fine")};
    EXPECT_TRUE(saver.save());
    ASSERT_EQ(rig.reports.items.size(), 1u);
    EXPECT_FALSE(rig.reports.items[0].second);
    EXPECT_FALSE(saver.holdsResult());
}

TEST(LibrarySaver, ProtectedUnreadableDocumentIsMovedAsideBeforeTheFirstWrite) {
    SaverRig rig;
    std::filesystem::create_directories(rig.path().parent_path());
    std::ofstream(rig.path()) << "not json";
    LibrarySaver saver(rig.path(), rig.hooks());
    saver.protectUnreadableDocument();
    rig.entries = {entry("new")};
    ASSERT_TRUE(saver.save());
    int kept = 0;
    for (const auto& item : std::filesystem::directory_iterator(rig.path().parent_path())) {
        if (!item.path().filename().string().starts_with("library.json.corrupt-")) continue;
        ++kept;
        EXPECT_EQ(test::readAll(item.path()), "not json");
    }
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(loadLibraryDocument(rig.path()).content.entries.size(), 1u);
}

}  // namespace
}  // namespace zemb
