#pragma once
// The MEASUREMENT COLOR popup: a live preview of a row's colour, kept with Apply, taken back with
// Cancel, or cleared back to the palette colour.

namespace zemb {
class EqualizerTab;
}

namespace zemb::equalizer {

void drawMeasurementColorPopup(EqualizerTab& tab);

}  // namespace zemb::equalizer
