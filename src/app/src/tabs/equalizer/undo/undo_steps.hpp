#pragma once
// The Equalizer's undo history: preset edits are gathered into "EQ change" steps once they
// settle, and other steps (a deletion of rows) are pushed as they happen. The history and its
// tracker are private to it; the tab says what the preset holds now and restores a snapshot.
// UI thread.
#include <cstddef>
#include <functional>

#include "tabs/equalizer/undo/undo_state.hpp"
#include "widgets/undo_history.hpp"
#include "widgets/undo_tracker.hpp"

namespace zemb::equalizer {

class UndoSteps {
public:
    // What the steps read and restore; a restore ends by rebasing the tracker.
    struct Document {
        std::function<double()> now;
        std::function<void(const EqUndoState&)> apply;
        std::function<void(double)> requestFrameAfter;  // may be empty
    };

    explicit UndoSteps(Document document);
    UndoSteps(const UndoSteps&) = delete;
    UndoSteps& operator=(const UndoSteps&) = delete;

    // Gathers the edits up to `current`; `force` closes the step now, `interacting` holds it open.
    void track(const EqUndoState& current, bool force, bool interacting);
    void push(UndoStep step) { undoHistory.push(std::move(step)); }
    bool undo() { return undoHistory.undo(); }
    bool redo() { return undoHistory.redo(); }
    std::size_t undoCount() const { return undoHistory.undoCount(); }
    std::size_t redoCount() const { return undoHistory.redoCount(); }
    // A restored snapshot is the new starting point, not a change of its own.
    void rebase(const EqUndoState& state) { undoTracker.rebase(state); }

private:
    Document document;
    UndoHistory undoHistory{100};
    UndoTracker<EqUndoState> undoTracker{&sameEqUndoState, {}, 0.35};
};

}  // namespace zemb::equalizer
