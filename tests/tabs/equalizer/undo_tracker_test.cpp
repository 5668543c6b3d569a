/*
 * Checks undo from end to end: a history of closures, a tracker that turns a stream of snapshots
 * into before/after steps, and the key decision with the claim that holds it back. The tracker
 * gets its time as a plain number, so the timing cases run without waiting. The key decision is a
 * pure function of five flags, while the claim is counted in ImGui frames and so needs a headless
 * context.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "headless_ui_context.hpp"
#include "ui/imgui_compat.hpp"
#include "widgets/colour_editor.hpp"
#include "widgets/undo_history.hpp"
#include "widgets/undo_shortcut.hpp"
#include "widgets/undo_tracker.hpp"

namespace zemb {
namespace {

// Snapshots with one compared field and one the comparison ignores.
struct Value {
    int compared = 0;
    int ignored = 0;
};
bool sameValue(const Value& a, const Value& b) { return a.compared == b.compared; }

TEST(UndoHistoryLimits, KeepsTheNewestStepsAndDropsRedoOnPush) {
    UndoHistory history(100);
    int undone = 0;
    // Each closure captures its own i, so undone tells which step ran. With room for 100, the
    // 101st push drops step 1, and the first undo runs step 101.
    for (int i = 1; i <= 101; ++i) history.push({"step", [&undone, i] { undone = i; }, {}});
    EXPECT_EQ(history.undoCount(), 100u);
    EXPECT_TRUE(history.undo());
    EXPECT_EQ(undone, 101);
    // The undo above left step 101 ready to redo; this push discards it, so the redo below has
    // nothing to run.
    history.push({"new", {}, {}});
    EXPECT_FALSE(history.redo());
    EXPECT_TRUE(history.undo());  // an empty closure is skipped, the step still moves
    EXPECT_EQ(history.redoCount(), 1u);
}

TEST(UndoTrackerSteps, ReportsOneStepPerSettledBurst) {
    struct Update {
        double now;
        int value;
        bool interacting;
        bool force;
        // The expected compared values before and after the edit; nullopt when the update must
        // report nothing.
        std::optional<std::pair<int, int>> step;
    };
    struct Case {
        const char* name;
        std::vector<Update> updates;
    };
    // In the burst, 0.7 is only 0.3 s after the change at 0.4, while 0.75 is 0.35 s after it, so a
    // wait equal to the limit already counts as settled. The forced case ends with a second force
    // that reports nothing, because the value 2 was already reported.
    const std::vector<Case> cases = {
        {"first update is only a start", {{0.0, 5, false, true, std::nullopt}}},
        {"burst settles 0.35 s after its last change",
         {{0.0, 0, false, false, std::nullopt},
          {0.0, 1, false, false, std::nullopt},
          {0.2, 2, false, false, std::nullopt},
          {0.4, 3, false, false, std::nullopt},
          {0.7, 3, false, false, std::nullopt},
          {0.75, 3, false, false, std::pair{0, 3}},
          {2.0, 3, false, false, std::nullopt}}},
        {"change and back records nothing",
         {{0.0, 0, false, false, std::nullopt},
          {0.1, 1, false, false, std::nullopt},
          {0.2, 0, false, false, std::nullopt},
          {1.0, 0, false, false, std::nullopt}}},
        {"interaction holds the step until it ends",
         {{0.0, 0, false, false, std::nullopt},
          {0.1, 4, true, false, std::nullopt},
          {5.0, 4, true, false, std::nullopt},
          {5.1, 4, false, false, std::pair{0, 4}}}},
        {"force reports at once even while interacting",
         {{0.0, 0, false, false, std::nullopt},
          {0.1, 2, true, true, std::pair{0, 2}},
          {0.2, 2, false, true, std::nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UndoTracker<Value> tracker(sameValue, {}, 0.35);
        for (const Update& u : c.updates) {
            const auto step = tracker.update(Value{u.value, 0}, u.now, u.interacting, u.force);
            // Has to be an ASSERT: the comparison below dereferences u.step, which is only valid
            // when both sides agree that there is a step.
            ASSERT_EQ(step.has_value(), u.step.has_value()) << "at " << u.now;
            if (step) {
                EXPECT_EQ(std::pair(step->first.compared, step->second.compared), *u.step);
            }
        }
    }
}

TEST(UndoTrackerSteps, ContextSwitchClosesThePendingEditAndIgnoredFieldsFollow) {
    // Context is the ignored field here: a switch closes (baseline, pending), never (baseline, current).
    UndoTracker<Value> tracker(
        sameValue, [](const Value& a, const Value& b) { return a.ignored == b.ignored; }, 0.35);
    tracker.update({0, 1}, 0.0, false, false);
    tracker.update({7, 1}, 0.1, false, false);
    // Only 0.1 s after the edit to 7, so the changed context closes the step, not the settle time.
    const auto closed = tracker.update({9, 2}, 0.2, false, false);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->first.compared, 0);
    EXPECT_EQ(closed->second.compared, 7);
    // The 9 became the new baseline at the switch, so even a long quiet time yields no step from 7
    // to 9.
    EXPECT_FALSE(tracker.update({9, 2}, 5.0, false, false));

    UndoTracker<Value> plain(sameValue, {}, 0.35);
    plain.update({0, 1}, 0.0, false, false);
    plain.update({0, 5}, 0.1, false, false);
    // No step is due, yet the baseline takes the new ignored value, so the next step's before
    // snapshot won't carry a stale 1.
    EXPECT_EQ(plain.baseline.ignored, 5);
}

TEST(UndoShortcutKeys, DecisionTable) {
    struct Row {
        bool ctrl, shift, z, y, blocked;
        UndoShortcut expected;
    };
    // Y wins when Z is held too, and Shift makes no difference to it.
    const Row rows[] = {
        {true, false, true, false, false, UndoShortcut::Undo}, {true, true, true, false, false, UndoShortcut::Redo},
        {true, false, false, true, false, UndoShortcut::Redo}, {true, true, false, true, false, UndoShortcut::Redo},
        {true, false, true, true, false, UndoShortcut::Redo},  {false, false, true, false, false, UndoShortcut::None},
        {true, false, true, false, true, UndoShortcut::None},  {true, true, false, false, false, UndoShortcut::None},
    };
    for (const Row& r : rows)
        EXPECT_EQ(decideUndoShortcut(r.ctrl, r.shift, r.z, r.y, r.blocked), r.expected)
            << r.ctrl << r.shift << r.z << r.y << r.blocked;
}

TEST(UndoShortcutKeys, ColourEditorHoldsTheKeysForTwoFrames) {
    HeadlessUiContext ui;
    const auto frame = [] {
        ImGui::NewFrame();
        const bool claimed = undoKeysClaimedRecently();
        ImGui::EndFrame();
        return claimed;
    };
    // Its result is unused; it only puts one frame before the claim.
    frame();
    ImGui::NewFrame();
    claimUndoKeys();
    EXPECT_TRUE(undoKeysClaimedRecently());
    ImGui::EndFrame();
    // The claim holds in its own frame and this next one, then lapses in the third.
    EXPECT_TRUE(frame());
    EXPECT_FALSE(frame());
    // This global outlives the context, and a new context counts frames from zero again, so a
    // leftover claim could look recent to a later test.
    widgets::colorEditorShortcutFrame = -10;
}

}  // namespace
}  // namespace zemb
