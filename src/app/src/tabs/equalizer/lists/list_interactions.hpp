#pragma once
// What the lists do between their frames: whether the interface is idle, which rows are shown, a
// reorder waiting for the drag's end, the end of a row's or a band's interaction and a band's
// deletion. UI thread only.
#include <cstdint>

namespace zemb {
class EqualizerTab;
}  // namespace zemb

namespace zemb::equalizer {

bool isUiIdle(const EqualizerTab& tab);
bool isRowDisplayed(const EqualizerTab& tab, std::int32_t row);
void applyPendingReorder(EqualizerTab& tab);
void finishMeasurementInteractions(EqualizerTab& tab);
void finishBandInteractions(EqualizerTab& tab);
bool deleteBand(EqualizerTab& tab, std::int32_t band);

}  // namespace zemb::equalizer
