/*
 * Moves the edited chain to and from presets, reorders and toggles its stages, and makes its
 * changes undoable. Snapshots are taken with storeChainInto and put back with applyChain, and both
 * presets and undo steps use this same form. Edits write to the shared edited chain first and then
 * call publishRuntime. trackChainUndo compares snapshots over time and pushes a step, whose
 * closures come back through applyChainUndoState.
 */
#include <algorithm>
#include <cstdio>

#include "autoeq/curve_math.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "tabs/input_correction/chain_undo.hpp"
#include "tabs/input_correction/edited_chain.hpp"
#include "tabs/input_correction/page_interaction.hpp"
#include "tabs/input_correction/preset_library.hpp"

namespace zemb {

// Fills only the chain fields, so the preset's id stays as it was. Of each tile just the stage id
// is kept; summary and active are derived again by updateStageSummaries.
void InputCorrectionTab::storeChainInto(InputCorrectionPreset& preset) const {
    preset.preampDb = editedChain().preampDb();
    preset.postAmpDb = editedChain().postAmpDb();
    preset.eqEnabled = editedChain().eqEnabled();
    preset.fxEnabled = editedChain().fxEnabled();
    preset.bands = editedChain().bands();
    preset.compressor = editedChain().compressor();
    preset.gate = editedChain().gate();
    preset.humRemoval = editedChain().humRemoval();
    preset.stageOrder.clear();
    for (const StageTile& tile : editedChain().stageTiles()) preset.stageOrder.push_back(tile.stage);
}

// The band indices are reset first because they point into the band list that is about to be
// replaced. Publishing comes last, once values and stage order are both in place.
void InputCorrectionTab::applyChain(const InputCorrectionPreset& preset) {
    pageInteraction().auditionBand() = -1;
    pageInteraction().selectedBand() = -1;
    pageInteraction().draggingBand() = false;
    pageInteraction().graphHoveredBand() = -1;
    pageInteraction().listHoveredBand() = -1;
    pageInteraction().listHoverOnValueField() = false;
    editedChain().preampDb() = preset.preampDb;
    editedChain().postAmpDb() = preset.postAmpDb;
    editedChain().eqEnabled() = preset.eqEnabled;
    editedChain().fxEnabled() = preset.fxEnabled;
    editedChain().bands() = preset.bands;
    editedChain().compressor() = preset.compressor;
    editedChain().gate() = preset.gate;
    editedChain().humRemoval() = preset.humRemoval;
    applyStageOrder(preset.stageOrder);
    editedChain().responseStale() = true;
    refreshResponse();
    publishRuntime();
}

// Tolerates an order that doesn't match the tiles: unknown and repeated ids are skipped, and tiles
// it leaves out follow in their current order. With tiles 1, 2, 3 the order 3, 9, 3 gives 3, 1, 2.
// An empty order changes nothing.
void InputCorrectionTab::applyStageOrder(const std::vector<std::int32_t>& order) {
    if (order.empty()) return;
    std::vector<StageTile> next;
    std::vector<bool> taken(editedChain().stageTiles().size(), false);
    for (const std::int32_t stage : order)
        for (std::size_t i = 0; i < editedChain().stageTiles().size(); ++i)
            if (!taken[i] && editedChain().stageTiles()[i].stage == stage &&
                std::none_of(next.begin(), next.end(), [stage](const StageTile& t) { return t.stage == stage; })) {
                next.push_back(editedChain().stageTiles()[i]);
                taken[i] = true;
            }
    for (std::size_t i = 0; i < editedChain().stageTiles().size(); ++i)
        if (!taken[i] && std::none_of(next.begin(), next.end(), [&](const StageTile& t) {
                return t.stage == editedChain().stageTiles()[i].stage;
            }))
            next.push_back(editedChain().stageTiles()[i]);
    // If two tiles share a stage id, one was left out above, and the old order is kept rather than
    // losing a tile.
    if (next.size() == editedChain().stageTiles().size()) editedChain().stageTiles() = std::move(next);
}

// Here to is a slot counted before the removal, from 0 to the tile count. With A, B, C, D, moving
// from 0 to 2 gives B, A, C, D.
bool InputCorrectionTab::moveStage(std::size_t from, std::size_t to) {
    if (from >= editedChain().stageTiles().size() || to > editedChain().stageTiles().size() || to == from ||
        to == from + 1)
        return false;
    const StageTile moved = editedChain().stageTiles()[from];
    // Erasing shifts the indices, so the destination is remembered by stage id. For the end slot,
    // -1 is meant to match no tile, and find_if then returns end().
    const std::int32_t before = to < editedChain().stageTiles().size() ? editedChain().stageTiles()[to].stage : -1;
    editedChain().stageTiles().erase(editedChain().stageTiles().begin() + static_cast<std::ptrdiff_t>(from));
    auto at = std::find_if(editedChain().stageTiles().begin(), editedChain().stageTiles().end(),
                           [before](const StageTile& t) { return t.stage == before; });
    editedChain().stageTiles().insert(at, moved);
    publishRuntime();
    return true;
}

// The preset id stays empty when no valid preset is selected; applyChainUndoState then restores
// the chain alone.
InputCorrectionTab::ChainUndoState InputCorrectionTab::currentChainUndoState() const {
    ChainUndoState state;
    if (presetLibrary().selectedPresetIndex() >= 0 &&
        presetLibrary().selectedPresetIndex() < static_cast<int>(presetLibrary().presets().size()))
        state.presetId = presetLibrary().presets()[static_cast<std::size_t>(presetLibrary().selectedPresetIndex())].id;
    storeChainInto(state.chain);
    return state;
}

void InputCorrectionTab::trackChainUndo(bool flush, bool interacting) {
    auto step = chainUndo->update(currentChainUndoState(), now(), interacting, flush);
    if (step) {
        const ChainUndoState before = step->first;
        const ChainUndoState after = step->second;
        // The closures carry their own copies of both states, since step is gone when this call
        // returns.
        chainUndo->push({"Input correction change", [this, before] { applyChainUndoState(before); },
                         [this, after] { applyChainUndoState(after); }});
    } else if (chainUndo->hasUnrecordedChange()) {
        // Asks for a later frame so that a pending change is looked at again even without further
        // input.
        askFrameAfter(chainUndo->settleSeconds());
    }
}

// The preset is found by id, since its index may have changed since the step was recorded. If it
// no longer exists, nothing is applied, so its chain can't land in another preset.
void InputCorrectionTab::applyChainUndoState(const ChainUndoState& state) {
    int found = -1;
    for (int i = 0; i < static_cast<int>(presetLibrary().presets().size()); ++i)
        if (presetLibrary().presets()[static_cast<std::size_t>(i)].id == state.presetId) found = i;
    if (!state.presetId.empty() && found < 0) return;
    if (found >= 0 && found != presetLibrary().selectedPresetIndex()) {
        // Must run before selectPreset, while the selection still names the preset being left.
        if (isPresetDirty(presetLibrary().selectedPresetIndex())) markSelectedPresetChanged();
        selectPreset(found);
    }
    // Comes after selectPreset so that the recorded chain has the last word over what selecting a
    // preset loads.
    applyChain(state.chain);
    if (found >= 0) storeChainInto(presetLibrary().presets()[static_cast<std::size_t>(found)]);
    // Makes the restored state the new baseline, so that the next trackChainUndo doesn't take the
    // undo itself for an edit.
    chainUndo->rebase(currentChainUndoState());
    askFrameAfter(0.0);
}

const UndoHistory& InputCorrectionTab::undoSteps() const { return chainUndo->history(); }

// Flushes first, so an edit that is still pending becomes a step of its own and is the one undone.
bool InputCorrectionTab::undo() {
    trackChainUndo(true);
    return chainUndo->undo();
}

bool InputCorrectionTab::redo() {
    trackChainUndo(true);
    return chainUndo->redo();
}

// The frequency grid is built only once, and the response always gets one value per grid point.
// Without bands it is a flat 0 dB.
void InputCorrectionTab::refreshResponse() {
    if (editedChain().frequencyGrid().empty()) editedChain().frequencyGrid() = logFrequencyGrid(20.0f, 20000.0f, 768);
    if (editedChain().bands().empty())
        editedChain().response().assign(editedChain().frequencyGrid().size(), 0.0f);
    else
        editedChain().response() = bandsResponseDb(editedChain().bands(), editedChain().frequencyGrid(), 48000.0);
}

// Flips only the stage's own switch; fxEnabled is left alone, so a compressor or gate switched on
// can still show as inactive. Other stage ids return without publishing.
void InputCorrectionTab::toggleStage(std::int32_t stage) {
    if (stage == InputStageBands)
        editedChain().eqEnabled() = !editedChain().eqEnabled();
    else if (stage == InputStageCompressor)
        editedChain().compressor().enabled = !editedChain().compressor().enabled;
    else if (stage == InputStageGate)
        editedChain().gate().enabled = !editedChain().gate().enabled;
    else
        return;
    publishRuntime();
}

// A ratio of 4 reads "4.0:1" and a threshold of -45.4 reads "-45 dB". Tiles of other stages keep
// their summary and active flag.
void InputCorrectionTab::updateStageSummaries() {
    char text[64];
    for (StageTile& tile : editedChain().stageTiles()) {
        if (tile.stage == InputStageBands) {
            tile.summary = std::to_string(editedChain().bands().size()) + " bands";
            tile.active = editedChain().eqEnabled();
        } else if (tile.stage == InputStageCompressor) {
            std::snprintf(text, sizeof text, "%.1f:1", static_cast<double>(editedChain().compressor().ratio));
            tile.summary = text;
            tile.active = editedChain().fxEnabled() && editedChain().compressor().enabled;
        } else if (tile.stage == InputStageGate) {
            std::snprintf(text, sizeof text, "%.0f dB", static_cast<double>(editedChain().gate().thresholdDb));
            tile.summary = text;
            tile.active = editedChain().fxEnabled() && editedChain().gate().enabled;
        }
    }
}

}  // namespace zemb
