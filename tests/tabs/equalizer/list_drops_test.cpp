// Items dropped on the lists: imports by kind, targets from rows, desktop files by drop zone and
// their summary, the measurement behind a dragged item, and a dragged folder's two channels.
#include <fstream>
#include <optional>

#include "equalizer_ui_frames.hpp"
#include "logging/logger.hpp"
#include "native_ui/drag_drop/os_drops.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/drag/list_drops.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"

namespace zemb::test {
namespace {

using DragDrop::DragItem;
using DragDrop::ItemType;

// Two measurement rows, A and B, and two drop zones set side by side with a gap between x 100 and
// 200, so a test picks its zone by the point alone and needs no drawn frame.
class ListDrops : public EqualizerTabTest {
protected:
    void SetUp() override {
        EqualizerTabTest::SetUp();
        tab = makeTab();
        for (const char* name : {"A", "B"})
            equalizer::addMeasurement(
                *tab, testMeasurement(std::string("id:") + name, name, {100.0f, 1000.0f}, {1.0f, 2.0f}), false);
        // Rects are left, top, right, bottom. A zone takes drops only while its valid flag is set
        // as well.
        tab->frameUi().measurementsDropRect = {0, 0, 100, 100};
        tab->frameUi().measurementsDropValid = true;
        tab->frameUi().targetsDropRect = {200, 0, 300, 100};
        tab->frameUi().targetsDropValid = true;
    }
    // Writes a readable four-point file, one frequency and level per line, into the test folder.
    // An import names its curve after the file without the extension, so a.txt becomes "a".
    std::filesystem::path measurementFile(const std::string& name) {
        const auto path = folder_.path() / name;
        writeFile(path, "20 1\n200 2\n2000 3\n20000 4\n");
        return path;
    }
    std::unique_ptr<EqualizerTab> tab;
};

// The kind of the item chooses the path, and for rows and targets the number after the colon is an
// index into the current list. An import that succeeds adds one row at the end, except for a row
// that is already in the list.
TEST_F(ListDrops, ItemsAreImportedByTheirKind) {
    // Hidden first, so that the import has something to change: with the row count staying at 2,
    // visibility is the only sign that it worked.
    tab->rowList().measurements()[1].visible = false;
    EXPECT_TRUE(equalizer::importDragDropItem(*tab, DragItem(ItemType::Measurement, "eq-meas:1"), false));
    EXPECT_TRUE(tab->rowList().measurements()[1].visible) << "an own row is shown again, not added";
    EXPECT_EQ(tab->rowList().measurements().size(), 2u);
    // An index must be a number through to its end and lie within the list. "7x" has a trailing
    // letter and 9 is past the two rows, so neither adds anything.
    EXPECT_FALSE(equalizer::importDragDropItem(*tab, DragItem(ItemType::Measurement, "eq-meas:7x"), false));
    EXPECT_FALSE(equalizer::importDragDropItem(*tab, DragItem(ItemType::Measurement, "eq-meas:9"), false));

    EXPECT_TRUE(equalizer::importDragDropItem(
        *tab, DragItem(ItemType::Measurement, measurementFile("file.txt").string()), false));
    EXPECT_EQ(tab->rowList().measurements().size(), 3u);

    EXPECT_TRUE(equalizer::importDragDropItem(*tab, DragItem(ItemType::TargetCurve, "eq-target:0"), false));
    EXPECT_EQ(tab->rowList().measurements().back().measurement->name, "Flat");

    EXPECT_FALSE(equalizer::importDragDropItem(*tab, DragItem(ItemType::ProfileFile, "p"), false))
        << "no resolver installed";
    // Profile items carry no curve the tab can read by itself; this hook supplies the measurement,
    // and without it the same item was refused above.
    tab->frameUi().resolvers.dragMeasurement = [](const DragItem&) {
        return testMeasurement("id:profile", "Profile", {100.0f, 1000.0f}, {0.0f, 0.0f});
    };
    EXPECT_TRUE(equalizer::importDragDropItem(*tab, DragItem(ItemType::ProfileFile, "p"), false));
    EXPECT_FALSE(equalizer::importDragDropItem(*tab, DragItem(ItemType::AudioFile, "a.wav"), false));

    // Several items: only when all are measurements.
    const std::size_t before = tab->rowList().measurements().size();
    // The audio item spoils the whole list, so even x.txt, which could be read, is left out. The
    // next call holds two measurements and adds both rows.
    equalizer::importMeasurementItems(
        *tab, {DragItem(ItemType::Measurement, measurementFile("x.txt").string()), DragItem(ItemType::AudioFile, "a")});
    EXPECT_EQ(tab->rowList().measurements().size(), before);
    equalizer::importMeasurementItems(*tab, {DragItem(ItemType::Measurement, measurementFile("y.txt").string()),
                                             DragItem(ItemType::Measurement, measurementFile("z.txt").string())});
    EXPECT_EQ(tab->rowList().measurements().size(), before + 2);
}

TEST_F(ListDrops, TargetListTakesRowsAndFilesButNotItsOwnTargets) {
    const std::size_t targets = tab->targetList().targets().size();
    equalizer::importTargetDragItem(*tab, DragItem(ItemType::TargetCurve, "eq-target:0"));
    EXPECT_EQ(tab->targetList().targets().size(), targets) << "an own target dropped back changes nothing";

    // The offset is added to each level when the row becomes a target: A's 1 and 2 dB become 6 and
    // 7. The target keeps the row's plain name.
    tab->rowList().measurements()[0].offsetDb = 5.0f;
    equalizer::importTargetDragItem(*tab, DragItem(ItemType::Measurement, "eq-meas:0"));
    ASSERT_EQ(tab->targetList().targets().size(), targets + 1);
    EXPECT_EQ(tab->targetList().targets().back().name, "A");
    EXPECT_EQ(tab->targetList().targets().back().levels, (std::vector<float>{6.0f, 7.0f}))
        << "the row's adjusted curve";

    equalizer::importTargetDragItem(*tab, DragItem(ItemType::Measurement, measurementFile("t.txt").string()));
    EXPECT_EQ(tab->targetList().targets().size(), targets + 2);
}

// A drop is answered in two stages: importOsFilesAt only sorts files into queued and rejected,
// then the files are read, and pump() adds the results and reports one summary per drop.
TEST_F(ListDrops, DesktopFilesGoToTheZoneUnderThePoint) {
    Wakes wakes;
    tab->frameHooks().setWake([&] { wakes(); });
    std::vector<std::pair<std::size_t, std::size_t>> summaries;
    tab->importSummaryCallback = [&](std::size_t imported, std::size_t offered) {
        summaries.emplace_back(imported, offered);
    };
    // 600 files: 511 items and the overflow notice standing for the other 89.
    std::vector<DragItem> items;
    // These paths do not exist, but that shows only on reading: all 511 are queued and none ends
    // up imported.
    for (int i = 0; i < 511; ++i) items.emplace_back(ItemType::Measurement, "/missing/" + std::to_string(i) + ".txt");
    DragItem notice(ItemType::None, "OS drop exceeded the 512-file limit");
    // The notice counts as one rejected file plus its count, 1 + 88 = 89, which with the 511
    // queued makes the 600 dropped.
    notice.count = 88;
    items.push_back(notice);
    const auto many = tab->importOsFilesAt(items, 50, 50);
    EXPECT_TRUE(many.handled);
    EXPECT_EQ(many.queued, 511u);
    EXPECT_EQ(many.rejected, 89u);
    // Zero for any drop that has only been queued; the real number comes with the summary.
    EXPECT_EQ(many.imported, 0u);

    // x 250 lies in the targets zone, from 200 to 300.
    const auto two = tab->importOsFilesAt({DragItem(ItemType::Measurement, measurementFile("a.txt").string()),
                                           DragItem(ItemType::Measurement, measurementFile("b.txt").string())},
                                          250, 50);
    EXPECT_TRUE(two.handled);
    EXPECT_EQ(two.queued, 1u) << "the target list takes one file";
    EXPECT_EQ(two.rejected, 1u);

    // x 150 falls in the gap between the zones, so the drop is left unhandled. Below, the point is
    // inside the targets rect, but with its flag cleared the rect no longer counts.
    EXPECT_FALSE(tab->importOsFilesAt({DragItem(ItemType::Measurement, "x")}, 150, 50).handled);
    tab->frameUi().targetsDropValid = false;
    EXPECT_FALSE(tab->importOsFilesAt({DragItem(ItemType::Measurement, "x")}, 250, 50).handled);

    // Taken before pump(), which adds the finished target, so the later + 1 can only be a.txt.
    const std::size_t targets = tab->targetList().targets().size();
    // 511 from the first drop and 1 from the second. Missing files wake the tab too, while the
    // rejected b.txt is never read.
    wakes.waitFor(512);  // one wake per file read
    tab->fileBatches().pump();
    ASSERT_EQ(summaries.size(), 2u);
    // The second number is what was dropped, not what was queued: 511 + 89 here, and 1 + 1 for the
    // target drop.
    EXPECT_EQ(summaries[0], (std::pair<std::size_t, std::size_t>{0, 600}));
    EXPECT_EQ(summaries[1], (std::pair<std::size_t, std::size_t>{1, 2}));
    EXPECT_EQ(tab->targetList().targets().size(), targets + 1);
    EXPECT_EQ(tab->targetList().targets().back().name, "a");
}

// Files dropped from the desktop onto the drawn measurement list, handed on as the shell hands
// them: the list takes the measurements, the summary gives how many were taken of how many were
// dropped, and the files it refused are not written into the log one by one.
class DesktopDrops : public EqualizerFrames {
protected:
    // The drop handler is global and holds references to locals of the test body, so it is cleared
    // here before a later drop could call it.
    void TearDown() override {
        DragDrop::setOsDropHandler({});
        EqualizerFrames::TearDown();
    }
};

TEST_F(DesktopDrops, TheSummaryCountsTheFilesAndTheLogNamesNoneOfThem) {
    const std::filesystem::path log = folder_.path() / "zembroline.log";
    // Opened before the drop, since its size is taken below and file_size throws when the file
    // does not exist.
    ASSERT_TRUE(LogSink::instance().open({log}));
    Wakes wakes;
    tab->frameHooks().setWake([&] { wakes(); });
    std::vector<std::pair<std::size_t, std::size_t>> summaries;
    tab->importSummaryCallback = [&](std::size_t imported, std::size_t offered) {
        summaries.emplace_back(imported, offered);
    };
    const auto good = folder_.path() / "good.txt";
    writeFile(good, "20 1\n200 2\n2000 3\n20000 4\n");
    const auto broken = folder_.path() / "broken.txt";
    writeFile(broken, "not a measurement\n");
    const auto photo = folder_.path() / "photo.png";
    writeFile(photo, "\x89PNG\r\n");
    const auto gone = folder_.path() / "gone.txt";
    // The list has to be drawn once before its drop rect and valid flag can be read.
    frame();
    const auto& list = tab->frameUi().measurementsDropRect;
    ASSERT_TRUE(tab->frameUi().measurementsDropValid);
    // The handler takes the drop point from the mouse position, so the pointer must be over the
    // middle of the list before the drop is handed on.
    moveTo(ImVec2((list[0] + list[2]) * 0.5f, (list[1] + list[3]) * 0.5f));
    // Stays empty unless the handler runs, which tells a drop that never arrived from one that was
    // turned down.
    std::optional<equalizer::OsFileImportResult> dropped;
    DragDrop::setOsDropHandler([&](const std::vector<DragItem>& items) {
        const ImVec2 at = ImGui::GetIO().MousePos;
        dropped = tab->importOsFilesAt(items, at.x, at.y);
    });
    const std::uintmax_t logBefore = std::filesystem::file_size(log);

    // One file that can be read, one with text that is no measurement, one of another type and one
    // that does not exist. Three are queued and one is refused at once.
    DragDrop::takeOsDrop({good.string(), broken.string(), photo.string(), gone.string()});
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(dropped->handled);
    EXPECT_EQ(dropped->queued, 3u);
    EXPECT_EQ(dropped->rejected, 1u);
    wakes.waitFor(3);  // one wake per file read
    // Drawing a frame applies the finished reads, where the test above calls pump() itself.
    frame();
    EXPECT_EQ(summaries, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 4}}));
    ASSERT_EQ(tab->rowList().measurements().size(), 1u);
    EXPECT_EQ(tab->rowList().measurements()[0].measurement->name, "good");

    // Skips what was logged before the drop, so only lines written since then are searched for the
    // names.
    std::ifstream in(log);
    in.seekg(static_cast<std::streamoff>(logBefore));
    for (std::string line; std::getline(in, line);)
        for (const char* name : {"broken.txt", "photo.png", "gone.txt"})
            EXPECT_EQ(line.find(name), std::string::npos) << line;
}

// Resolving an item gives a measurement without adding a row. Rows come back with their offset
// applied, here 1 and 2 dB raised by 2, and under a generated id in place of "id:B".
TEST_F(ListDrops, DraggedItemsResolveToMeasurements) {
    tab->rowList().measurements()[1].offsetDb = 2.0f;
    const auto adjusted = tab->measurementForDragItem(DragItem(ItemType::Measurement, "eq-meas:1"));
    ASSERT_TRUE(adjusted);
    EXPECT_EQ(adjusted->levelsDb, (std::vector<float>{3.0f, 4.0f}));
    EXPECT_TRUE(adjusted->id.starts_with("generated:adjusted:"));
    EXPECT_FALSE(tab->measurementForDragItem(DragItem(ItemType::Measurement, "eq-meas:-1")));
    EXPECT_FALSE(tab->measurementForDragItem(DragItem(ItemType::Measurement, "/no/such/file.txt")));
    const auto target = tab->measurementForDragItem(DragItem(ItemType::TargetCurve, "eq-target:0"));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->sourceId, "Equalizer Target");
    EXPECT_EQ(target->name, "Flat");
    // The kind is checked as well as the text: the id names a real row, yet an audio item gives
    // nothing.
    EXPECT_FALSE(tab->measurementForDragItem(DragItem(ItemType::AudioFile, "eq-meas:0")));

    std::shared_ptr<Measurement> left, right;
    // Row 0 is a plain row, so there are no two channels to hand out.
    EXPECT_FALSE(tab->resolveMeasurementDrag(DragItem(ItemType::Measurement, "eq-meas:0"), left, right));
    equalizer::addMeasurement(*tab, testMeasurement("id:F", "F", {100.0f, 1000.0f}, {0.0f, 0.0f}), false);
    // F, at index 2, becomes the folder's head, with A as its left and B as its right channel. The
    // rows keep their places, so the drag below names index 2.
    ASSERT_TRUE(equalizer::groupAsFolder(*tab, {0, 1}, 2, "folder"));
    ASSERT_TRUE(tab->resolveMeasurementDrag(DragItem(ItemType::Measurement, "eq-meas:2"), left, right));
    EXPECT_EQ(left->name, "A");
    EXPECT_EQ(right->name, "B");
    EXPECT_NE(left, tab->rowList().measurements()[0].measurement) << "copies, not the rows' records";
}

}  // namespace
}  // namespace zemb::test
