#pragma once
// The row shown flat (the graph divides every curve by it, blended in over a few frames) and the
// graph's hovered row. UI thread only.
#include <cstdint>

namespace zemb {
class EqualizerTab;
}  // namespace zemb

namespace zemb::equalizer {

void toggleFlatMeasurement(EqualizerTab& tab, std::int32_t row);
void updateFlatBlend(EqualizerTab& tab, float dt);
void updateGraphHover(EqualizerTab& tab, float dt);

}  // namespace zemb::equalizer
