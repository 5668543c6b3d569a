/*
 * Applies edits from the band rows and the preamp controls to the active preset, holding numbers
 * within their limits and marking the curves for a redraw. Changes to bands and to the selection
 * are refused while AutoEQ runs; the preamp calls only need an active preset. addDefaultBand and
 * the preamp menu also mark the document dirty, whereas applyBandRowEdit and setPresetPreamp leave
 * that to their caller.
 */
#include "tabs/equalizer/tiles/band_edits.hpp"

#include <algorithm>
#include <cmath>

#include "autoeq/curve_math.hpp"
#include "graph/headroom.hpp"
#include "system_eq_presets/preset_text_format.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/export/export_files.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/tiles/band_marks.hpp"
#include "tabs/equalizer/autoeq/autoeq_in_tab.hpp"

namespace zemb::equalizer {

namespace {

// A typed value outside the limits is held at them; one that is no number keeps the old value.
float within(float value, float low, float high, float previous) {
    // The test comes first because std::clamp would let NaN through. Infinity also keeps the
    // previous value and is not held at a limit.
    return std::isfinite(value) ? std::clamp(value, low, high) : previous;
}

// Null has two causes, a run in progress or no active preset, and callers treat them alike.
Preset* editablePreset(EqualizerTab& tab) { return tab.isAutoEQRunning() ? nullptr : tab.profile.activePreset(); }

}  // namespace

const char* const* bandTypeNames() {
    // The order must match the values of EQFilterType, since bandRowEdit and applyBandRowEdit cast
    // between the type and the index.
    static const char* const names[kBandTypeCount] = {"PK", "LS", "HS", "LP", "HP", "NO", "AP", "BP"};
    return names;
}

bool addDefaultBand(EqualizerTab& tab) {
    Preset* preset = editablePreset(tab);
    if (!preset) return false;
    // At 0 dB a peaking band leaves the response as it was, so adding one is not heard until its
    // gain is changed.
    preset->bands.push_back(EQBand{EQFilterType::Peaking, 1000.0f, 0.0f, 1.0f, true});
    tab.graphView().curvesDirty() = true;
    tab.markDirty();
    return true;
}

BandRowEdit bandRowEdit(const EQBand& band) {
    return {static_cast<std::int32_t>(band.type), band.freqHz, band.gainDb, band.q, band.enabled};
}

bool applyBandRowEdit(EqualizerTab& tab, std::int32_t index, const BandRowEdit& edit) {
    Preset* preset = editablePreset(tab);
    if (!preset || index < 0 || static_cast<std::size_t>(index) >= preset->bands.size()) return false;
    EQBand& band = preset->bands[index];
    band.type = static_cast<EQFilterType>(std::clamp(edit.typeIndex, 0, kBandTypeCount - 1));
    // Each field is judged by itself: a q that is no number keeps the old q, while a new frequency
    // in the same edit still counts.
    band.freqHz = within(edit.freqHz, kBandMinHz, kBandMaxHz, band.freqHz);
    band.gainDb = within(edit.gainDb, kBandMinGainDb, kBandMaxGainDb, band.gainDb);
    band.q = within(edit.q, kBandMinQ, kBandMaxQ, band.q);
    band.enabled = edit.enabled;
    tab.graphView().curvesDirty() = true;
    return true;
}

void toggleBandSelection(EqualizerTab& tab, std::int32_t index) {
    if (tab.isAutoEQRunning()) return;
    // Choosing band 3 twice ends at -1, no selection; choosing 3 and then 4 ends at 4.
    tab.bandMarks().selectedBand() = tab.bandMarks().selectedBand() == index ? -1 : index;
}

bool setPresetPreamp(EqualizerTab& tab, float preampDb) {
    Preset* preset = tab.profile.activePreset();
    if (!preset) return false;
    preset->preamp = within(preampDb, kPreampMinDb, kPreampMaxDb, preset->preamp);
    tab.graphView().curvesDirty() = true;
    return true;
}

void applyPreampMenuChoice(EqualizerTab& tab, std::int32_t choice) {
    Preset* preset = tab.profile.activePreset();
    if (!preset) return;
    if (choice == 1) {
        const std::vector<float> response = bandsResponseDb(preset->bands, tab.graphView().displayGrid(), 48000.0);
        // Sets the preamp once from the combined response of the bands and leaves the automatic
        // flag alone.
        preset->preamp = headroomStatus(response, preset->preamp, kHeadroomLimitDb, kHeadroomMarginDb).autoPreampDb;
        tab.graphView().curvesDirty() = true;
    } else if (choice == 2) {
        tab.autoEQState().autoPreampEnabled() = !tab.autoEQState().autoPreampEnabled();
        // Both copies of the flag change together. Switching it on sets the preamp at once;
        // switching it off leaves the last value in place.
        tab.autoEQState().autoEQSettings().autoPreamp = tab.autoEQState().autoPreampEnabled();
        if (tab.autoEQState().autoPreampEnabled()) {
            equalizer::applyAutoPreamp(tab, *preset);
            tab.graphView().curvesDirty() = true;
        }
    } else {
        // An unknown choice changes nothing, so it must not reach markDirty and cause a save.
        return;
    }
    tab.markDirty();
}

std::optional<DragDrop::OutputTextFile> presetDragFile(const EqualizerTab& tab) {
    const Preset* preset = tab.profile.activePreset();
    if (!preset) return std::nullopt;
    // A preset without a name still needs a file name, so a fixed text takes its place.
    return DragDrop::OutputTextFile{exportFileName(preset->name.empty() ? "EQ Preset" : preset->name),
                                    formatPresetText(*preset, presetStorageOptions()), DragDrop::ItemType::PresetFile};
}

std::string bandCountLabel(const EqualizerTab& tab) {
    const Preset* preset = tab.profile.activePreset();
    // Five bands give "5b" and an empty preset "0b"; the text is empty only when no preset is
    // active.
    return preset ? std::to_string(preset->bands.size()) + "b" : std::string();
}

}  // namespace zemb::equalizer
