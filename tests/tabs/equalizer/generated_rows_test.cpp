// Averaged and baked rows, the bound on generated rows, folders, palette colours, and opening a
// row's source.
#include <cmath>

#include "equalizer_test_support.hpp"
#include "tabs/equalizer/undo/undo_steps.hpp"
#include "tabs/equalizer/state/state_file.hpp"
#include "tabs/equalizer/channels/channel_corrections.hpp"
#include "platform/file_manager.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"

namespace zemb::test {
namespace {

// Builds small lists of flat curves and checks what averaging, baking, grouping and copying do to
// the rows around them. Rows are addressed by index, and a generated row is inserted straight
// after the last row it was made from, so later indexes shift by one and the tests count rows anew
// after each step. The last two tests put single rows into the list directly and follow
// goToSource, first through recording openers and then through real desktop openings that fail.
class GeneratedRows : public EqualizerTabTest {
protected:
    void SetUp() override {
        EqualizerTabTest::SetUp();
        tab = makeTab();
    }
    // The id comes from the name, which lets a test tell rows apart by key as well as by name. All
    // three levels are equal, so averages can be worked out in the head.
    std::shared_ptr<Measurement> add(const std::string& name, float level = 0.0f) {
        auto m = testMeasurement("id:" + name, name, {500.0f, 1000.0f, 2000.0f}, {level, level, level});
        equalizer::addMeasurement(*tab, m, false);
        return tab->rowList().measurements().back().measurement;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& row : tab->rowList().measurements()) out.push_back(row.measurement->name);
        return out;
    }
    std::unique_ptr<EqualizerTab> tab;
};

TEST_F(GeneratedRows, AveragingTwoRowsMakesAProtectedFolderAndThreeRowsAPlainRow) {
    add("A", 2.0f);
    add("B", 4.0f);
    add("C", 9.0f);
    // The new row goes in at index 2, behind B, and pushes C from 2 to 3.
    ASSERT_TRUE(equalizer::addAverageRow(*tab, {0, 1}, "A / B Average"));
    ASSERT_EQ(names(), (std::vector<std::string>{"A", "B", "A / B Average", "C"}));
    const auto& folder = tab->rowList().measurements()[2];
    EXPECT_TRUE(folder.generated && folder.protectedGenerated);
    EXPECT_EQ(folder.folderRole, MeasurementOrigin::Folder);
    EXPECT_EQ(tab->rowList().measurements()[0].folderRole, MeasurementOrigin::Left);
    EXPECT_EQ(tab->rowList().measurements()[1].folderRole, MeasurementOrigin::Right);
    EXPECT_EQ(tab->rowList().measurements()[0].folderId, folder.folderId);
    EXPECT_EQ(folder.measurement->frequencies, tab->graphView().displayGrid());
    // The mean of the flat 2 dB and 4 dB curves. The row is sampled on the display grid, not on
    // the three frequencies of its sources.
    EXPECT_NEAR(folder.measurement->levelsDb[100], 3.0f, 1e-5);
    EXPECT_TRUE(folder.measurement->id.starts_with("generated:average:"));
    EXPECT_EQ(equalizer::displayOrder(*tab), (std::vector<std::int32_t>{2, 0, 1, 3}))
        << "channels listed under the folder";

    // Index 3 is C, moved there by the folder. The mean is (2 + 4 + 9) / 3 = 5 dB, and the empty
    // name falls back to "Average".
    ASSERT_TRUE(equalizer::addAverageRow(*tab, {0, 1, 3}, ""));
    const auto& plain = tab->rowList().measurements()[4];
    EXPECT_EQ(plain.measurement->name, "Average");
    EXPECT_TRUE(plain.generated);
    EXPECT_FALSE(plain.protectedGenerated);
    EXPECT_EQ(plain.folderRole, MeasurementOrigin::None);
    EXPECT_NEAR(plain.measurement->levelsDb[100], 5.0f, 1e-5);

    // An average needs two rows that exist: index 99 does not count, which leaves one.
    EXPECT_FALSE(equalizer::addAverageRow(*tab, {0}, "one"));
    EXPECT_FALSE(equalizer::addAverageRow(*tab, {0, 99}, "one row named"));
}

TEST_F(GeneratedRows, BakingCarriesOffsetAndTiltIntoAMonoGeneratedRow) {
    add("A");
    tab->rowList().measurements()[0].offsetDb = 3.0f;
    tab->rowList().measurements()[0].tiltDbPerOct = 1.0f;
    // A right channel on the source shows that baking drops it and does not copy it along.
    tab->rowList().measurements()[0].measurement->rightLevelsDb = {1.0f, 1.0f, 1.0f};
    ASSERT_TRUE(equalizer::bakeMeasurement(*tab, 0));
    ASSERT_EQ(tab->rowList().measurements().size(), 2u);
    const auto& baked = tab->rowList().measurements()[1];
    EXPECT_EQ(baked.measurement->name, "A Baked");
    EXPECT_EQ(tab->channelCorrectionStatus.text(), "Baked A Baked");
    EXPECT_TRUE(baked.measurement->rightLevelsDb.empty());
    // The offset is now part of the levels; left on the row as well, it would be applied twice.
    EXPECT_EQ(baked.offsetDb, 0.0f);
    ASSERT_EQ(baked.measurement->levelsDb.size(), 3u);
    // 500 Hz is an octave below the 1 kHz pivot: 0 + 3 offset - 1 tilt = 2 dB. At 1 kHz the tilt
    // adds nothing, and at 2 kHz it adds 1, giving 4 dB.
    EXPECT_NEAR(baked.measurement->levelsDb[0], 2.0f, 1e-5);
    EXPECT_NEAR(baked.measurement->levelsDb[1], 3.0f, 1e-5);
    EXPECT_NEAR(baked.measurement->levelsDb[2], 4.0f, 1e-5);

    // The attached row also carries the active preset's equalizer.
    equalizer::selectMeasurement(*tab, 0);
    // At its centre frequency the filter adds its whole 6 dB, so the middle point becomes 3 + 6 =
    // 9 dB.
    tab->profile.activePreset()->bands.push_back(EQBand{EQFilterType::Peaking, 1000.0f, 6.0f, 1.0f, true});
    ASSERT_TRUE(equalizer::bakeMeasurement(*tab, 0));
    // Index 1 is the new row: it went in right after A and moved the first baked row to index 2.
    EXPECT_NEAR(tab->rowList().measurements()[1].measurement->levelsDb[1], 9.0f, 0.05);
}

// Inserting a row moves every row a member of the tab holds, not only the attached one.
TEST_F(GeneratedRows, InsertedRowsKeepEveryHeldRowOnItsMeasurement) {
    // The marks below hold rows 2 and 3 only, C and D, which lie behind both insertion points and
    // therefore have to move twice.
    for (const char* name : {"A", "B", "C", "D"}) add(name);
    equalizer::selectMeasurement(*tab, 2);
    tab->rowList().flatMeasurementIdx() = 3;
    tab->rowMarks().colorPickerRow() = 2;
    tab->rowMarks().curveEditorOpen() = true;
    tab->rowMarks().curveEditorRow() = 3;
    tab->rowMarks().offsetDragRow() = 2;
    tab->rowMarks().offsetEditRow() = 3;
    tab->rowMarks().renamePopupRow() = 2;
    // Left row 2, right row 3: the dialog holds two rows, and both have to follow.
    tab->channelCorrections().openDialog(2, 3);
    // Kind 1 is a measurement row, so the index points into the same list and shifts with it.
    tab->rowMarks().highlight() = {1, 3};
    const auto at = [&](std::int32_t row) { return tab->rowList().measurements().at(row).measurement->name; };
    // Baking A inserts at 1, so C goes from 2 to 3. Averaging rows 0, 1 and 2 then inserts at 3,
    // and C goes on to 4.
    for (const char* step : {"bake", "average"}) {
        SCOPED_TRACE(step);
        // The names are read before the step, since an index alone cannot show whether it still
        // means the same measurement.
        const std::string attached = at(tab->rowList().attachedMeasIdx()),
                          flat = at(tab->rowList().flatMeasurementIdx());
        const std::string picker = at(tab->rowMarks().colorPickerRow()), editor = at(tab->rowMarks().curveEditorRow());
        const std::string drag = at(tab->rowMarks().offsetDragRow()), edit = at(tab->rowMarks().offsetEditRow());
        const std::string rename = at(tab->rowMarks().renamePopupRow()),
                          left = at(tab->channelCorrections().channelCorrectionLeftRow());
        const std::string right = at(tab->channelCorrections().channelCorrectionRightRow()),
                          lit = at(tab->rowMarks().highlight().index);
        if (std::string(step) == "bake")
            ASSERT_TRUE(equalizer::bakeMeasurement(*tab, 0));
        else
            ASSERT_TRUE(equalizer::addAverageRow(*tab, {0, 1, 2}, "avg"));
        EXPECT_EQ(at(tab->rowList().attachedMeasIdx()), attached);
        EXPECT_EQ(at(tab->rowList().flatMeasurementIdx()), flat);
        EXPECT_EQ(at(tab->rowMarks().colorPickerRow()), picker);
        EXPECT_EQ(at(tab->rowMarks().curveEditorRow()), editor);
        EXPECT_EQ(at(tab->rowMarks().offsetDragRow()), drag);
        EXPECT_EQ(at(tab->rowMarks().offsetEditRow()), edit);
        EXPECT_EQ(at(tab->rowMarks().renamePopupRow()), rename);
        EXPECT_EQ(at(tab->channelCorrections().channelCorrectionLeftRow()), left);
        EXPECT_EQ(at(tab->channelCorrections().channelCorrectionRightRow()), right);
        EXPECT_EQ(at(tab->rowMarks().highlight().index), lit);
        // Moving the rows must not close what is open on them.
        EXPECT_TRUE(tab->rowMarks().curveEditorOpen());
        EXPECT_TRUE(tab->channelCorrections().channelCorrectionOpen());
    }
}

TEST_F(GeneratedRows, GeneratedRowsBeyondThirtyTwoArePrunedWithoutUndo) {
    // Marking the rows as generated by hand fills the bound of 32 exactly, with none of them
    // protected.
    for (int i = 0; i < 32; ++i) {
        add("g" + std::to_string(i));
        tab->rowList().measurements().back().generated = true;
    }
    add("base");
    // The plain row sits behind the 32 generated ones, at index 32.
    equalizer::selectMeasurement(*tab, 32);
    ASSERT_TRUE(equalizer::bakeMeasurement(*tab, 32));  // the 33rd: the first prunable generated row goes
    // 33 rows plus the baked one make 34, and pruning g0 brings them back to 33. It also shifts
    // "base" to 31 and its baked row to 32.
    ASSERT_EQ(tab->rowList().measurements().size(), 33u);
    EXPECT_EQ(tab->rowList().measurements()[0].measurement->name, "g1");
    EXPECT_EQ(tab->rowList().measurements()[32].measurement->name, "base Baked");
    EXPECT_EQ(tab->channelCorrectionStatus.text(), "Baked base Baked");
    EXPECT_EQ(tab->undoSteps().undoCount(), 0u);

    // With every other generated row protected, the baked row itself is the one that goes, and it
    // is not reported as baked.
    for (auto& row : tab->rowList().measurements()) row.protectedGenerated = row.generated;
    // The second baked row goes in at 32 and is the only unprotected generated one, so it is
    // pruned at once and the call reports failure.
    EXPECT_FALSE(equalizer::bakeMeasurement(*tab, 31));
    EXPECT_EQ(tab->rowList().measurements().size(), 33u);
    // This is the protected row of the first bake, back at its old index.
    EXPECT_EQ(tab->rowList().measurements()[32].measurement->name, "base Baked");
    EXPECT_FALSE(tab->channelCorrectionStatus.text().starts_with("Baked"));
    // The message still names the row that could not be kept.
    EXPECT_NE(tab->channelCorrectionStatus.text().find("base Baked"), std::string::npos);
}

TEST_F(GeneratedRows, PaletteColoursAreHandedOutOnceAndOwnColoursWin) {
    add("A");
    add("B");
    // Adding rows may already have marked the state as changed, so it is cleared to see what
    // assigning colours does by itself.
    tab->stateFile().markSaved();
    equalizer::assignPaletteColors(*tab);
    EXPECT_TRUE(tab->stateFile().dirty());
    const std::uint32_t a = tab->rowList().measurements()[0].paletteRgba,
                        b = tab->rowList().measurements()[1].paletteRgba;
    // 0 means no colour, so an assigned colour must differ from it.
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    tab->stateFile().markSaved();
    equalizer::assignPaletteColors(*tab);
    EXPECT_FALSE(tab->stateFile().dirty()) << "rows that have a colour keep it";
    // The user's colour lies in a field of its own, and the palette colour stays underneath it.
    tab->rowList().measurements()[1].colorRgba = 0x11223344u;
    EXPECT_EQ(equalizer::rowColor(*tab, 1), 0x11223344u);
    EXPECT_EQ(equalizer::rowColor(*tab, 0), a);
    // A row that does not exist has no colour, and asking for it is allowed.
    EXPECT_EQ(equalizer::rowColor(*tab, 7), 0u);
}

TEST_F(GeneratedRows, RowKeysAndFoldersNeedDistinctRows) {
    add("A");
    // Without an id the key is made from the row's index and name, as the next checks show. Such a
    // key changes when the row moves.
    equalizer::addMeasurement(*tab, testMeasurement("", "L", {500.0f, 1000.0f}, {0.0f, 1.0f}), false);
    EXPECT_EQ(equalizer::rowKey(*tab, 0), "id:A");
    EXPECT_EQ(equalizer::rowKey(*tab, 1), "measurement:1:L");
    EXPECT_EQ(equalizer::rowKey(*tab, 5), "");
    EXPECT_FALSE(equalizer::groupAsFolder(*tab, {0, 0}, 1, "f")) << "both channels one row";
    EXPECT_FALSE(equalizer::groupAsFolder(*tab, {0, 1}, 1, "")) << "no folder id";
    EXPECT_FALSE(equalizer::groupAsFolder(*tab, {0}, 1, "f"));
    // The refused calls must leave no half-made folder behind: row 0 would otherwise already be
    // marked as a channel.
    EXPECT_EQ(tab->rowList().measurements()[0].folderRole, MeasurementOrigin::None);
}

TEST_F(GeneratedRows, AFolderTakesOnlyItsOwnRowsAndNotTheirCopies) {
    add("A");
    add("B");
    add("C");
    add("D");
    ASSERT_TRUE(equalizer::addAverageRow(*tab, {0, 1}, "A / B Average"));  // A, B, folder, C, D
    // The copy goes in at index 1, so the order is now A, A Copy, B, folder, C, D, and the folder
    // stands at 3.
    equalizer::duplicateMeasurements(*tab, {0});                           // the copy keeps A's id, outside the folder
    ASSERT_EQ(tab->rowList().measurements()[1].measurement->name, "A Copy");
    // Kept as a string of its own, because the rows it is read from move with the later
    // insertions.
    const std::string abFolder = tab->rowList().measurements()[3].folderId;

    // C and D stand at 4 and 5, and their folder lands at 6. Grouping by measurement id could
    // catch the copy here, as it shares A's.
    ASSERT_TRUE(equalizer::addAverageRow(*tab, {4, 5}, "C / D Average"));
    EXPECT_EQ(tab->rowList().measurements()[1].folderRole, MeasurementOrigin::None)
        << "an unrelated folder moved the copy";
    EXPECT_TRUE(tab->rowList().measurements()[1].folderId.empty());
    // A and B, with the copy between them left out.
    EXPECT_EQ(equalizer::folderChildren(*tab, abFolder), (std::vector<std::int32_t>{0, 2}));

    add("E");  // row 7
    // The folder follows E and lands at 8. Its left channel is the copy, whose id also belongs to
    // A at row 0.
    ASSERT_TRUE(equalizer::addAverageRow(*tab, {1, 7}, "Copy / E Average"));
    const std::string copyFolder = tab->rowList().measurements()[8].folderId;
    EXPECT_EQ(equalizer::folderChildren(*tab, copyFolder), (std::vector<std::int32_t>{1, 7}))
        << "the copy, not its original";
    EXPECT_EQ(tab->rowList().measurements()[0].folderId, abFolder);
    EXPECT_EQ(tab->rowList().measurements()[0].folderRole, MeasurementOrigin::Left);
}

// Only checked web addresses reach the desktop's opener; a local file is only shown in its folder.
TEST_F(GeneratedRows, GoToSourceOpensCheckedAddressesAndShowsLocalFiles) {
    // The file really exists, which is what sets the local cases apart from the "missing/file.txt"
    // one.
    const std::filesystem::path file = folder_.path() / "measured.txt";
    writeFile(file, "20 0\n");
    // The cases fix the order of the lookup: a refused sourceUrl does not end it, and an existing
    // file named by the id comes before an address in sourceId. The expected opened and shown
    // strings are empty where that opener must not be called.
    struct Case {
        const char* name;
        std::string sourceUrl, id, sourceId;
        bool result;
        std::string opened, shown;
    } cases[] = {
        {"web address", "https://example.org/a b", "", "", true, "https://example.org/a b", ""},
        {"local file", "", file.string(), "https://ignored.example", true, "", file.string()},
        {"refused address falls through to the file", "file:///bin/sh", file.string(), "", true, "", file.string()},
        {"source id address", "", "missing/file.txt", "https://example.org/x", true, "https://example.org/x", ""},
        {"address with user info", "", "", "https://user@example.org/", false, "", ""},
        {"not an address", "javascript:alert(1)", "", "ftp://example.org", false, "", ""},
        {"nothing", "", "", "", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has the list to itself, so row 0 is its row. The row is pushed directly,
        // without going through addMeasurement.
        tab->rowList().measurements().clear();
        auto m = testMeasurement(c.id, "m", {20.0f, 200.0f}, {0.0f, 0.0f});
        m->sourceUrl = c.sourceUrl;
        m->sourceId = c.sourceId;
        EqualizerTab::MeasurementRow row;
        row.measurement = m;
        tab->rowList().measurements().push_back(row);
        std::string opened, shown;
        // The openers write into this pass's two strings by reference, so they are set anew in
        // each pass, before goToSource runs.
        tab->frameUi().openers = {[&](const std::string& address) {
                                      opened = address;
                                      return true;
                                  },
                                  [&](const std::filesystem::path& path) {
                                      shown = path.string();
                                      return true;
                                  }};
        EXPECT_EQ(equalizer::goToSource(*tab, 0), c.result);
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(shown, c.shown);
    }
}

// Through the shell's openings a refused opening is not lost: the opener's failure comes back on a
// later frame, naming the address or, for a local file, the folder that was to be opened.
TEST_F(GeneratedRows, OpeningFailuresOfSourcesComeBackOnALaterFrame) {
    const std::filesystem::path file = folder_.path() / "kept" / "measured.txt";
    writeFile(file, "20 0\n");
    const std::filesystem::path opener = folder_.path() / "no-file-manager";
    writeFile(opener, "#!/bin/sh\nexit 3\n");
    // Without the execute permission the script could not be started at all, which is a different
    // failure.
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    std::mutex mutex;
    std::condition_variable woken;
    int wakes = 0;
    auto openings = std::make_shared<platform::DesktopOpenings>(
        [&] {
            // The wake-up may come from another thread, so the counter is touched only under the
            // mutex.
            std::lock_guard lock(mutex);
            ++wakes;
            woken.notify_all();
        },
        opener, std::chrono::milliseconds(60000));
    tab->frameUi().openers = equalizer::sourceOpenersThrough(openings);
    // The empty id makes the pass for the web address, the path the one for the local file.
    for (const std::string& id : {std::string(), file.string()}) {
        auto m = testMeasurement(id, "m", {20.0f, 200.0f}, {0.0f, 0.0f});
        if (id.empty()) m->sourceUrl = "https://example.org/graph";
        EqualizerTab::MeasurementRow row;
        row.measurement = m;
        tab->rowList().measurements().assign(1, row);
        EXPECT_TRUE(equalizer::goToSource(*tab, 0));  // started, the answer still out
    }
    std::unique_lock lock(mutex);
    // The predicate counts wake-ups that came before the wait began, and it ignores spurious ones.
    ASSERT_TRUE(woken.wait_for(lock, std::chrono::seconds(60), [&] { return wakes >= 2; }));
    lock.unlock();
    // The failures come in the order of the requests, and the local file is reported as the folder
    // holding it.
    EXPECT_EQ(openings->takeFailures(),
              (std::vector<std::string>{"https://example.org/graph", (folder_.path() / "kept").string()}));
    EXPECT_TRUE(openings->takeFailures().empty());  // each failure is told once
}

}  // namespace
}  // namespace zemb::test
