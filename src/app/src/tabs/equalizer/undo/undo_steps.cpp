/*
 * Decides when two equalizer states count as the same and turns settled edits into history
 * entries. Each tracked state goes to the tracker; a finished before and after pair becomes one
 * step, while an unfinished change only asks for a later frame.
 */
#include "tabs/equalizer/undo/undo_steps.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace zemb::equalizer {

bool sameEqUndoState(const EqUndoState& a, const EqUndoState& b) {
    if (a.hasPreset != b.hasPreset || a.preset.name != b.preset.name || a.preset.preamp != b.preset.preamp)
        return false;
    // The four-iterator form also compares lengths, so an added or removed band counts as a
    // change.
    return std::equal(a.preset.bands.begin(), a.preset.bands.end(), b.preset.bands.begin(), b.preset.bands.end(),
                      [](const EQBand& x, const EQBand& y) {
                          return x.type == y.type && x.freqHz == y.freqHz && x.gainDb == y.gainDb && x.q == y.q &&
                                 x.enabled == y.enabled;
                      });
}

UndoSteps::UndoSteps(Document document) : document(std::move(document)) {}

void UndoSteps::track(const EqUndoState& current, bool force, bool interacting) {
    if (auto step = undoTracker.update(current, document.now(), interacting, force)) {
        // Both callbacks share one pair: undo applies its first state, redo its second. It lives
        // as long as either callback does.
        auto shared = std::make_shared<std::pair<EqUndoState, EqUndoState>>(std::move(*step));
        undoHistory.push({"EQ change", [this, shared] { document.apply(shared->first); },
                          [this, shared] { document.apply(shared->second); }});
    } else if (undoTracker.hasUnrecordedChange() && document.requestFrameAfter) {
        // Wake after the settle time so a change is recorded even when no input follows.
        document.requestFrameAfter(undoTracker.settleSeconds);
    }
}

}  // namespace zemb::equalizer
