#pragma once
// The edits the EQ BANDS tile and the preset section make to the active preset, apart from the
// drawing: new bands, edited rows with their limits, deletions, the preamp and its menu, and the
// preset's text file for dragging out. Changes go to the preset in place; the undo tracker turns
// them into "EQ change" steps.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dsp/eq_band.hpp"
#include "graph/band_row_looks.hpp"
#include "native_ui/drag_drop/output_batches.hpp"

namespace zemb {
class EqualizerTab;
struct Preset;
}  // namespace zemb

namespace zemb::equalizer {

inline constexpr float kBandMinHz = 20.0f, kBandMaxHz = 20000.0f;
inline constexpr float kBandMinGainDb = -100.0f, kBandMaxGainDb = 100.0f;
inline constexpr float kBandMinQ = 0.1f, kBandMaxQ = 10.0f;
inline constexpr float kPreampMinDb = -100.0f, kPreampMaxDb = 100.0f;
inline constexpr std::int32_t kBandTypeCount = 8;

// The filter type codes in the order of the type list.
const char* const* bandTypeNames();

// Appends a peaking band at 1 kHz, 0 dB, Q 1; false without an active preset or during a fit.
bool addDefaultBand(EqualizerTab& tab);

// One row's edited values, as the table row hands them back.
struct BandRowEdit {
    std::int32_t typeIndex = 0;
    float freqHz = 1000.0f;
    float gainDb = 0.0f;
    float q = 1.0f;
    bool enabled = true;
};
BandRowEdit bandRowEdit(const EQBand& band);
// Writes an edited row back into band `index`, inside the table's limits. False when the band does
// not exist or AutoEQ runs (the table is locked then).
bool applyBandRowEdit(EqualizerTab& tab, std::int32_t index, const BandRowEdit& edit);
// A click on a row: selects the band, or clears the selection when it was selected.
void toggleBandSelection(EqualizerTab& tab, std::int32_t index);

// The preamp within its limits; false without an active preset.
bool setPresetPreamp(EqualizerTab& tab, float preampDb);
// The preamp menu: 1 recalculates the preamp, 2 switches the automatic preamp.
void applyPreampMenuChoice(EqualizerTab& tab, std::int32_t choice);

// The active preset as the text file a drag carries; nothing without an active preset.
std::optional<DragDrop::OutputTextFile> presetDragFile(const EqualizerTab& tab);
// The band count label ("12b"); empty without an active preset.
std::string bandCountLabel(const EqualizerTab& tab);

}  // namespace zemb::equalizer
