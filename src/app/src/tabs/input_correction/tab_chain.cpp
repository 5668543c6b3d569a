#include <algorithm>
#include <cstdio>

#include "autoeq/curve_math.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"

namespace zemb {

void InputCorrectionTab::storeChainInto(InputCorrectionPreset& preset) const {
    preset.preampDb = preampDb;
    preset.postAmpDb = postAmpDb;
    preset.eqEnabled = eqEnabled;
    preset.fxEnabled = fxEnabled;
    preset.bands = bands;
    preset.compressor = compressor;
    preset.gate = gate;
    preset.humRemoval = humRemoval;
    preset.stageOrder.clear();
    for (const StageTile& tile : stageTiles) preset.stageOrder.push_back(tile.stage);
}

void InputCorrectionTab::applyChain(const InputCorrectionPreset& preset) {
    auditionBand = -1;
    selectedBand = -1;
    draggingBand = false;
    graphHoveredBand = -1;
    listHoveredBand = -1;
    preampDb = preset.preampDb;
    postAmpDb = preset.postAmpDb;
    eqEnabled = preset.eqEnabled;
    fxEnabled = preset.fxEnabled;
    bands = preset.bands;
    compressor = preset.compressor;
    gate = preset.gate;
    humRemoval = preset.humRemoval;
    applyStageOrder(preset.stageOrder);
    responseStale = true;
    refreshResponse();
    publishRuntime();
}

void InputCorrectionTab::applyStageOrder(const std::vector<std::int32_t>& order) {
    if (order.empty()) return;
    std::vector<StageTile> next;
    std::vector<bool> taken(stageTiles.size(), false);
    for (const std::int32_t stage : order)
        for (std::size_t i = 0; i < stageTiles.size(); ++i)
            if (!taken[i] && stageTiles[i].stage == stage &&
                std::none_of(next.begin(), next.end(), [stage](const StageTile& t) { return t.stage == stage; })) {
                next.push_back(stageTiles[i]);
                taken[i] = true;
            }
    for (std::size_t i = 0; i < stageTiles.size(); ++i)
        if (!taken[i] && std::none_of(next.begin(), next.end(),
                                      [&](const StageTile& t) { return t.stage == stageTiles[i].stage; }))
            next.push_back(stageTiles[i]);
    if (next.size() == stageTiles.size()) stageTiles = std::move(next);
}

bool InputCorrectionTab::moveStage(std::size_t from, std::size_t to) {
    if (from >= stageTiles.size() || to > stageTiles.size() || to == from || to == from + 1) return false;
    const StageTile moved = stageTiles[from];
    const std::int32_t before = to < stageTiles.size() ? stageTiles[to].stage : -1;
    stageTiles.erase(stageTiles.begin() + static_cast<std::ptrdiff_t>(from));
    auto at = std::find_if(stageTiles.begin(), stageTiles.end(),
                           [before](const StageTile& t) { return t.stage == before; });
    stageTiles.insert(at, moved);
    publishRuntime();
    return true;
}

InputCorrectionTab::ChainUndoState InputCorrectionTab::currentChainUndoState() const {
    ChainUndoState state;
    if (selectedPresetIndex >= 0 && selectedPresetIndex < static_cast<int>(presets.size()))
        state.presetId = presets[static_cast<std::size_t>(selectedPresetIndex)].id;
    storeChainInto(state.chain);
    return state;
}

void InputCorrectionTab::trackChainUndo(bool flush, bool interacting) {
    auto step = chainUndoTracker.update(currentChainUndoState(), now(), interacting, flush);
    if (step) {
        const ChainUndoState before = step->first;
        const ChainUndoState after = step->second;
        undoHistory.push({"Input correction change", [this, before] { applyChainUndoState(before); },
                          [this, after] { applyChainUndoState(after); }});
    } else if (chainUndoTracker.hasUnrecordedChange()) {
        askFrameAfter(chainUndoTracker.settleSeconds);
    }
}

void InputCorrectionTab::applyChainUndoState(const ChainUndoState& state) {
    int found = -1;
    for (int i = 0; i < static_cast<int>(presets.size()); ++i)
        if (presets[static_cast<std::size_t>(i)].id == state.presetId) found = i;
    if (!state.presetId.empty() && found < 0) return;
    if (found >= 0 && found != selectedPresetIndex) {
        if (isPresetDirty(selectedPresetIndex)) markSelectedPresetChanged();
        selectPreset(found);
    }
    applyChain(state.chain);
    if (found >= 0) storeChainInto(presets[static_cast<std::size_t>(found)]);
    chainUndoTracker.rebase(currentChainUndoState());
    askFrameAfter(0.0);
}

bool InputCorrectionTab::undo() {
    trackChainUndo(true);
    return undoHistory.undo();
}

bool InputCorrectionTab::redo() {
    trackChainUndo(true);
    return undoHistory.redo();
}

void InputCorrectionTab::refreshResponse() {
    if (frequencyGrid.empty()) frequencyGrid = logFrequencyGrid(20.0f, 20000.0f, 768);
    if (bands.empty())
        response.assign(frequencyGrid.size(), 0.0f);
    else
        response = bandsResponseDb(bands, frequencyGrid, 48000.0);
}

void InputCorrectionTab::toggleStage(std::int32_t stage) {
    if (stage == InputStageBands)
        eqEnabled = !eqEnabled;
    else if (stage == InputStageCompressor)
        compressor.enabled = !compressor.enabled;
    else if (stage == InputStageGate)
        gate.enabled = !gate.enabled;
    else
        return;
    publishRuntime();
}

void InputCorrectionTab::updateStageSummaries() {
    char text[64];
    for (StageTile& tile : stageTiles) {
        if (tile.stage == InputStageBands) {
            tile.summary = std::to_string(bands.size()) + " bands";
            tile.active = eqEnabled;
        } else if (tile.stage == InputStageCompressor) {
            std::snprintf(text, sizeof text, "%.1f:1", static_cast<double>(compressor.ratio));
            tile.summary = text;
            tile.active = fxEnabled && compressor.enabled;
        } else if (tile.stage == InputStageGate) {
            std::snprintf(text, sizeof text, "%.0f dB", static_cast<double>(gate.thresholdDb));
            tile.summary = text;
            tile.active = fxEnabled && gate.enabled;
        }
    }
}

}  // namespace zemb
