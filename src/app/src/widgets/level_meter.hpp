// The level meter: a -60..0 dB bar in five zones with a fill, a held peak that falls back after a
// pause, threshold and target marks, a latched clip light and tick labels; vertical or horizontal.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "system_eq_presets/meter_and_pointer.hpp"
#include "ui/theme.hpp"

namespace zemb::widgets {

struct LevelMeterDesc {
    const char* id = "##meter";
    float width = 0, height = 0;
    bool vertical = false;
    float levelDb = -120;
    float thresholdDb = std::numeric_limits<float>::quiet_NaN();
    float targetDb = std::numeric_limits<float>::quiet_NaN();
    std::string_view caption;
    bool showTicks = true;
    bool showClipLight = true;
    bool active = false;
};

// What the meter remembers between frames.
struct MeterMemory {
    float peakDb = -120.0f;
    float peakTime = -1e9f;
    float clipTime = -1.0f;  // -1: light off
};

inline constexpr float kMeterHoldSeconds = 1.5f;
inline constexpr float kMeterFallDbPerSecond = 20.0f;
inline constexpr float kMeterClipSeconds = 30.0f;

// One frame's update of the peak hold and clip light at time `now`.
void updateMeterMemory(MeterMemory& memory, float levelDb, bool active, float now);

uint32_t meterZoneColor(const Theme& theme, int zone);

void levelMeter(const Theme& theme, const LevelMeterDesc& desc);
float levelMeterHeight(float height, bool showTicks);
float levelMeterLabelWidth();

}  // namespace zemb::widgets
