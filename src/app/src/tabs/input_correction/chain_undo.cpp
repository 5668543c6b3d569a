/*
 * Sets up the tracker for input chain edits and passes updates to it, using the same 0.35 settle
 * time as the equalizer's undo steps.
 */
#include "tabs/input_correction/chain_undo.hpp"

#include "tabs/input_correction/input_correction_preset.hpp"

namespace zemb::input_correction {

// The first comparison ignores presetId, so equal chains of two presets match there; the second
// compares only the ids.
ChainUndo::ChainUndo()
    : chainUndoTracker(
          [](const ChainUndoState& a, const ChainUndoState& b) { return inputChainsNearlyEqual(a.chain, b.chain); },
          [](const ChainUndoState& a, const ChainUndoState& b) { return a.presetId == b.presetId; }, 0.35) {}

std::optional<std::pair<ChainUndoState, ChainUndoState>> ChainUndo::update(const ChainUndoState& current, double now,
                                                                           bool interacting, bool flush) {
    return chainUndoTracker.update(current, now, interacting, flush);
}

}  // namespace zemb::input_correction
