// The measurement list's row menus: which rows a menu acts on, the items offered and enabled, the
// commands carried out by id, the source commands on a copy of the measurement, and answers that
// arrive after the rows moved.
#include <algorithm>

#include "equalizer_test_support.hpp"
#include "tabs/equalizer/tiles/side_tiles_state.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/undo/undo_steps.hpp"
#include "tabs/equalizer/channels/channel_corrections.hpp"

#include "native_ui/popup_menu.hpp"
#include "tabs/equalizer/menus/row_menus.hpp"
#include "widgets/source_measurement_menu.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"

namespace zemb::test {
namespace {

using namespace zemb::equalizer;
using native_ui::NativeMenuItem;

// Searches depth first, an item before its children, and passes over the ids of kind 2 items. The
// result points into the given list, so when the menu is a temporary it may be used only within
// the same expression.
const NativeMenuItem* findItem(const std::vector<NativeMenuItem>& items, std::uint32_t id) {
    for (const NativeMenuItem& item : items) {
        if (item.kind != 2 && item.id == id) return &item;
        if (const NativeMenuItem* child = findItem(item.children, id)) return child;
    }
    return nullptr;
}

// Looks at the top level only, unlike findItem(), so a label inside a submenu does not count.
bool hasLabel(const std::vector<NativeMenuItem>& items, const std::string& label) {
    return std::any_of(items.begin(), items.end(), [&](const NativeMenuItem& i) { return i.label == label; });
}

// Fixture with four rows, A to D, at positions 0 to 3, all with the same curve {1, 0, -1} and ids
// of the form "id:A". Tests address the rows by position and read the outcome back through
// names().
class RowMenus : public EqualizerTabTest {
protected:
    void SetUp() override {
        EqualizerTabTest::SetUp();
        tab = makeTab();
        for (const char* name : {"A", "B", "C", "D"})
            equalizer::addMeasurement(
                *tab, testMeasurement(std::string("id:") + name, name, {20.0f, 1000.0f, 20000.0f}, {1.0f, 0.0f, -1.0f}),
                false);
    }
    // Answers a menu that a test left open as dismissed. The menu service is shared by all tests
    // and the tab still exists at this point, so a pending answer cannot reach a tab that is gone.
    void TearDown() override { native_ui::menuService().finish(0); }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& row : tab->rowList().measurements()) out.push_back(row.measurement->name);
        return out;
    }
    void makeFolder() {  // A is the folder row of B (left) and C (right)
        for (auto [row, role] : {std::pair{0, MeasurementOrigin::Folder}, std::pair{1, MeasurementOrigin::Left},
                                 std::pair{2, MeasurementOrigin::Right}}) {
            // The shared folder id ties the three rows together, and the role tells them apart. D
            // gets neither and serves as the row outside the folder.
            tab->rowList().measurements()[row].folderId = "f";
            tab->rowList().measurements()[row].folderRole = role;
        }
    }
    std::unique_ptr<EqualizerTab> tab;
};

TEST_F(RowMenus, AMenuActsOnTheSelectionOnlyWhenTheClickedRowIsInIt) {
    tab->rowList().measurements()[0].selected = tab->rowList().measurements()[1].selected =
        tab->rowList().measurements()[2].selected = true;
    // Row 3 is not selected, so the menu acts on it alone and the selected rows are left out. A
    // click on row 1, inside the selection, takes all three in list order.
    EXPECT_EQ(measurementMenuRows(*tab, 3), (std::vector<std::int32_t>{3}));
    const std::vector<std::int32_t> three = measurementMenuRows(*tab, 1);
    EXPECT_EQ(three, (std::vector<std::int32_t>{0, 1, 2}));

    const auto single = measurementMenuItems(*tab, {3});
    EXPECT_TRUE(hasLabel(single, "Go to source"));
    EXPECT_FALSE(findItem(single, 5)->enabled);  // no callback installed
    EXPECT_FALSE(hasLabel(single, "Source coupler"));
    EXPECT_TRUE(hasLabel(single, "Device category"));

    // Command 10 builds a correction from one row to another, so it is enabled for two rows and
    // disabled for three.
    EXPECT_FALSE(findItem(measurementMenuItems(*tab, three), 10)->enabled);
    EXPECT_TRUE(findItem(measurementMenuItems(*tab, {0, 1}), 10)->enabled);
}

TEST_F(RowMenus, MultiSelectionCommandsByIdentifier) {
    // Each average row is named after its members and taken out again before the next command.
    for (const auto& [rows, name] : {std::pair{std::vector<std::int32_t>{0, 1}, "A / B Average"},
                                     std::pair{std::vector<std::int32_t>{0, 1, 2}, "Average"}}) {
        // Command 9 adds an average row. With two members both names appear in its name, with
        // three it is just "Average".
        runMeasurementMenuCommand(*tab, rows, 9);
        const std::vector<std::string> after = names();
        const auto added = std::find(after.begin(), after.end(), name);
        ASSERT_NE(added, after.end()) << name;
        // The position is looked up by name, so the test does not depend on where the row was
        // inserted. Removing it keeps positions 0 to 3 valid for the next round.
        equalizer::deleteMeasurements(*tab, {static_cast<std::int32_t>(added - after.begin())}, false);
    }
    ASSERT_EQ(names(), (std::vector<std::string>{"A", "B", "C", "D"}));

    runMeasurementMenuCommand(*tab, {1, 3}, 105);  // "1/6 oct"
    // The index is the id less 101: 105 gives 4, and 100 gives -1, the value an untouched row has.
    // Row 0, outside the selection, shows that only the given rows change.
    EXPECT_EQ(tab->rowList().measurements()[1].smoothingIdx, 4);
    EXPECT_EQ(tab->rowList().measurements()[3].smoothingIdx, 4);
    EXPECT_EQ(tab->rowList().measurements()[0].smoothingIdx, -1);
    runMeasurementMenuCommand(*tab, {1, 3}, 100);
    EXPECT_EQ(tab->rowList().measurements()[1].smoothingIdx, -1);

    runMeasurementMenuCommand(*tab, {0, 1}, 10);
    EXPECT_TRUE(tab->channelCorrections().channelCorrectionOpen());
    EXPECT_STREQ(tab->sideTiles().channelDialog.name, "A / B Correction");

    // Each copy lands right behind its original. Inserting "A Copy" moves C from 2 to 3, yet C and
    // not B must be copied, so the given positions have to be taken as they were before the first
    // insertion.
    runMeasurementMenuCommand(*tab, {0, 2}, 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "A Copy", "B", "C", "C Copy", "D"}));
    // Rows 1 and 4 are the two copies. Deleting row 1 first would shift the other one to 3, so
    // here too the positions refer to the list before the command.
    runMeasurementMenuCommand(*tab, {1, 4}, 8);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C", "D"}));
}

TEST_F(RowMenus, DeletingAFolderTakesItsChannelsInOneUndoStep) {
    makeFolder();
    const auto items = folderMenuItems(*tab, 0);
    EXPECT_TRUE(findItem(items, 2)->enabled);
    EXPECT_TRUE(findItem(items, 3)->enabled);
    EXPECT_TRUE(folderMenuItems(*tab, 3).empty());  // no folder row

    runFolderMenuCommand(*tab, 0, 3);
    // The channels trade roles while the rows stay put: row 1 was Left and is now Right, and the
    // undo below still finds the names in the order A, B, C, D.
    EXPECT_EQ(tab->rowList().measurements()[1].folderRole, MeasurementOrigin::Right);
    runFolderMenuCommand(*tab, 0, 8);
    EXPECT_EQ(names(), (std::vector<std::string>{"D"}));
    // One undo has to bring back the folder row and both channels together. Had the rows been
    // deleted in separate steps, some of them would still be missing.
    tab->undoSteps().undo();
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C", "D"}));
}

TEST_F(RowMenus, ChannelRowCommands) {
    makeFolder();
    const auto left = channelRowMenuItems(*tab, 1);
    // The label names the opposite side, so the left row offers "EQ to Right" and the right row
    // "EQ to Left".
    EXPECT_EQ(findItem(left, 2)->label, "EQ to Right");
    EXPECT_FALSE(findItem(left, 4)->enabled);  // nothing to save
    EXPECT_EQ(findItem(channelRowMenuItems(*tab, 2), 2)->label, "EQ to Left");

    runChannelRowMenuCommand(*tab, 2, 2);
    EXPECT_TRUE(tab->channelCorrections().channelCorrectionOpen());
    EXPECT_STREQ(tab->sideTiles().channelDialog.name, "C EQ to Left");
    // Command 3 leaves the channel with unsaved changes, which is what enables command 4. Running
    // that one clears the dirty flag again.
    runChannelRowMenuCommand(*tab, 1, 3);
    EXPECT_TRUE(findItem(channelRowMenuItems(*tab, 1), 4)->enabled);
    runChannelRowMenuCommand(*tab, 1, 4);
    EXPECT_FALSE(tab->rowList().measurements()[1].channelDirty);
    // Taking B out of the folder removes its role, and with it the channel menu. C keeps its own
    // menu, but has no counterpart left to be equalised to.
    runChannelRowMenuCommand(*tab, 1, 5);
    EXPECT_EQ(tab->rowList().measurements()[1].folderRole, MeasurementOrigin::None);
    EXPECT_TRUE(channelRowMenuItems(*tab, 1).empty());
    EXPECT_FALSE(findItem(channelRowMenuItems(*tab, 2), 2)->enabled);  // the sibling is gone
}

TEST_F(RowMenus, SourceCommandsReplaceTheRowsMeasurementWithAChangedCopy) {
    Measurement& m = *tab->rowList().measurements()[0].measurement;
    m.calibrationBypass = true;
    m.calibrationEligible = true;
    m.sourceUrl = "https://example.org/a";
    // Holds on to the object the row has now. The commands must put a changed copy in its place,
    // so this one serves to check both that the pointer changed and that the old content did not.
    const std::shared_ptr<Measurement> before = tab->rowList().measurements()[0].measurement;
    const auto items = measurementMenuItems(*tab, {0});
    // The label follows the bypass flag: with the compensation bypassed, the same id 690 offers to
    // switch it back on.
    EXPECT_EQ(findItem(items, 690)->label, "Re-enable source compensation");
    EXPECT_TRUE(findItem(items, 690)->enabled);
    EXPECT_FALSE(findItem(items, 691)->enabled);  // no raw levels

    runMeasurementMenuCommand(*tab, {0}, 690);
    EXPECT_NE(tab->rowList().measurements()[0].measurement, before);
    EXPECT_FALSE(tab->rowList().measurements()[0].measurement->calibrationBypass);
    EXPECT_TRUE(before->calibrationBypass);  // other holders keep the old object

    before->rawSpl = {1.0f, 2.0f};  // count differs from the frequencies
    // Three raw levels match the three frequencies, so 691 becomes available. 690 stays disabled,
    // as this row was not made eligible for calibration.
    tab->rowList().measurements()[1].measurement->rawSpl = {1.0f, 2.0f, 3.0f};
    EXPECT_FALSE(findItem(measurementMenuItems(*tab, {1}), 690)->enabled);
    EXPECT_TRUE(findItem(measurementMenuItems(*tab, {1}), 691)->enabled);
    // Puts the raw levels in place of the shown ones and marks the compensation as bypassed, so
    // the two always change together.
    runMeasurementMenuCommand(*tab, {1}, 691);
    EXPECT_EQ(tab->rowList().measurements()[1].measurement->levelsDb, (std::vector<float>{1.0f, 2.0f, 3.0f}));
    EXPECT_TRUE(tab->rowList().measurements()[1].measurement->calibrationBypass);

    runMeasurementMenuCommand(*tab, {2}, 702);
    EXPECT_EQ(tab->rowList().measurements()[2].measurement->category, "Headphone");
    // The menu is built anew from the measurement, so the tick shows that the category was stored
    // in the row and not just in the old menu.
    EXPECT_TRUE(findItem(measurementMenuItems(*tab, {2}), 702)->checked);
    runMeasurementMenuCommand(*tab, {2}, 713);
    EXPECT_EQ(tab->rowList().measurements()[2].measurement->driverType, "Planar");
}

// "Send to profile" hands out the row as the list shows it: offset applied, under an id of its
// own, no longer the source's calibrated curve.
TEST_F(RowMenus, SendToProfileHandsOutTheAdjustedCopyUnderItsOwnId) {
    std::vector<std::shared_ptr<Measurement>> sent;
    // Installing the callback is what enables item 5, which is disabled in a tab without one. The
    // test keeps each measurement that is handed out.
    tab->sideTiles().rowOperations.measurementCallback = [&](std::shared_ptr<Measurement> m) {
        sent.push_back(std::move(m));
        return true;
    };
    // Set on the row so that the check on the sent copy means something: the flag has to be
    // cleared there because the offset changed the curve.
    tab->rowList().measurements()[0].measurement->calibrationEligible = true;
    tab->rowList().measurements()[0].offsetDb = 2.0f;
    ASSERT_TRUE(findItem(measurementMenuItems(*tab, {0}), 5)->enabled);
    runMeasurementMenuCommand(*tab, {0}, 5);
    runMeasurementMenuCommand(*tab, {1}, 5);  // no adjustment: the row's own id
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_TRUE(sent[0] && sent[1]);
    // The 2 dB offset is worked into the levels: {1, 0, -1} becomes {3, 2, 1}. The copy needs
    // another id, as two different curves under "id:A" could not be told apart.
    EXPECT_EQ(sent[0]->levelsDb, (std::vector<float>{3.0f, 2.0f, 1.0f}));
    EXPECT_NE(sent[0]->id, "id:A");
    EXPECT_FALSE(sent[0]->calibrationEligible) << "an adjusted copy is the user's own curve";
    EXPECT_EQ(tab->rowList().measurements()[0].measurement->id, "id:A") << "the row keeps its own";
    EXPECT_EQ(sent[1]->id, "id:B");
    EXPECT_EQ(sent[1]->levelsDb, (std::vector<float>{1.0f, 0.0f, -1.0f}));
}

TEST_F(RowMenus, TheCouplerSubmenuIsOnlyOfferedElsewhereAndLeavesTheMeasurementAlone) {
    Measurement& m = *tab->rowList().measurements()[0].measurement;
    m.sourceUrl = "https://example.org/a";
    // Calls the shared menu builder directly, with the coupler submenu asked for. The tab's own
    // menu leaves that submenu out, as the first test checks.
    const auto items = widgets::appendMeasurementSourceMenu(m, true);
    ASSERT_TRUE(hasLabel(items, "Source coupler"));
    ASSERT_NE(findItem(items, 721), nullptr);
    EXPECT_TRUE(findItem(items, 720)->checked);  // no rig known: "Unspecified"
    const std::vector<float> levels = m.levelsDb;
    // False means that the command changed nothing, the same answer as for the unknown id 999.
    EXPECT_FALSE(widgets::applySourceMeasurementCommand(721, m));
    EXPECT_EQ(m.levelsDb, levels);
    EXPECT_FALSE(widgets::applySourceMeasurementCommand(999, m));
    // Compares the object itself and not its content: even an identical copy would mean that the
    // tab had treated 721 as one of its commands.
    const std::shared_ptr<Measurement> before = tab->rowList().measurements()[0].measurement;
    runMeasurementMenuCommand(*tab, {0}, 721);  // not a command of the tab's menu: nothing changes
    EXPECT_EQ(tab->rowList().measurements()[0].measurement, before);
}

TEST_F(RowMenus, TheAnswerFindsTheRowsAgainAfterTheyMoved) {
    std::vector<std::string> sourcesOpened;
    // Each row gets an address ending in its own name, so the recorded address tells which row the
    // command acted on.
    for (auto& row : tab->rowList().measurements())
        row.measurement->sourceUrl = "https://example.org/" + row.measurement->name;
    tab->frameUi().openers.openAddress = [&](const std::string& address) {
        sourcesOpened.push_back(address);
        return true;
    };
    openRowMenu(*tab, 2);  // C
    // Deleting A moves C from 2 to 1 while its menu is open. An answer that used the old position
    // would open the source of D.
    equalizer::deleteMeasurements(*tab, {0}, false);
    native_ui::menuService().finish(7);
    EXPECT_EQ(sourcesOpened, (std::vector<std::string>{"https://example.org/C"}));

    // Row 1 is C in the list B, C, D. Once it is deleted D stands at that position, so a delete
    // answer applied by position would remove the wrong row.
    openRowMenu(*tab, 1);
    equalizer::deleteMeasurements(*tab, {1}, false);  // the menu's row is gone: the answer does nothing
    native_ui::menuService().finish(8);
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "D"}));

    openRowMenu(*tab, 1);
    native_ui::menuService().finish(0);  // dismissed
    // Opened again because the dismissal ended the previous menu. This time the row is still
    // there, so the answer 8 deletes D and leaves B alone.
    openRowMenu(*tab, 1);
    native_ui::menuService().finish(8);
    EXPECT_EQ(names(), (std::vector<std::string>{"B"}));
}

}  // namespace
}  // namespace zemb::test
