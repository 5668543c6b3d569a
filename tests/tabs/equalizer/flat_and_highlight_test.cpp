// The flat reference with its blend, and the eased highlight of a hovered curve.
#include "equalizer_test_support.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "ui/theme_state.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"
#include "tabs/equalizer/autoeq/autoeq_in_tab.hpp"
#include "tabs/equalizer/frame/flat_and_highlight.hpp"

namespace zemb::test {
namespace {

// Drives the flat reference and the hover highlight of a tab frame by frame, passing elapsed
// seconds in by hand so the eased values can be checked exactly. The first test toggles the one
// measurement as reference and steps its blend. The second writes the hovered row into the row
// marks, as drawing would, and lets updateGraphHover turn it into a highlight and an amount from 0
// to 1.
class FlatAndHighlight : public EqualizerTabTest {
protected:
    void SetUp() override {
        EqualizerTabTest::SetUp();
        tab = makeTab();
        auto m = testMeasurement("id:A", "A", {500.0f, 1000.0f, 2000.0f}, {3.0f, 3.0f, 3.0f});
        equalizer::addMeasurement(*tab, m, false);
        // With the pivot at 1 kHz the tilt leaves the 3 dB there alone, so the check below can
        // tell a tilted reference from one that also took the 10 dB offset, which would read 13.
        tab->rowList().measurements()[0].tiltDbPerOct = 1.0f;
        tab->rowList().measurements()[0].offsetDb = 10.0f;  // not part of the reference
    }
    std::unique_ptr<EqualizerTab> tab;
};

TEST_F(FlatAndHighlight, TogglingTheReferenceTwiceBlendsBackToPlainCurves) {
    tab->targetList().reviewerCompensationId() = "target:Flat";
    equalizer::toggleFlatMeasurement(*tab, 0);
    EXPECT_EQ(tab->rowList().flatMeasurementIdx(), 0);
    EXPECT_TRUE(tab->targetList().reviewerCompensationId().empty())
        << "a flat reference replaces a compensation target";
    const auto& transition = tab->frameUi().compensationTransition;
    ASSERT_EQ(transition.target.size(), tab->graphView().displayGrid().size());
    // First grid point at or above 1 kHz. It may lie slightly higher, where the tilt adds a
    // little, hence the 0.05 dB tolerance.
    const std::size_t at1k = static_cast<std::size_t>(
        std::lower_bound(tab->graphView().displayGrid().begin(), tab->graphView().displayGrid().end(), 1000.0f) -
        tab->graphView().displayGrid().begin());
    EXPECT_NEAR(transition.target[at1k], 3.0f, 0.05f) << "tilt about 1 kHz, no offset";

    const float seconds = std::clamp(equalizer::autoEQTheme(*tab).autoEQCompensationSeconds, 0.01f, 3.0f);
    // -1 stands for no request yet, so the 0.0 below can only come from this call.
    lastFrameRequest_ = -1.0;
    equalizer::updateFlatBlend(*tab, seconds / 2);
    EXPECT_EQ(lastFrameRequest_, 0.0) << "a running blend asks for frames";
    // Half the duration plus a whole one overshoots the end, so rounding cannot leave the blend
    // just short of 1.
    equalizer::updateFlatBlend(*tab, seconds);
    EXPECT_GE(transition.progress, 1.0f);

    equalizer::toggleFlatMeasurement(*tab, 0);
    EXPECT_EQ(tab->rowList().flatMeasurementIdx(), -1);
    EXPECT_EQ(tab->targetList().compensationSource(), nullptr);
    EXPECT_TRUE(transition.target.empty());

    // The reference is off at this point, so a refused toggle has to leave the index at -1.
    tab->rowList().measurements()[0].folderRole = MeasurementOrigin::Folder;
    equalizer::toggleFlatMeasurement(*tab, 0);
    equalizer::toggleFlatMeasurement(*tab, 7);
    EXPECT_EQ(tab->rowList().flatMeasurementIdx(), -1) << "folder rows and missing rows are no reference";
}

TEST_F(FlatAndHighlight, HighlightTakesOverAtOnceAndFadesOnTheLastCurve) {
    // The theme outlives this test, so its animation flag is put back on the last line.
    const bool animations = currentTheme().active.animationsEnabled;
    currentTheme().active.animationsEnabled = true;
    tab->rowMarks().hoverThisFrame() = {1, 0};
    // The ease takes 0.12 s from end to end: 0.06 s gives 0.5.
    equalizer::updateGraphHover(*tab, 0.06f);
    EXPECT_EQ(tab->rowMarks().highlight().kind, 1);
    EXPECT_NEAR(tab->frameUi().highlightAmount, 0.5f, 1e-4);
    tab->rowMarks().hoverThisFrame() = {2, 0};
    equalizer::updateGraphHover(*tab, 0.12f);
    EXPECT_EQ(tab->rowMarks().highlight().kind, 2) << "a new hover takes over at once";
    EXPECT_FLOAT_EQ(tab->frameUi().highlightAmount, 1.0f);
    // hoverThisFrame is not cleared here: the previous update has already used it up.
    equalizer::updateGraphHover(*tab, 0.06f);  // nothing hovered: fades on the target row
    EXPECT_EQ(tab->rowMarks().highlight().kind, 2);
    EXPECT_NEAR(tab->frameUi().highlightAmount, 0.5f, 1e-4);
    equalizer::updateGraphHover(*tab, 0.1f);
    EXPECT_EQ(tab->rowMarks().highlight().kind, 0);
    EXPECT_EQ(tab->frameUi().highlightAmount, 0.0f);

    // An open curve editor counts as a hover on its target, with no pointer near it.
    tab->rowMarks().curveEditorOpen() = true;
    tab->rowMarks().curveEditorTarget() = 3;
    equalizer::updateGraphHover(*tab, 0.01f);
    EXPECT_EQ(tab->rowMarks().highlight().kind, 2);
    EXPECT_EQ(tab->rowMarks().highlight().index, 3);

    currentTheme().active.animationsEnabled = false;
    tab->rowMarks().curveEditorOpen() = false;
    equalizer::updateGraphHover(*tab, 0.001f);
    EXPECT_EQ(tab->frameUi().highlightAmount, 0.0f) << "without animations the highlight jumps";
    currentTheme().active.animationsEnabled = animations;
}

}  // namespace
}  // namespace zemb::test
