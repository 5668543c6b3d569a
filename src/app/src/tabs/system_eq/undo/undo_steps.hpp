#pragma once
// The System EQ tab's undo history: edits are gathered into "EQ change" and "Processing change"
// steps once they settle, and undone or redone through the document's snapshot functions. The
// history is private to it; the document says what it holds now and restores a snapshot.
// UI thread.
#include <cstddef>
#include <functional>

#include "tabs/system_eq/undo/undo_states.hpp"
#include "widgets/undo_history.hpp"
#include "widgets/undo_tracker.hpp"

namespace zemb::system_eq {

class UndoSteps {
public:
    // What the steps read and restore; a restore ends by rebasing its tracker.
    struct Document {
        std::function<double()> clock;
        std::function<EqUndoState()> currentEq;
        std::function<ProcessingUndoState()> currentProcessing;
        std::function<void(const EqUndoState&)> applyEq;
        std::function<void(const ProcessingUndoState&)> applyProcessing;
        // Asks for a frame after that many seconds, so that a change settles on an idle page.
        std::function<void(double)> requestFrameAfter;
    };

    explicit UndoSteps(Document document);
    UndoSteps(const UndoSteps&) = delete;
    UndoSteps& operator=(const UndoSteps&) = delete;

    // Gathers the edits since the last step; `force` closes the step now, `interacting` holds it open.
    void trackUndo(bool force, bool interacting);
    // Both first close the edit still settling as its own step.
    bool undo();
    bool redo();
    std::size_t undoCount() const { return undoHistory.undoCount(); }
    // A restored snapshot is the new starting point, not a change of its own.
    void rebaseEq(const EqUndoState& state) { eqUndoTracker.rebase(state); }
    void rebaseProcessing(const ProcessingUndoState& state) { processingUndoTracker.rebase(state); }

private:
    Document document;
    UndoHistory undoHistory{100};
    UndoTracker<EqUndoState> eqUndoTracker;
    UndoTracker<ProcessingUndoState> processingUndoTracker;
};

}  // namespace zemb::system_eq
