#pragma once
// The "Input correction change" steps: the history of the chain's settled changes and the tracker
// that waits for an edit to settle before it becomes a step. A step remembers which preset it
// belongs to, so that undoing it selects that preset again. UI thread only.
#include <optional>
#include <string>
#include <utility>

#include "tabs/input_correction/input_correction_preset.hpp"
#include "widgets/undo_history.hpp"
#include "widgets/undo_tracker.hpp"

namespace zemb::input_correction {

struct ChainUndoState {
    std::string presetId;
    InputCorrectionPreset chain;
};

class ChainUndo {
public:
    ChainUndo();

    // The change that settled since the last step (before, after), or none yet.
    std::optional<std::pair<ChainUndoState, ChainUndoState>> update(const ChainUndoState& current, double now,
                                                                    bool interacting, bool flush);
    // A change is waiting to settle; it is looked at again after settleSeconds().
    bool hasUnrecordedChange() const { return chainUndoTracker.hasUnrecordedChange(); }
    double settleSeconds() const { return chainUndoTracker.settleSeconds; }
    // The chain now shown is the one later changes are measured from.
    void rebase(const ChainUndoState& current) { chainUndoTracker.rebase(current); }

    void push(UndoStep step) { undoHistory.push(std::move(step)); }
    bool undo() { return undoHistory.undo(); }
    bool redo() { return undoHistory.redo(); }
    const UndoHistory& history() const { return undoHistory; }

private:
    UndoHistory undoHistory{100};
    UndoTracker<ChainUndoState> chainUndoTracker;
};

}  // namespace zemb::input_correction
