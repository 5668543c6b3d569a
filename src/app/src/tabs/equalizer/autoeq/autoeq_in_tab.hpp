#pragma once
// AutoEQ in the tab: a fit of the active preset to a target, stepped every frame; the automatic
// preamp; and a row's curve dragged onto another row, which fits the one to the other. UI thread only.
#include <cstdint>
#include <string_view>

#include "graph/autoeq_run.hpp"
#include "measurements/measurement.hpp"
#include "system_eq_presets/preset.hpp"
#include "ui/theme.hpp"

namespace zemb {
class EqualizerTab;
}  // namespace zemb

namespace zemb::equalizer {

// Starts a fit of the active preset (renamed after a named target); false when none started.
bool startAutoEQ(EqualizerTab& tab, const ResponseCurve& measurement, const ResponseCurve& target);
// The frame's step: the preset follows the run's bands; the end is saved at once.
void updateAutoEQRun(EqualizerTab& tab, float dt);
void applyAutoPreamp(EqualizerTab& tab, Preset& preset);
bool clearEq(EqualizerTab& tab);
// The curve a row drag text names (with the row's offset and tilt); false for none.
bool curveForDragText(const EqualizerTab& tab, std::string_view text, ResponseCurve& out);
// A dragged row dropped on a row: the dragged curve is fitted to the row's curve.
bool dropCurveOnRow(EqualizerTab& tab, std::string_view text, std::int32_t row, bool isMeasurementRow);
const Theme& autoEQTheme(const EqualizerTab& tab);

}  // namespace zemb::equalizer
