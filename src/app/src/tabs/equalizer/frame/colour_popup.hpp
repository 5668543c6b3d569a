#pragma once
// The MEASUREMENT COLOR popup: a live preview of a row's colour, kept with Apply, taken back with
// Cancel, or cleared back to the palette colour.
#include <cstdint>

namespace zemb {
class EqualizerTab;
}

namespace zemb::equalizer {

void drawMeasurementColorPopup(EqualizerTab& tab);
// Opens the popup for the row.
void openColorPicker(EqualizerTab& tab, std::int32_t row);

}  // namespace zemb::equalizer
