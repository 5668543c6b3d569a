// The Equalizer tab's curve editor: what one frame's result of the popup does to the edited
// measurement or target row, and the target operations it starts (editable copy, bake, export,
// comparison target).
#include "equalizer_test_support.hpp"
#include "tabs/equalizer/graph/graph_ui_state.hpp"
#include "tabs/equalizer/undo/undo_steps.hpp"
#include "tabs/equalizer/state/state_file.hpp"

#include <cmath>

#include "native_ui/popup_menu.hpp"
#include "sources/source_registry_state.hpp"
#include "tabs/equalizer/curve_editor/curve_editor.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/reviewer/target_conversion.hpp"
#include "tabs/equalizer/rows/row_curves.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"

namespace zemb::test {
namespace {

using equalizer::CurveEditorFrame;
using widgets::CurveEditorResult;

// Measurement rows are Alpha at 0 and Beta at 1; targets are the stock "Flat" at 0 and "Local" at
// 1. A test calls open, changes the result as the popup would, then calls apply, which uses the
// frame that open left behind.
class CurveEditorRows : public EqualizerTabTest {
protected:
    void SetUp() override {
        EqualizerTabTest::SetUp();
        tab = makeTab();
        equalizer::addMeasurement(
            *tab, testMeasurement("gen:a", "Alpha", {100.0f, 1000.0f, 10000.0f}, {1.0f, 2.0f, 3.0f}), false);
        equalizer::addMeasurement(
            *tab, testMeasurement("gen:b", "Beta", {100.0f, 1000.0f, 10000.0f}, {0.0f, 0.0f, 0.0f}), false);
        EqualizerTab::TargetEntry local;
        local.name = "Local";
        local.freqsHz = {100.0f, 1000.0f, 10000.0f};
        local.levels = {4.0f, 0.0f, -4.0f};
        local.calibrationEligible = false;
        tab->targetList().targets().push_back(local);
    }
    // Opens the editor on a row and builds the frame's description, as a draw does.
    CurveEditorResult open(std::int32_t row, bool isTarget) {
        equalizer::openCurveEditor(*tab, row, isTarget, ImVec2(10, 10), true);
        // A fresh frame on each opening keeps closedNow from a previous round out of this one.
        // Tests must therefore set it after open, not before.
        frame = CurveEditorFrame{};
        frame.registry = std::make_shared<const SourceRegistryState>();
        frame.nameBefore =
            isTarget ? tab->targetList().targets()[row].name : tab->rowList().measurements()[row].measurement->name;
        // The result starts from the row's own description, so a test sets just the fields a user
        // would have touched in that frame.
        return widgets::initialCurveEditorResult(equalizer::buildCurveEditorSpec(*tab, frame));
    }
    void apply(const CurveEditorResult& result) { equalizer::applyCurveEditorResult(*tab, result, frame); }
    // Typing changes the editor's text buffer and not the row. The name reaches the row when apply
    // sees it committed or the popup closed.
    void typeName(const char* text) { std::snprintf(tab->graphUi().editor.name.data(), 256, "%s", text); }
    std::vector<std::string> rowNames() const {
        std::vector<std::string> names;
        for (const auto& row : tab->rowList().measurements()) names.push_back(row.measurement->name);
        return names;
    }

    std::unique_ptr<EqualizerTab> tab;
    CurveEditorFrame frame;
};

TEST_F(CurveEditorRows, OpeningNeedsACurrentRowAndNoFit) {
    // There are two measurement rows, so row 5 does not exist and the editor stays closed. A
    // running fit blocks a valid row in the same way.
    equalizer::openCurveEditor(*tab, 5, false, ImVec2(1, 2), true);
    EXPECT_FALSE(tab->rowMarks().curveEditorOpen());
    tab->autoEQState().autoEQRun().active = true;
    equalizer::openCurveEditor(*tab, 0, false, ImVec2(1, 2), true);
    EXPECT_FALSE(tab->rowMarks().curveEditorOpen());
    tab->autoEQState().autoEQRun().active = false;

    tab->rowList().measurements()[1].measurement->name = std::string(300, 'x');
    equalizer::openCurveEditor(*tab, 1, false, ImVec2(1, 2), true);
    EXPECT_TRUE(tab->rowMarks().curveEditorOpen());
    EXPECT_TRUE(tab->graphUi().editor.openRequest);
    EXPECT_EQ(tab->rowMarks().curveEditorRow(), 1);
    EXPECT_EQ(tab->rowMarks().curveEditorTarget(), -1);
    // The name buffer has 256 bytes with its terminator, so 255 of the 300 characters fit. The row
    // keeps its full name.
    EXPECT_EQ(std::string(tab->graphUi().editor.name.data()).size(), 255u);
    // Row and target index exclude each other: opening on a target sets the row index to -1, as
    // opening on a row did for the target index above.
    equalizer::openCurveEditor(*tab, 1, true, ImVec2(1, 2), false);
    EXPECT_EQ(tab->rowMarks().curveEditorRow(), -1);
    EXPECT_EQ(tab->rowMarks().curveEditorTarget(), 1);
}

TEST_F(CurveEditorRows, NamesApplyOnEnterOrOnClosingAndNeverEmpty) {
    struct Case {
        const char* name;
        const char* typed;
        bool committed, closed;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"Enter", "Renamed", true, false, "Renamed"},
        {"closed by a click outside", "Renamed", false, true, "Renamed"},
        {"still typing", "Renamed", false, false, "Alpha"},
        {"cleared and closed", "", false, true, "Alpha"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Running SetUp again replaces the tab, so each case begins with a row named Alpha and no
        // rename left from the case before.
        SetUp();
        // Holds the measurement as another owner would. A rename has to put a new measurement into
        // the row, because changing the shared one would rename it for this holder too.
        const auto before = tab->rowList().measurements()[0].measurement;
        CurveEditorResult r = open(0, false);
        typeName(c.typed);
        r.nameCommitted = c.committed;
        frame.closedNow = c.closed;
        apply(r);
        EXPECT_EQ(tab->rowList().measurements()[0].measurement->name, c.expected);
        EXPECT_EQ(before->name, "Alpha");  // other holders keep the old measurement
    }
}

TEST_F(CurveEditorRows, TargetNamesStayUniqueAndTheCompensationFollowsARename) {
    CurveEditorResult r = open(1, true);
    // "Flat" is taken by the stock target, so the rename is refused. The text field goes back to
    // "Local" as well, so the editor does not show a name the target does not have.
    typeName("Flat");
    r.nameCommitted = true;
    apply(r);
    EXPECT_EQ(tab->targetList().targets()[1].name, "Local");
    EXPECT_STREQ(tab->graphUi().editor.name.data(), "Local");

    // The compensation refers to its target by key, not by index. After the rename the stored id
    // must equal the key of the renamed target, or the lookup would no longer find it.
    tab->targetList().reviewerCompensationId() = equalizer::targetKey(tab->targetList().targets()[1]);
    r = open(1, true);
    typeName("Mine");
    r.nameCommitted = true;
    apply(r);
    EXPECT_EQ(tab->targetList().targets()[1].name, "Mine");
    EXPECT_EQ(tab->targetList().reviewerCompensationId(), equalizer::targetKey(tab->targetList().targets()[1]));
    EXPECT_EQ(equalizer::findCompensationTarget(*tab), 1);
}

TEST_F(CurveEditorRows, TiltingTheStockTargetMakesAnEditableCopyTheEditorMovesTo) {
    // Both rounds use the same tab, without another SetUp. The second one meets the copy made by
    // the first, so its name gets the number 2.
    for (const char* expected : {"Flat Custom", "Flat Custom 2"}) {
        SCOPED_TRACE(expected);
        CurveEditorResult r = open(0, true);
        r.tiltChanged = true;
        r.tiltDbPerOct = 1.5f;
        apply(r);
        EXPECT_EQ(tab->targetList().targets()[0].tiltDbPerOct, 0.0f);  // the stock row stays as it is
        const auto& copy = tab->rowList().measurements().back();
        EXPECT_EQ(copy.measurement->name, expected);
        EXPECT_EQ(copy.tiltDbPerOct, 1.5f);
        EXPECT_EQ(copy.measurement->levelsDb, tab->targetList().targets()[0].levels);  // the tilt is on the row
        EXPECT_TRUE(copy.generated && copy.protectedGenerated);
        // The copy is appended as the last measurement row, at index 2 in the first round and 3 in
        // the second. The editor leaves the target and stays open on that row, so further edits go
        // to the copy.
        EXPECT_EQ(tab->rowMarks().curveEditorRow(),
                  static_cast<std::int32_t>(tab->rowList().measurements().size()) - 1);
        EXPECT_EQ(tab->rowMarks().curveEditorTarget(), -1);
        EXPECT_TRUE(tab->rowMarks().curveEditorOpen());
    }
}

TEST_F(CurveEditorRows, BakingPutsTiltAndOffsetIntoTheCurve) {
    tab->targetList().targets()[0].tiltDbPerOct = 1.0f;
    // A stock target cannot take the baked curve itself, so the result becomes a new measurement
    // row with no tilt of its own.
    equalizer::bakeTarget(*tab, 0);
    const auto& baked = tab->rowList().measurements().back();
    EXPECT_EQ(baked.measurement->name, "Flat Baked");
    EXPECT_EQ(baked.tiltDbPerOct, 0.0f);
    const auto& m = *baked.measurement;
    // The tilt turns about 1000 Hz and the stock curve is flat, so at 1 dB per octave the baked
    // level is the distance from there in octaves: 2000 Hz gets +1 dB and 500 Hz gets -1 dB.
    EXPECT_NEAR(m.levelsDb.front(), std::log2(m.frequencies.front() / 1000.0f), 1e-4f);
    EXPECT_NEAR(m.levelsDb.back(), std::log2(m.frequencies.back() / 1000.0f), 1e-4f);
    EXPECT_EQ(tab->targetList().targets()[0].tiltDbPerOct, 1.0f);  // the stock target does not change

    EqualizerTab::TargetEntry& local = tab->targetList().targets()[1];
    local.tiltDbPerOct = -1.0f;
    local.offsetDb = 2.0f;
    // The shown curve is taken before baking, since baking sets tilt and offset to zero. At 10000
    // Hz the level is -4 + 2 - 3.32, about -5.32 dB, and the target's own points must give the
    // same afterwards.
    const ResponseCurve shown = equalizer::adjustedTargetCurve(*tab, 1);
    equalizer::bakeTarget(*tab, 1);
    EXPECT_EQ(tab->targetList().targets()[1].tiltDbPerOct, 0.0f);
    EXPECT_EQ(tab->targetList().targets()[1].offsetDb, 0.0f);
    const ResponseCurve after = equalizer::adjustedTargetCurve(*tab, 1);
    ASSERT_EQ(after.spl.size(), shown.spl.size());
    for (std::size_t i = 0; i < shown.spl.size(); ++i) EXPECT_NEAR(after.spl[i], shown.spl[i], 1e-4f);
}

TEST_F(CurveEditorRows, ValueRowsOfAMeasurementRow) {
    struct Case {
        const char* name;
        std::function<void(CurveEditorResult&)> edit;
        std::function<void(const EqualizerTab::MeasurementRow&)> check;
    };
    const std::vector<Case> cases = {
        {"Global smoothing",
         [](auto& r) {
             // The popup's list has the global setting as its first entry, so the row stores the
             // list index less one: 0 becomes -1, which means follow the global setting, and 5
             // becomes 4.
             r.smoothingChanged = true;
             r.smoothingIndex = 0;
         },
         [](const auto& row) { EXPECT_EQ(row.smoothingIdx, -1); }},
        {"1/6 oct",
         [](auto& r) {
             r.smoothingChanged = true;
             r.smoothingIndex = 5;
         },
         [](const auto& row) { EXPECT_EQ(row.smoothingIdx, 4); }},
        {"coupler IEC 711",
         [](auto& r) {
             // Choosing a coupler sets the rig's name and marks it as the row's own. The
             // unspecified entry at index 0 clears both.
             r.couplerChanged = true;
             r.coupler = 1;
         },
         [](const auto& row) {
             EXPECT_EQ(row.measurement->rig, "IEC 711");
             EXPECT_TRUE(row.measurement->ownCoupler);
         }},
        {"coupler unspecified",
         [](auto& r) {
             r.couplerChanged = true;
             r.coupler = 0;
         },
         [](const auto& row) {
             EXPECT_EQ(row.measurement->rig, "");
             EXPECT_FALSE(row.measurement->ownCoupler);
         }},
        {"colour",
         [](auto& r) {
             r.colorChanged = true;
             r.color = 0x11223344u;
         },
         [](const auto& row) { EXPECT_EQ(row.colorRgba, 0x11223344u); }},
        {"tilt and offset",
         [](auto& r) {
             // Offset and tilt are taken over together: only the offset is flagged as changed
             // here, yet the new tilt must reach the row too.
             r.offsetChanged = true;
             r.offsetDb = -3.0f;
             r.tiltDbPerOct = 0.5f;
         },
         [](const auto& row) {
             EXPECT_EQ(row.offsetDb, -3.0f);
             EXPECT_EQ(row.tiltDbPerOct, 0.5f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Row 0 is made the attached row and its levels are declared valid, so the check after the
        // loop can see an edit make them invalid. Marking the state saved means the dirty flag has
        // to come from what follows.
        equalizer::selectMeasurement(*tab, 0);
        tab->graphView().attachedLevelsValid() = true;
        tab->stateFile().markSaved();
        CurveEditorResult r = open(0, false);
        c.edit(r);
        apply(r);
        c.check(tab->rowList().measurements()[0]);
        EXPECT_TRUE(tab->stateFile().dirty());
        EXPECT_TRUE(tab->rowMarks().curveEditorOpen());  // value edits keep the popup open
    }
    // Looks at the tab of the last case, since SetUp replaced the earlier ones. The tilt and
    // offset case therefore has to stay at the end of the list.
    EXPECT_FALSE(tab->graphView().attachedLevelsValid());  // the attached row's curve is rebuilt after a tilt
}

TEST_F(CurveEditorRows, DeletingFromTheEditor) {
    CurveEditorResult r = open(0, false);
    r.deleteRequested = true;
    apply(r);
    EXPECT_EQ(rowNames(), std::vector<std::string>{"Beta"});
    EXPECT_FALSE(tab->rowMarks().curveEditorOpen());
    // The deletion is one undo step, and undoing it puts Alpha back in its old place before Beta,
    // not at the end.
    EXPECT_EQ(tab->undoSteps().undoCount(), 1u);
    tab->undoSteps().undo();
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Alpha", "Beta"}));

    r = open(0, true);  // "Flat" is stock
    r.deleteRequested = true;
    apply(r);
    // Both targets are still there because the request on the stock one is ignored. Deleting
    // "Local" below works and closes the editor, leaving no target index behind.
    EXPECT_EQ(tab->targetList().targets().size(), 2u);
    r = open(1, true);
    r.deleteRequested = true;
    apply(r);
    ASSERT_EQ(tab->targetList().targets().size(), 1u);
    EXPECT_EQ(tab->targetList().targets()[0].name, "Flat");
    EXPECT_FALSE(tab->rowMarks().curveEditorOpen());
    EXPECT_EQ(tab->rowMarks().curveEditorTarget(), -1);

    // Undo brought Beta back to row 1. Duplicating it makes three rows and closes the editor,
    // unlike the value edits, which keep it open.
    r = open(1, false);
    r.duplicate = true;
    apply(r);
    EXPECT_EQ(tab->rowList().measurements().size(), 3u);
    EXPECT_FALSE(tab->rowMarks().curveEditorOpen());
}

TEST_F(CurveEditorRows, ExportedAndSentTargetsCarryTheirShownCurveAndMatchingBoundsOnly) {
    // The name has a slash, which must not reach the file name, and the two bounds have two values
    // for three frequencies, so they cannot be matched to the curve.
    EqualizerTab::TargetEntry& local = tab->targetList().targets()[1];
    local.name = "My/Target";
    local.offsetDb = 1.0f;
    local.lowerDb = {3.0f, -1.0f};  // shorter than the frequency axis
    local.upperDb = {5.0f, 1.0f};
    const auto file = equalizer::exportTargetFile(*tab, 1);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->fileName.find('/'), std::string::npos);
    EXPECT_EQ(file->fileName.substr(file->fileName.size() - 4), ".txt");
    EXPECT_NE(file->text.find("5"), std::string::npos);
    EXPECT_FALSE(equalizer::exportTargetFile(*tab, 7));

    ComparisonTarget sent = equalizer::comparisonTargetFor(*tab, 1, true);
    // The offset of 1 dB is added into the levels: 4, 0 and -4 become 5, 1 and -3. The short
    // bounds are left out whole rather than sent for part of the axis.
    EXPECT_EQ(sent.measurement.levelsDb, (std::vector<float>{5.0f, 1.0f, -3.0f}));
    EXPECT_TRUE(sent.lowerDb.empty());
    EXPECT_TRUE(sent.upperDb.empty());
    local.lowerDb = {3.0f, -1.0f, -5.0f};
    local.upperDb = {5.0f, 1.0f, -3.0f};
    // With one value for each frequency the bounds go along, moved by the same offset as the
    // curve: 3, -1 and -5 become 4, 0 and -4.
    sent = equalizer::comparisonTargetFor(*tab, 1, true);
    EXPECT_EQ(sent.lowerDb, (std::vector<float>{4.0f, 0.0f, -4.0f}));

    tab->rowList().measurements()[0].offsetDb = 2.0f;
    sent = equalizer::comparisonTargetFor(*tab, 0, false);
    // Alpha's levels 1, 2 and 3 carry the row's offset of 2 dB.
    EXPECT_EQ(sent.measurement.levelsDb, (std::vector<float>{3.0f, 4.0f, 5.0f}));
    EXPECT_FALSE(sent.measurement.calibrationEligible);  // an adjusted copy counts as authored
}

TEST_F(CurveEditorRows, ATemporaryTargetChosenAfterTheRowsMovedGoesToTheEditedRow) {
    std::vector<std::string> sent;
    auto& menu = tab->graphUi().editor.temporaryTargets;
    menu.listProfiles = [] { return std::vector<std::pair<std::string, std::string>>{{"p1", "Profile"}}; };
    menu.addTarget = [&](const std::string&, const ComparisonTarget& target) {
        sent.push_back(target.measurement.name);
        return true;
    };
    // Plays the menu over two moments: apply asks for it, moveRows changes the lists while it is
    // open, and finish then answers with the first profile. The target must be found by what was
    // being edited, since its index may belong to another row by then.
    const auto choose = [&](bool isTarget, std::int32_t row, const std::function<void()>& moveRows) {
        CurveEditorResult r = open(row, isTarget);
        r.addTemporaryTarget = true;
        apply(r);
        moveRows();  // the menu answers on a later frame
        native_ui::menuService().finish(widgets::TemporaryTargetMenu::kFirstCommand);
    };

    choose(false, 1, [&] { equalizer::duplicateMeasurements(*tab, {0}); });  // "Alpha Copy" now sits where Beta was
    // Beta is at row 2 after the duplication and is deleted before the menu answers, so this
    // choice must send nothing, not the row that might take its place.
    choose(false, 2, [&] { equalizer::deleteMeasurements(*tab, {2}, false); });
    EqualizerTab::TargetEntry other;
    other.name = "Other";
    other.freqsHz = {100.0f, 1000.0f, 10000.0f};
    other.levels = {0.0f, 0.0f, 0.0f};
    // Inserting at index 1 pushes "Local" to 2. An answer that went by the old index would send
    // "Other".
    choose(true, 1, [&] { tab->targetList().targets().insert(tab->targetList().targets().begin() + 1, other); });
    EXPECT_EQ(sent, (std::vector<std::string>{"Beta", "Local"}));  // nothing for the deleted row
}

}  // namespace
}  // namespace zemb::test
