// Channel pairs: the correction dialog opened for two rows or for one channel, corrections made
// both ways (a folder row for the pair, or the corrected channel marked), and the small channel
// operations of the menus (swap, save, detach).
#include "equalizer_test_support.hpp"
#include "tabs/equalizer/tiles/side_tiles_state.hpp"
#include "tabs/equalizer/send/system_eq_send.hpp"
#include "tabs/equalizer/channels/channel_corrections.hpp"

#include "tabs/equalizer/channels/channel_pairs.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"

#include <thread>
#include <vector>

namespace zemb::test {
namespace {

using namespace zemb::equalizer;

// Rows 0 to 5 are named A to F, so tests can tell by name where a row went after others were
// inserted or deleted. Row i has the levels {i, 0, -i, 2i}, for example {2, 0, -2, 4} for C, which
// gives any two rows different curves to correct.
class ChannelPairs : public EqualizerTabTest {
protected:
    void SetUp() override {
        EqualizerTabTest::SetUp();
        tab = makeTab();
        tab->autoEQState().autoEQSettings().bands = 2;  // small fits keep the suite quick
        const std::vector<float> freqs = {20.0f, 200.0f, 2000.0f, 20000.0f};
        for (int i = 0; i < 6; ++i) {
            const std::string name(1, static_cast<char>('A' + i));
            const float tilt = static_cast<float>(i);
            equalizer::addMeasurement(
                *tab, testMeasurement("id:" + name, name, freqs, {tilt, 0.0f, -tilt, 2.0f * tilt}), false);
        }
        ASSERT_EQ(tab->rowList().measurements().size(), 6u);
    }
    // Rows `left` and `right` as the channels of folder row `folder`.
    void makeFolder(std::int32_t folder, std::int32_t left, std::int32_t right) {
        // Writes the folder fields straight into three existing rows, adding none. All three share
        // the id "pair" and differ by role, the folder row included, so looking up children has to
        // go by role as well as by id.
        for (auto [row, role] : {std::pair{folder, MeasurementOrigin::Folder}, std::pair{left, MeasurementOrigin::Left},
                                 std::pair{right, MeasurementOrigin::Right}}) {
            tab->rowList().measurements()[row].folderId = "pair";
            tab->rowList().measurements()[row].folderRole = role;
        }
    }
    std::string name(std::int32_t row) { return tab->rowList().measurements().at(row).measurement->name; }
    std::unique_ptr<EqualizerTab> tab;
};

TEST_F(ChannelPairs, TheDialogOpensOnlyForTwoRowsAndIsNamedAfterThem) {
    // Three rows are one too many, and row 7 does not exist among the six. Either way the dialog
    // stays closed.
    openChannelCorrectionDialog(*tab, {0, 1, 2});
    EXPECT_FALSE(tab->channelCorrections().channelCorrectionOpen());
    openChannelCorrectionDialog(*tab, {0, 7});
    EXPECT_FALSE(tab->channelCorrections().channelCorrectionOpen());
    openChannelCorrectionDialog(*tab, {0, 1});
    ASSERT_TRUE(tab->channelCorrections().channelCorrectionOpen());
    const auto& dialog = tab->sideTiles().channelDialog;
    EXPECT_STREQ(dialog.name, "A / B Correction");
    // Both band counts start from the automatic EQ setting, which SetUp made 2.
    EXPECT_EQ(dialog.leftBands, 2);
    EXPECT_EQ(dialog.rightBands, 2);
    EXPECT_TRUE(dialog.optimizedPreamp);
    EXPECT_FALSE(dialog.oneSideAsReference);

    // A long name is cut to 127 bytes without splitting a character.
    tab->rowList().measurements()[0].measurement->name = std::string(126, 'x') + "\xC3\xA9";
    // The name is now 126 plain bytes and one two-byte character, 128 in all. A cut at 127 would
    // keep half of that character, so it is dropped whole and 126 bytes remain.
    openChannelCorrectionDialog(*tab, {0, 1});
    EXPECT_EQ(std::string(dialog.name), std::string(126, 'x'));

    // Deleting one of the rows closes the dialog.
    equalizer::deleteMeasurements(*tab, {1}, false);
    EXPECT_FALSE(tab->channelCorrections().channelCorrectionOpen());
}

TEST_F(ChannelPairs, BothSidesAddAProtectedFolderRowForThePair) {
    // The two marks lie on either side of the insertion. The folder row goes in at index 5, right
    // after channel E at 4, so the attached row F moves from 5 to 6 while the colour picker's row
    // 4 stays.
    tab->rowList().attachedMeasIdx() = 5;
    tab->rowMarks().colorPickerRow() = 4;
    std::vector<std::string> offered;
    // A profile to send to must exist for the finished correction to be offered. The send callback
    // records its calls, so the test can tell an opened offer from a correction that was really
    // sent.
    tab->send().setSendProfileChoices([] {
        return std::vector<EqualizerTab::SendProfileChoice>{{"p1", "Desk", false}};
    });
    tab->send().setSendCorrection(
        [&](const std::string& id, const ChannelCorrection&) { return offered.push_back(id), true; });
    openChannelCorrectionDialog(*tab, {2, 4});
    ASSERT_TRUE(createChannelCorrection(*tab));
    // createChannelCorrection only starts the fit. The folder row, the stored correction and the
    // send offer appear once pumpChannelCorrection has taken the result in, so checks on them
    // belong after this call.
    ASSERT_TRUE(pumpChannelCorrection(*tab, true));

    ASSERT_EQ(tab->rowList().measurements().size(), 7u);
    const EqualizerTab::MeasurementRow& folder = tab->rowList().measurements()[5];
    EXPECT_EQ(folder.measurement->name, "C / E Correction Average");
    EXPECT_EQ(folder.folderRole, MeasurementOrigin::Folder);
    EXPECT_TRUE(folder.generated && folder.protectedGenerated && folder.visible);
    EXPECT_EQ(tab->rowList().measurements()[2].folderRole, MeasurementOrigin::Left);
    EXPECT_EQ(tab->rowList().measurements()[4].folderRole, MeasurementOrigin::Right);
    EXPECT_EQ(tab->rowList().measurements()[2].folderId, folder.folderId);
    // The children are the two channel rows, in row order. The folder row carries the same id but
    // is not listed among them.
    EXPECT_EQ(equalizer::folderChildren(*tab, folder.folderId), (std::vector<std::int32_t>{2, 4}));
    // Every row index after the insertion moves, not only the attached one.
    EXPECT_EQ(tab->rowList().attachedMeasIdx(), 6);
    EXPECT_EQ(tab->rowMarks().colorPickerRow(), 4);

    ASSERT_EQ(tab->profile.channelCorrections.size(), 1u);
    EXPECT_EQ(tab->profile.activeCorrectionIndex, 0);
    EXPECT_EQ(tab->profile.channelCorrections[0].name, "C / E Correction");
    EXPECT_EQ(tab->channelCorrectionStatus.text(), "Generated C / E Correction");
    EXPECT_TRUE(tab->send().sendCorrectionOpen());
    EXPECT_EQ(tab->send().pendingCorrection().name, "C / E Correction");
    EXPECT_TRUE(offered.empty());  // only offered; sending is the popup's
}

TEST_F(ChannelPairs, OneChannelIsCorrectedTowardItsSibling) {
    // A becomes the folder, B its left channel and C its right one. Row 3 stays outside the
    // folder, so it has no sibling and gives -1.
    makeFolder(0, 1, 2);
    EXPECT_EQ(siblingChannelRow(*tab, 1), 2);
    EXPECT_EQ(siblingChannelRow(*tab, 2), 1);
    EXPECT_EQ(siblingChannelRow(*tab, 3), -1);

    openChannelEqDialog(*tab, 1);
    const auto& dialog = tab->sideTiles().channelDialog;
    ASSERT_TRUE(tab->channelCorrections().channelCorrectionOpen());
    // B is the left channel, so its sibling on the right becomes the reference and just the left
    // side is fitted. That is why the stored correction has left bands and no right ones.
    EXPECT_STREQ(dialog.name, "B EQ to Right");
    EXPECT_TRUE(dialog.oneSideAsReference);
    EXPECT_TRUE(dialog.rightIsReference);
    EXPECT_EQ(tab->channelCorrections().channelCorrectionLeftRow(), 1);
    EXPECT_EQ(tab->channelCorrections().channelCorrectionRightRow(), 2);
    ASSERT_TRUE(createChannelCorrection(*tab));
    ASSERT_TRUE(pumpChannelCorrection(*tab, true));
    // The pair already has a folder, so no row is added and the count stays at six. The corrected
    // channel is marked dirty instead, and the reference channel is not.
    EXPECT_TRUE(tab->rowList().measurements()[1].channelDirty);
    EXPECT_FALSE(tab->rowList().measurements()[2].channelDirty);
    EXPECT_EQ(tab->rowList().measurements().size(), 6u);
    EXPECT_FALSE(tab->send().sendCorrectionOpen());  // no System EQ to offer it to
    EXPECT_FALSE(tab->profile.channelCorrections[0].leftBands.empty());
    EXPECT_TRUE(tab->profile.channelCorrections[0].rightBands.empty());

    // With swap on, the row chosen as right is the correction's left channel.
    tab->rowList().measurements()[1].channelDirty = false;
    // The mark on row 1 was cleared just before, so a mark found there later could only come from
    // this second correction. The swap is set after opening, and with the right side still the
    // reference it is now row 2 that gets corrected.
    openChannelEqDialog(*tab, 1);
    tab->sideTiles().channelDialog.swapChannels = true;
    ASSERT_TRUE(createChannelCorrection(*tab));
    ASSERT_TRUE(pumpChannelCorrection(*tab, true));
    EXPECT_TRUE(tab->rowList().measurements()[2].channelDirty);
    EXPECT_FALSE(tab->rowList().measurements()[1].channelDirty);
    EXPECT_EQ(tab->profile.activeCorrectionIndex, 1);
}

TEST_F(ChannelPairs, TheFitRunsOffTheFrameAndLandsOnItsRowsWhereverTheyAre) {
    // The System EQ profiles are the tab's own: asked on the UI thread once the fit is taken in.
    const std::thread::id uiThread = std::this_thread::get_id();
    // Records the thread of each call to the profile callback. Comparing with a list of one id
    // checks two things at once: that the callback ran on the UI thread and that it ran a single
    // time.
    std::vector<std::thread::id> askedOn;
    tab->send().setSendProfileChoices([&askedOn] {
        askedOn.push_back(std::this_thread::get_id());
        return std::vector<EqualizerTab::SendProfileChoice>{{"p1", "Desk", false}};
    });
    tab->send().setSendCorrection([](const std::string&, const ChannelCorrection&) { return true; });
    openChannelCorrectionDialog(*tab, {2, 4});
    ASSERT_TRUE(createChannelCorrection(*tab));
    // Until the result is taken in, the tab is busy, a second request is refused and no correction
    // is stored. The status text already names the one under way.
    EXPECT_TRUE(tab->channelCorrections().busy());
    EXPECT_EQ(tab->channelCorrectionStatus.text(), "Generating C / E Correction...");
    EXPECT_FALSE(createChannelCorrection(*tab));  // one at a time
    EXPECT_TRUE(tab->profile.channelCorrections.empty());

    // Deleting A moves C from row 2 to 1 and E from 4 to 3. A fit that kept the row numbers it
    // started with would put the folder on D and F, so it has to find its rows again.
    equalizer::deleteMeasurements(*tab, {0}, false);  // rows C and E move up before the fit is taken in
    EXPECT_TRUE(askedOn.empty());
    ASSERT_TRUE(pumpChannelCorrection(*tab, true));
    EXPECT_EQ(askedOn, (std::vector<std::thread::id>{uiThread}));
    EXPECT_FALSE(tab->channelCorrections().busy());
    // Five rows were left after the deletion and the folder makes six. It stands at index 4, right
    // after E, and its children are rows 1 and 3.
    ASSERT_EQ(tab->rowList().measurements().size(), 6u);
    EXPECT_EQ(tab->rowList().measurements()[4].measurement->name, "C / E Correction Average");
    EXPECT_EQ(equalizer::folderChildren(*tab, tab->rowList().measurements()[4].folderId),
              (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(name(1), "C");
    EXPECT_EQ(name(3), "E");
    ASSERT_EQ(tab->profile.channelCorrections.size(), 1u);
    EXPECT_TRUE(tab->send().sendCorrectionOpen());
    EXPECT_EQ(tab->send().sendCorrectionChoices().size(), 1u);

    // A channel that is gone by the end gets no folder; the correction is kept all the same.
    tab->send().closeSendCorrection();
    // The rows are now B, C, D, E, the average and F, so 0 and 2 are B and D. D is deleted while
    // the fit is under way, yet the correction and its status still carry both names.
    openChannelCorrectionDialog(*tab, {0, 2});
    ASSERT_TRUE(createChannelCorrection(*tab));
    equalizer::deleteMeasurements(*tab, {2}, false);
    ASSERT_TRUE(pumpChannelCorrection(*tab, true));
    EXPECT_EQ(tab->rowList().measurements().size(), 5u);
    EXPECT_EQ(tab->profile.channelCorrections.size(), 2u);
    EXPECT_EQ(tab->channelCorrectionStatus.text(), "Generated B / D Correction");
}

TEST_F(ChannelPairs, SwapSaveAndDetach) {
    makeFolder(0, 1, 2);
    // Rows outside a folder have an empty folder id, so an empty id must be refused rather than
    // matched with them. An id that no row has is refused too.
    EXPECT_FALSE(swapChannels(*tab, ""));
    EXPECT_FALSE(swapChannels(*tab, "other"));
    ASSERT_TRUE(swapChannels(*tab, "pair"));
    EXPECT_EQ(tab->rowList().measurements()[1].folderRole, MeasurementOrigin::Right);
    EXPECT_EQ(tab->rowList().measurements()[2].folderRole, MeasurementOrigin::Left);
    // The second swap puts the roles back, but both channels stay marked as changed. The mark
    // records that a swap happened, not that the roles differ from before.
    ASSERT_TRUE(swapChannels(*tab, "pair"));
    EXPECT_EQ(tab->rowList().measurements()[1].folderRole, MeasurementOrigin::Left);
    EXPECT_TRUE(tab->rowList().measurements()[1].channelDirty && tab->rowList().measurements()[2].channelDirty);

    // Saving clears the mark of this channel alone. Row 2 keeps its own, which the detaching below
    // then has to clear.
    ASSERT_TRUE(saveChannel(*tab, 1));
    EXPECT_FALSE(tab->rowList().measurements()[1].channelDirty);
    EXPECT_FALSE(saveChannel(*tab, 0));  // the folder row is no channel

    // Selected and still dirty from the swaps, row 2 has something to lose in every field the
    // detaching resets: role, folder id, selection and mark.
    tab->rowList().measurements()[2].selected = true;
    ASSERT_TRUE(clearChannel(*tab, 2));
    EXPECT_EQ(tab->rowList().measurements()[2].folderRole, MeasurementOrigin::None);
    EXPECT_TRUE(tab->rowList().measurements()[2].folderId.empty());
    EXPECT_FALSE(tab->rowList().measurements()[2].selected || tab->rowList().measurements()[2].channelDirty);
    // B keeps its place in the folder but has lost its partner. Without both a left and a right
    // channel there is no sibling to find and nothing to swap.
    EXPECT_EQ(equalizer::folderChildren(*tab, "pair"), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(siblingChannelRow(*tab, 1), -1);
    EXPECT_FALSE(swapChannels(*tab, "pair"));
}

}  // namespace
}  // namespace zemb::test
