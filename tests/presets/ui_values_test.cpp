// Meter mapping and cursor kinds.
#include <gtest/gtest.h>

#include <cmath>

#include "system_eq_presets/meter_and_pointer.hpp"

namespace zemb {
namespace {

// The scale runs from -60 to 0, so -30 gives 30/60 = 0.5; 6 is clamped to 1, and NaN reads as 0
// like the bottom end.
TEST(MeterMapping, FractionAndZone) {
    EXPECT_EQ(meterFraction(-60), 0.0f);
    EXPECT_EQ(meterFraction(-30), 0.5f);
    EXPECT_EQ(meterFraction(0), 1.0f);
    EXPECT_EQ(meterFraction(6), 1.0f);
    EXPECT_EQ(meterFraction(NAN), 0.0f);
    // A level on the edge counts upwards: exactly -3 is already in zone 4.
    const std::pair<float, int> zones[] = {{-61, 0}, {-60, 0}, {-40, 1}, {-18, 2}, {-6, 3},
                                           {-3, 4},  {0, 4},   {12, 4},  {NAN, 0}};
    for (const auto& [level, zone] : zones) EXPECT_EQ(meterZone(level), zone) << level;
}

// Kinds 0 and 7 give an empty result instead of a fallback cursor.
TEST(PointerMapping, Cursors) {
    EXPECT_FALSE(toImGuiMouseCursor(0));
    EXPECT_FALSE(toImGuiMouseCursor(7));
    EXPECT_EQ(toImGuiMouseCursor(3), ImGuiMouseCursor_ResizeEW);
    EXPECT_EQ(toImGuiMouseCursor(1), ImGuiMouseCursor_Hand);
}

}  // namespace
}  // namespace zemb
