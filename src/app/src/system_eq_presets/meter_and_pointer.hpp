#pragma once
// Small mappings the shared widgets and the frequency graph use: a level in dB to a meter fill
// and zone, and cursor kinds to the immediate-mode UI's cursors.
#include <cstdint>
#include <optional>

#include <imgui.h>

namespace zemb {

// One zone of the level meter: levels from `fromDb` up to (not including) `belowDb`.
struct MeterZone {
    float fromDb;
    float belowDb;
    int zone;
};
inline constexpr MeterZone kMeterZones[5] = {{-60, -40, 0}, {-40, -18, 1}, {-18, -6, 2}, {-6, -3, 3}, {-3, 0, 4}};

// 0 at -60 dB or below (or NaN), 1 at 0 dB or above, linear between.
float meterFraction(float levelDb);
// The zone of the table, 0 below -60 dB or NaN, 4 at 0 dB and above.
int meterZone(float levelDb);

// 1 hand, 2 text input, 3 resize left-right, 4 resize up-down, 5 resize all, 6 not allowed.
std::optional<ImGuiMouseCursor> toImGuiMouseCursor(int kind);


}  // namespace zemb
