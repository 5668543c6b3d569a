// Colour texts, meter mapping, cursor kinds and graph bindings.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "system_eq_presets/color_text.hpp"
#include "system_eq_presets/meter_and_pointer.hpp"

namespace zemb {
namespace {

constexpr std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a = 255) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

TEST(ColorText, Formatting) {
    EXPECT_EQ(formatColorHex(rgba(255, 128, 0), true), "#FF8000");
    EXPECT_EQ(formatColorHex(rgba(255, 128, 0), false), "#FF8000");
    EXPECT_EQ(formatColorHex(rgba(255, 128, 0, 128), true), "#FF800080");
    EXPECT_EQ(formatColorHex(rgba(255, 128, 0, 128), false), "#FF8000");
    EXPECT_EQ(formatColorDecimal(rgba(255, 128, 0), true), "255, 128, 0, 255");
    EXPECT_EQ(formatColorDecimal(rgba(255, 128, 0), false), "255, 128, 0");
}

TEST(ColorText, ParsingTable) {
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {" #ff8000 ;; ", rgba(255, 128, 0)},
        {"#F808", rgba(255, 136, 0, 136)},
        {"F808", std::nullopt},
        {"0xFF000080", rgba(255, 0, 0, 128)},
        {"123", rgba(0x11, 0x22, 0x33)},
        {"F80", rgba(255, 136, 0)},
        {"RGB(10, 20, 30)", rgba(10, 20, 30)},
        {"color: rgb(10 20 30) !", rgba(10, 20, 30)},
        {"rgba(255, 0, 0, 0.5)", rgba(255, 0, 0, 128)},
        {"rgba(255 0 0 / 50%)", rgba(255, 0, 0, 128)},
        {"rgba(255, 0, 0, 128)", std::nullopt},
        {"rgb(1, 2)", std::nullopt},
        {"rgb 1 2 3", std::nullopt},
        {"255, 128, 0", rgba(255, 128, 0)},
        {"(255 128 0)", rgba(255, 128, 0)},
        {"255, 128, 0, 128", rgba(255, 128, 0, 128)},
        {"255 128 0 0.5", rgba(255, 128, 0, 128)},
        {"255 128 0 1", rgba(255, 128, 0, 1)},
        {"255 128 0 / 1", rgba(255, 128, 0, 255)},
        {"100% 50% 0%", rgba(255, 128, 0)},
        {"101% 0 0", std::nullopt},
        {"256 0 0", std::nullopt},
        {"-1 0 0", std::nullopt},
        {"1e2 0 0", std::nullopt},
        {"12 34", std::nullopt},
        {"255/0/0", std::nullopt},
        {"1 2 3 4 5", std::nullopt},
        {"", std::nullopt},
        {";;", std::nullopt},
        {"#12345", std::nullopt},
        {"zzzzzz", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseColorText(text), expected) << "'" << text << "'";
}

TEST(MeterMapping, FractionAndZone) {
    EXPECT_EQ(meterFraction(-60), 0.0f);
    EXPECT_EQ(meterFraction(-30), 0.5f);
    EXPECT_EQ(meterFraction(0), 1.0f);
    EXPECT_EQ(meterFraction(6), 1.0f);
    EXPECT_EQ(meterFraction(NAN), 0.0f);
    const std::pair<float, int> zones[] = {{-61, 0}, {-60, 0}, {-40, 1}, {-18, 2}, {-6, 3},
                                           {-3, 4},  {0, 4},   {12, 4},  {NAN, 0}};
    for (const auto& [level, zone] : zones) EXPECT_EQ(meterZone(level), zone) << level;
}

TEST(PointerMapping, CursorsAndBindings) {
    EXPECT_FALSE(toImGuiMouseCursor(0));
    EXPECT_FALSE(toImGuiMouseCursor(7));
    EXPECT_EQ(toImGuiMouseCursor(3), ImGuiMouseCursor_ResizeEW);
    EXPECT_EQ(toImGuiMouseCursor(1), ImGuiMouseCursor_Hand);
    const GraphViewSettings* seen[2] = {};
    std::thread a([&] { seen[0] = &defaultGraphViewSettings(); });
    std::thread b([&] { seen[1] = &defaultGraphViewSettings(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    const GraphViewSettings& s = defaultGraphViewSettings();
    EXPECT_EQ(s.zoom.enabled, 1);
    EXPECT_EQ(s.zoom.invertY, 0);
    EXPECT_EQ(s.pan.button, 1);
    EXPECT_EQ(s.zoomDrag.button, 2);
}

}  // namespace
}  // namespace zemb
