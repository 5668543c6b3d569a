#include "system_eq_presets/meter_and_pointer.hpp"

#include <cmath>

namespace zemb {

float meterFraction(float levelDb) {
    if (std::isnan(levelDb) || levelDb <= -60.0f) return 0.0f;
    if (levelDb >= 0.0f) return 1.0f;
    return (levelDb + 60.0f) / 60.0f;
}

int meterZone(float levelDb) {
    if (std::isnan(levelDb) || levelDb < -60.0f) return 0;
    for (const MeterZone& z : kMeterZones)
        if (z.belowDb > levelDb) return z.zone;
    return 4;
}

std::optional<ImGuiMouseCursor> toImGuiMouseCursor(int kind) {
    switch (kind) {
        case 1: return ImGuiMouseCursor_Hand;
        case 2: return ImGuiMouseCursor_TextInput;
        case 3: return ImGuiMouseCursor_ResizeEW;
        case 4: return ImGuiMouseCursor_ResizeNS;
        case 5: return ImGuiMouseCursor_ResizeAll;
        case 6: return ImGuiMouseCursor_NotAllowed;
        default: return std::nullopt;
    }
}

}  // namespace zemb
