/*
 * Gathers edits into undo steps by feeding snapshots of the document to two trackers, one for the
 * EQ and one for the effects. Each finished step goes into one shared history as a pair of
 * closures holding the states before and after.
 */
#include "tabs/system_eq/undo/undo_steps.hpp"

#include <utility>

namespace zemb::system_eq {

UndoSteps::UndoSteps(Document documentIn)
    : document(std::move(documentIn)),
      eqUndoTracker(sameEqUndoContent, sameEqUndoContext, 0.35),
      processingUndoTracker(sameProcessingUndoContent, {}, 0.35) {}

void UndoSteps::trackUndo(bool force, bool interacting) {
    const double time = document.clock();
    if (auto step = eqUndoTracker.update(document.currentEq(), time, interacting, force)) {
        undoHistory.push({"EQ change", [this, before = step->first] { document.applyEq(before); },
                          [this, after = step->second] { document.applyEq(after); }});
    }
    if (auto step = processingUndoTracker.update(document.currentProcessing(), time, interacting, force)) {
        undoHistory.push({"Processing change", [this, before = step->first] { document.applyProcessing(before); },
                          [this, after = step->second] { document.applyProcessing(after); }});
    }
    // A change settles only when trackUndo runs again, so another frame is requested. One delay
    // serves both trackers, as both are built with 0.35.
    if ((eqUndoTracker.hasUnrecordedChange() || processingUndoTracker.hasUnrecordedChange()) &&
        document.requestFrameAfter)
        document.requestFrameAfter(eqUndoTracker.settleSeconds);
}

bool UndoSteps::undo() {
    // Forces an edit that is still settling into the history first, so that undo takes back that
    // edit and not the step before it.
    trackUndo(true, false);
    return undoHistory.undo();
}

bool UndoSteps::redo() {
    trackUndo(true, false);
    return undoHistory.redo();
}

}  // namespace zemb::system_eq
