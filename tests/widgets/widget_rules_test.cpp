// The widget library's rules as tables: lengths and metrics, pixel primitives, colour arithmetic,
// label rules, rename buffers, number formats, latency text fitting, band gain ranges, meter timing,
// placement and layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "demo_frame.hpp"
#include "ui/font_roles.hpp"
#include "ui/ui_rasterizer.hpp"
#include "widgets/apply_button.hpp"
#include "widgets/band_table.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/draw_primitives.hpp"
#include "widgets/graph_chrome.hpp"
#include "widgets/level_meter.hpp"
#include "widgets/list_rows.hpp"
#include "widgets/toast.hpp"
#include "widgets/value_controls.hpp"
#include "widgets/widget_style.hpp"

namespace zemb {
namespace {

using namespace widgets;

// Supplies a UI context but starts no frame. Tests that need the font or text sizes call NewFrame
// and EndFrame themselves.
class WidgetRules : public ::testing::Test {
protected:
    void SetUp() override { setInterfaceScale(1.0f); }
    // Reset after the test as well, because the scale is process-wide and the plain TEST cases
    // have no SetUp to restore it.
    void TearDown() override { setInterfaceScale(1.0f); }
    testing::DemoUi ui{800, 600};
};

TEST_F(WidgetRules, LengthsFollowTheInterfaceScale) {
    EXPECT_EQ(px(0.5f), 1.0f) << "a non-zero length never vanishes";
    struct Case {
        // The small addend absorbs rounding in the scale: 1.995 + 0.01 passes 2 and gives 2 px,
        // while 1.98 + 0.01 stays below it and gives 1.
        float scale, hairline;
    } cases[] = {{1.0f, 1}, {1.5f, 1}, {1.98f, 1}, {1.995f, 2}, {2.0f, 2}};  // floor(scale + 0.01)
    for (const Case& c : cases) {
        setInterfaceScale(c.scale);
        EXPECT_EQ(hairlineWidth(), c.hairline) << c.scale;
    }
    // The loop leaves the scale at 2, and the metrics below are those of scale 1.
    setInterfaceScale(1.0f);
    EXPECT_EQ(controlGap(), 14);
    EXPECT_EQ(listRowHeight(true), 46);
    EXPECT_EQ(listRowHeight(false), 34);
    EXPECT_EQ(tileHeaderButtonGap(), 4);
    EXPECT_EQ(controlWidth(30, 20), 40) << "40 is the floor, unscaled";
}

TEST_F(WidgetRules, CaretSizesAndRows) {
    struct Case {
        // The sizes are all odd, which gives the caret a single middle pixel for its point.
        float h, size;
    } cases[] = {{17, 9}, {9, 5}, {10, 5}, {12, 7}, {20, 11}, {24, 13}};
    for (const Case& c : cases) EXPECT_EQ(caretSize(c.h), c.size) << c.h;

    // Direction 1 points up. The rows come from top to bottom, from the 1 px point to the full
    // width of 9, with the stem last.
    const std::vector<PixelRect> up = caretRects(1, 10, 20, 8, 10);
    ASSERT_EQ(up.size(), 6u) << "W = 9 gives five head rows and a stem";
    EXPECT_EQ(up[0].x1 - up[0].x0, 1.0f);
    EXPECT_EQ(up[4].x1 - up[4].x0, 9.0f);
    // n is the number of head rows, 5 here: 5 + 2 = 7 beats round(6.2) = 6, which leaves the stem
    // at least 2 px.
    EXPECT_EQ(up[5].y1 - up[0].y0, 7.0f) << "H = max(n + 2, round(10 * 0.62)) = 7";
    // Direction 2 mirrors the shape, so the stem comes first and the point is the last rectangle.
    const std::vector<PixelRect> down = caretRects(2, 10, 20, 8, 10);
    EXPECT_EQ(down.back().x1 - down.back().x0, 1.0f) << "the point is at the bottom";
    // A direction of 0 means no caret and gives no rectangles.
    EXPECT_TRUE(caretRects(0, 0, 0, 8, 10).empty());
}

TEST_F(WidgetRules, SliderGeometry) {
    // The handle's centre keeps 7 px from either end of the track, so it travels from 7 to 140 - 7
    // = 133.
    const SliderGeometry g = sliderGeometry(200, 0);
    EXPECT_EQ(g.trackWidth, 140);
    EXPECT_EQ(g.left, 7);
    EXPECT_EQ(g.right, 133);
    // A value field of 52 px does not fit into 40 px. The track does not go negative but stops at
    // 24 px, which leaves travel from 7 to 17.
    const SliderGeometry narrow = sliderGeometry(40, 52);
    EXPECT_EQ(narrow.trackWidth, 24);
    EXPECT_EQ(narrow.right, 17);
}

// Recomputes the height from the loaded font, so the test does not depend on the font's size.
TEST_F(WidgetRules, TileHeaderHeightAtScaleOne) {
    ImGui::NewFrame();
    const float font = ImGui::GetFontSize();
    const float candidate = std::round(std::max(26.0f, 8.0f + font - 1.0f));
    // An odd remainder around the 20 px button gets one more pixel, then 1 is added below the
    // band. Font 13: 26, remainder 6, result 27. Font 20: 27, remainder 7, so 28, result 29.
    const float expected = (int(candidate - 20) % 2 ? candidate + 1 : candidate) + 1;
    EXPECT_EQ(tileHeaderHeight(), expected);
    EXPECT_EQ(int(tileHeaderHeight() - 1 - 20) % 2, 0) << "the band's free space around a 20 px button is even";
    // Nothing reads the draw data here, so the frame is ended without being rendered.
    ImGui::EndFrame();
}

// Colours are packed with alpha in the top byte, then blue, green and red.
TEST_F(WidgetRules, ColourArithmetic) {
    EXPECT_EQ(scaleColor(0x80102030u, 2.0f), 0x80204060u) << "alpha kept";
    // 0x80 doubled is 0x100 and would carry into the next channel; each channel is limited to 0xff
    // instead.
    EXPECT_EQ(scaleColor(0xff8090a0u, 2.0f), 0xffffffffu) << "channels clamp at 1";
    EXPECT_EQ(withAlpha(0xff123456u, 42), 0x2a123456u);
    // The new alpha replaces the old one and is clamped to 0..255 first: 300 becomes 0xff and -5
    // becomes 0.
    EXPECT_EQ(withAlpha(0x00123456u, 300), 0xff123456u);
    EXPECT_EQ(withAlpha(0xff123456u, -5), 0x00123456u);
    // Half of 255 is 127.5 and rounds up to 0x80, in the alpha byte as in the colours.
    EXPECT_EQ(lerpColor(0x00000000u, 0xffffffffu, 0.5f), 0x80808080u);
    EXPECT_EQ(lerpColor(0x00000000u, 0xffffffffu, 2.0f), 0xffffffffu);
    const Theme theme;
    EXPECT_EQ(chipTextColor(theme, 0xff40cdf0u, false), 0xff141414u) << "yellow chips print dark";
    EXPECT_EQ(chipTextColor(theme, 0xff783c28u, false), 0xffffffffu) << "dark blue chips print white";
    EXPECT_EQ(chipTextColor(theme, 0xff40cdf0u, true), theme.textDisabled);
}

// Text after ## is hidden but still part of the identity. With ### the identity no longer depends
// on the caption before it, so a button may change its text without becoming another widget.
TEST_F(WidgetRules, LabelsAndIdentifiers) {
    EXPECT_EQ(visibleLabel("Apply##apply"), "Apply");
    EXPECT_EQ(visibleLabel("##hidden"), "");
    EXPECT_EQ(visibleLabel("Plain"), "Plain");
    const ButtonLabel a = splitButtonLabel("Update 2.1###window_updates");
    const ButtonLabel b = splitButtonLabel("Check for updates###window_updates");
    EXPECT_EQ(a.shown, "Update 2.1");
    EXPECT_EQ(a.identity, b.identity) << "the caption changes, the identity stays";
    EXPECT_EQ(splitButtonLabel("Go##x").identity, "Go##x");
    // The prefix and the 400 characters make 405; the id is cut to 191.
    EXPECT_EQ(std::string_view(generatedId("##sb_", std::string(400, 'a')).c_str()).size(), 191u);
}

TEST_F(WidgetRules, NumberFormats) {
    struct Case {
        // The unit is chosen after rounding, so 999.5 is already 1 kHz while 999.4 stays in Hz.
        // kHz values get up to two decimals, with zeros at the end dropped.
        float hz;
        const char* text;
        const char* unit;
    } cases[] = {{999.4f, "999", "Hz"}, {999.5f, "1", "kHz"}, {12345, "12.35", "kHz"},
                 {1500, "1.5", "kHz"},  {2000, "2", "kHz"},   {20, "20", "Hz"}};
    for (const Case& c : cases) {
        char buffer[32];
        EXPECT_STREQ(formatFrequency(c.hz, buffer, sizeof buffer), c.unit) << c.hz;
        EXPECT_STREQ(buffer, c.text) << c.hz;
    }
    // This label picks its unit from the value before rounding, so 999.6 reads "1000 Hz", unlike
    // in the table above. Its kHz form keeps one decimal even when that is 0.
    EXPECT_EQ(filterEdgeLabel(999.6f, false), "1000 Hz");
    EXPECT_EQ(filterEdgeLabel(1000, true), "1.0 kHz");
    // A value of 0 or below means the filter is off; the flag then decides between the HP and LP
    // wording.
    EXPECT_EQ(filterEdgeLabel(0, false), "HP off");
    EXPECT_EQ(filterEdgeLabel(-1, true), "LP off");
    char gain[16];
    // -0.04 rounds to zero and must be shown without a minus sign; positive gains get an explicit
    // plus.
    formatGainCell(-0.04f, gain, sizeof gain);
    EXPECT_STREQ(gain, "0.0");
    formatGainCell(0.05f, gain, sizeof gain);
    EXPECT_STREQ(gain, "+0.1");
    formatGainCell(-3.0f, gain, sizeof gain);
    EXPECT_STREQ(gain, "-3.0");
    EXPECT_EQ(gainTextColor(0), 0xffa0c67fu);
    EXPECT_EQ(gainTextColor(-0.1f), 0xffa0a0e6u);
    EXPECT_EQ(formatLatency(12.34f), "Lat: 12.3 ms");
    std::string tooltipText;
    // Appends to the text it is given and puts a line break only between entries: the first call
    // finds the text empty and adds none.
    formatLatencySuffix(tooltipText, "Total", 12.345f);
    formatLatencySuffix(tooltipText, "Convolution", 10);
    EXPECT_EQ(tooltipText, "Total: 12.3 ms\nConvolution: 10.0 ms");
}

TEST_F(WidgetRules, EllipsisRemovesWholeCharacters) {
    ImGui::NewFrame();
    // The limit is measured with the loaded font, so the expected cuts hold whatever the width of
    // its characters.
    const float width = ImGui::CalcTextSize("ab...").x;
    EXPECT_EQ(ellipsizeToWidth(-1, 0, "ab", width), "ab");
    EXPECT_EQ(ellipsizeToWidth(-1, 0, "abcdefgh", width), "ab...");
    // Each é takes two bytes, so a cut made by bytes could fall inside one.
    const std::string accented = "ab\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    const std::string cut = ellipsizeToWidth(-1, 0, accented, ImGui::CalcTextSize("ab\xC3\xA9...").x);
    // Without the three dots, what is left is "ab" and whole two-byte characters, an even number
    // of bytes. Half a character would make it odd.
    EXPECT_EQ(cut.substr(0, cut.size() - 3).size() % 2, 0u) << "no half of a two-byte character is left: " << cut;
    // When not even the dots fit they are returned all the same, so the result may be wider than
    // the limit.
    EXPECT_EQ(ellipsizeToWidth(-1, 0, "abcdef", 1), "...");
    ImGui::EndFrame();
}

// Whether the bytes are whole UTF-8 characters (the lead byte's length, continuation bytes after it).
bool wholeUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The top bits of the lead byte give the length: 0 one byte, 110 two, 1110 three, 11110
        // four. A continuation byte in the lead position matches none of them and yields 0.
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        // Tested before the continuation bytes are read, so the loop below stays inside the text.
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

// A name copied into a rename or Save As field's buffer is cut where the buffer ends, back to the
// last whole character: a cut inside a two-, three- or four-byte character leaves none of it.
TEST(RenameBuffer, ANameCutInsideACharacterStaysWholeUtf8) {
    // The capacity includes the terminating zero, so at most capacity - 1 bytes are kept. For two
    // é in 4 bytes, three are free: the first é fits, and half of the second is taken back.
    struct Case {
        std::size_t capacity;
        std::string name, kept;
    } cases[] = {
        {8, "abcdef\xC3\xA9", "abcdef"},            // é would need bytes 7 and 8: 7 are free
        {9, "abcdef\xC3\xA9", "abcdef\xC3\xA9"},    // fits exactly
        {6, "abc\xE2\x82\xAC", "abc"},              // € cut after its first or second byte
        {7, "abc\xE2\x82\xAC", "abc\xE2\x82\xAC"},
        {5, "a\xF0\x9F\x8E\xA7z", "a"},             // a four-byte character
        {4, "\xC3\xA9\xC3\xA9", "\xC3\xA9"},
        {2, "\xE2\x82\xAC", ""},
        {1, "abc", ""},
        {16, "Main", "Main"},
        {16, "", ""},
    };
    for (const Case& c : cases) {
        // Filled with x rather than zeros, so a terminator found afterwards must have been written
        // by the function.
        std::vector<char> buffer(c.capacity, 'x');
        fillRenameBuffer(buffer.data(), buffer.size(), c.name);
        const std::string kept(buffer.data());
        EXPECT_EQ(kept, c.kept) << c.capacity << " " << c.name;
        EXPECT_TRUE(wholeUtf8(kept)) << kept;
    }
    // The fields' own buffers: a fixed array and a std::array, each cut to its own size.
    std::string longName(126, 'a');
    // 126 + 4 = 130 bytes for a 128-byte field. 127 are usable, and the last of them would hold
    // just the first byte of an é.
    longName += "\xC3\xA9\xC3\xA9";
    char field[128];
    fillRenameBuffer(field, longName);
    EXPECT_EQ(std::string(field), std::string(126, 'a')) << "bytes 127 and 128 would split the first é";
    std::array<char, 64> label{};
    // 62 + 3 = 65 bytes against 63 usable ones: a single byte of the € would fit, so the whole
    // character goes.
    fillRenameBuffer(label, std::string(62, 'b') + "\xE2\x82\xAC");
    EXPECT_EQ(std::string(label.data()), std::string(62, 'b'));
}

TEST(FitLatencyText, Table) {
    // The measuring function is passed in, so the table needs neither a font nor a UI frame.
    const auto measure = [](std::string_view t) { return float(t.size()) * 7.0f; };  // 7 px a character
    // The steps are tried in order and stop at the first text that fits. "Lat: 12.3 ms" is 84 px
    // wide, "12.3 ms" 49 and "12 ms" 35, so a width of 60 takes the second and 40 the third.
    struct Case {
        const char* text;
        float width;
        const char* result;
    } cases[] = {
        {"Lat: 12.3 ms", 200, "Lat: 12.3 ms"},  // fits: unchanged, prefix kept
        {"Lat: 12.3 ms", 60, "12.3 ms"},        // 7 characters fit after the prefix goes
        {"Lat: 12.3 ms", 40, "12 ms"},          // then the number is rounded
        {"Lat: 12.5 ms", 10, "13 ms"},          // halves away from zero, returned although too wide
        {"Lat: 12 ms", 20, "12 ms"},            // no '.', only the prefix goes
        {"Lat: 3.75", 10, "4"},                 // no space: the rest is dropped
        {"", 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fitLatencyText(c.text, c.width, measure), c.result) << c.text << " " << c.width;
}

// The magnitude is rounded up to a multiple of 3 and is at least 6: 6.5 gives 9, and -13 gives 15
// because the sign is ignored.
TEST(BandGainRange, Table) {
    struct Case {
        float in, out;
    } cases[] = {{0, 6}, {6, 6}, {6.5f, 9}, {12, 12}, {-13, 15}, {24, 24}, {3.0001f, 6}};
    for (const Case& c : cases) EXPECT_EQ(bandGainRange(c.in), c.out) << c.in;
    // Values that are not finite fall back to the smallest range.
    EXPECT_EQ(bandGainRange(std::numeric_limits<float>::quiet_NaN()), 6);
    EXPECT_EQ(bandGainRange(std::numeric_limits<float>::infinity()), 6);
}

// The centre is 51 and each half reaches 50 px. -3 of 12 dB is 12.5 px to the left, 38.5, which
// rounds to 39. +6 with the default range of 12 is 25 px to the right: 76.
TEST(GainBar, EndsAtTheRangeAndScalesInside) {
    EXPECT_EQ(gainBarEnd(0, 102, 20, 12), 101) << "+20 dB with range 12 reaches the right end";
    EXPECT_EQ(gainBarEnd(0, 102, -3, 12), 39) << "-3 dB is a quarter of the half width left of the centre (38.5)";
    EXPECT_EQ(gainBarEnd(0, 102, 6, 0), 76) << "a range of 0 means 12";
}

TEST_F(WidgetRules, BandTableLayoutAddsTheGainBarWhenThereIsRoom) {
    ImGui::NewFrame();
    // At 200 px there is no room for the bar, so its width is 0 and the gain text starts where the
    // bar would have begun.
    const BandTableLayout narrow = bandTableLayout(0, 200);
    EXPECT_EQ(narrow.gainBarWidth, 0);
    EXPECT_LE(narrow.qX + narrow.qWidth, 200.5f) << "text columns narrowed to fit";
    EXPECT_EQ(narrow.gainX, narrow.gainBarX);
    const BandTableLayout wide = bandTableLayout(0, 600);
    EXPECT_GT(wide.gainBarWidth, 0);
    // With a bar, the gain text moves right by the bar's width and one gap.
    EXPECT_EQ(wide.gainX, wide.gainBarX + wide.gainBarWidth + wide.columnGap);
    EXPECT_NEAR(wide.qX + wide.qWidth + wide.columnGap, 600, 1.0f) << "the bar takes the remaining width";
    // The first argument selects the compact table, which has lower rows at the same width.
    const BandTableLayout compact = bandTableLayout(1, 600);
    EXPECT_LT(compact.rowHeight, wide.rowHeight);
    EXPECT_EQ(compact.enableWidth, 22);
    ImGui::EndFrame();
}

TEST(LevelMeterMemory, PeakHoldsThenFalls) {
    // One memory goes through all the steps, so their order and times matter.
    MeterMemory m;
    struct Step {
        // The peak of time 0 holds until 1.5. At 2.0 it has fallen for half a second, 10 dB, to
        // -30, and a further quarter of a second takes 5 dB more.
        float time, level, peak;
    } steps[] = {
        {0.0f, -20, -20},  {1.0f, -40, -20}, {1.5f, -40, -20},  // held for 1.5 s
        {2.0f, -40, -30},                                       // then 20 dB per second
        {2.25f, -40, -35}, {2.3f, -10, -10},                    // a louder level takes over at once
    };
    for (const Step& s : steps) {
        updateMeterMemory(m, s.level, true, s.time);
        EXPECT_NEAR(m.peakDb, s.peak, 1e-4) << "t = " << s.time;
    }
    const float frozenPeak = m.peakDb;
    // By t = 10 the peak would long have dropped to the level of -60 if the meter were active;
    // inactive, it must not move.
    updateMeterMemory(m, -60, false, 10.0f);
    EXPECT_EQ(m.peakDb, frozenPeak) << "an inactive meter keeps its peak";
}

// The clip time doubles as the flag: it holds the moment of the last clip, and a negative value
// means the light is off.
TEST(LevelMeterMemory, ClipLightLatchesForThirtySeconds) {
    MeterMemory m;
    updateMeterMemory(m, -0.2f, true, 0.0f);
    EXPECT_LT(m.clipTime, 0) << "-0.2 dB does not light it";
    updateMeterMemory(m, -0.1f, true, 1.0f);
    EXPECT_EQ(m.clipTime, 1.0f);
    // Lit at t = 1, so 31 is exactly 30 s later and still inside the limit. The quiet level of -50
    // does not light it again.
    updateMeterMemory(m, -50, true, 31.0f);
    EXPECT_EQ(m.clipTime, 1.0f) << "still lit at exactly 30 s";
    updateMeterMemory(m, -50, false, 31.01f);
    EXPECT_EQ(m.clipTime, -1.0f) << "off in the first frame after 30 s, active or not";
}

TEST(LevelMeterScale, FractionsAndZones) {
    // The scale runs linearly from -60 to 0 dB: -45 gives 15/60 = 0.25 and -18 gives 42/60 = 0.7.
    // Values outside are held at 0 and 1. The zone rises at its limit: -3.5 is still zone 3, -3 is
    // zone 4.
    struct Case {
        float db, fraction;
        int zone;
    } cases[] = {{-70, 0, 0},    {-60, 0, 0},   {-45, 0.25f, 0},        {-40, 1.0f / 3, 1},
                 {-18, 0.7f, 2}, {-6, 0.9f, 3}, {-3.5f, 0.9416667f, 3}, {-3, 0.95f, 4},
                 {0, 1, 4},      {3, 1, 4}};
    for (const Case& c : cases) {
        EXPECT_NEAR(meterFraction(c.db), c.fraction, 1e-5) << c.db;
        EXPECT_EQ(meterZone(c.db), c.zone) << c.db;
    }
    // NaN must end at the bottom of the scale: it fails ordinary comparisons, so it could slip
    // through a clamp.
    EXPECT_EQ(meterFraction(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(meterZone(std::numeric_limits<float>::quiet_NaN()), 0);
    const Theme theme;
    EXPECT_EQ(meterZoneColor(theme, 4), theme.bandPalette[0]);
    // A zone number beyond the last one gets a neutral text colour instead of reading past the
    // palette's zones.
    EXPECT_EQ(meterZoneColor(theme, 9), theme.textSecondary);
    EXPECT_EQ(levelMeterHeight(20, true), 36);
    EXPECT_EQ(levelMeterHeight(20, false), 20);
}

// A step that is not a whole number, here 0.37, marks the wheel as fractional. Whole steps that
// follow closely keep the mark, since such a device also sends values of exactly 1.
TEST(FractionalWheel, StaysFractionalWhileEventsKeepComing) {
    FractionalWheelState w;
    w.update(0, 0.37f, 0.0);
    EXPECT_TRUE(w.fractional);
    // Events 0.2 s apart stay within the 0.3 s limit, each one extending the series.
    for (double t = 0.2; t < 2.0; t += 0.2) {
        w.update(0, 1, t);
        EXPECT_TRUE(w.fractional) << t;
    }
    // The loop's last event is at least 0.6 s old by now, so a new series begins and is judged by
    // its own whole step.
    w.update(0, 1, 2.6);
    EXPECT_FALSE(w.fractional) << "more than 0.3 s since the last event";
    // A first event with a whole step is recorded as seen but does not count as fractional.
    FractionalWheelState fresh;
    fresh.update(1, 0, 5.0);
    EXPECT_FALSE(fresh.fractional);
    EXPECT_TRUE(fresh.seen);
}

TEST(PlaceBeside, OpensBesideTheAnchorInsideTheArea) {
    const ImVec2 areaMin(0, 0), areaMax(1000, 800);
    // For a 300 by 120 window with a gap of 4: 200 + 4 = 204 on the right, 900 - 300 - 4 = 596 on
    // the left, and (1000 - 300) / 2 = 350 when centred. The last case is pushed back to 1000 -
    // 300 and 800 - 120.
    struct Case {
        ImVec2 anchorMin, anchorMax;
        ImVec2 expected;
    } cases[] = {
        {{100, 100}, {200, 130}, {204, 100}},  // room on the right
        {{900, 100}, {990, 130}, {596, 100}},  // at the right edge: left of it
        {{0, 0}, {0, 0}, {350, 340}},          // no anchor: centred
        {{10, 700}, {990, 760}, {700, 680}},   // room on neither side, pushed inside
    };
    for (const Case& c : cases) {
        const ImVec2 p = placeBeside(c.anchorMin, c.anchorMax, 300, 120, areaMin, areaMax, 4);
        EXPECT_EQ(p.x, c.expected.x) << c.anchorMin.x;
        EXPECT_EQ(p.y, std::min(c.expected.y, 680.0f)) << c.anchorMin.x;
    }
}

// The upper bound is the total less the splitter and the space kept for the other side: 400 - 4 -
// 30 = 366. With a total of 60 it is 26, below the minimum of 50, and the bound decides.
TEST(Splitter, ResizeStaysWithinItsBounds) {
    EXPECT_EQ(splitterResize(100, 20, 400, 4, 50, 30), 120);
    EXPECT_EQ(splitterResize(100, -80, 400, 4, 50, 30), 50) << "stays at the minimum";
    EXPECT_EQ(splitterResize(100, 400, 400, 4, 50, 30), 366);
    EXPECT_EQ(splitterResize(100, 10, 60, 4, 50, 30), 26) << "the upper bound wins over the minimum";
}

// The steps build on each other: each one starts from the position the previous one left behind.
TEST(SegmentAnimation, SlidesOrJumpsByTheThemeSettings) {
    Theme theme;
    theme.tabSwitchSeconds = 0.2f;
    theme.tabSwitchEasing = 0;
    SegmentAnimation a;
    stepSegmentAnimation(a, theme, 0, 0.016f);
    EXPECT_EQ(a.position, 0);
    // The target changes from 0 to 2 and 0.1 of 0.2 s has passed, so the position is 0 + 2 * 0.5 =
    // 1.
    stepSegmentAnimation(a, theme, 2, 0.1f);
    EXPECT_NEAR(a.position, 1.0f, 1e-5) << "half way after half the time, linear";
    stepSegmentAnimation(a, theme, 2, 0.1f);
    // The slide ends exactly on the target and clears the animating flag, so exact comparison is
    // fine here.
    EXPECT_EQ(a.position, 2);
    EXPECT_FALSE(a.animating);
    theme.reducedAnimations = true;
    // 0.016 s is far less than the 0.2 s duration, so reaching 0 in this step shows a jump, not a
    // slide.
    stepSegmentAnimation(a, theme, 0, 0.016f);
    EXPECT_EQ(a.position, 0) << "reduced animations switch at once";
    theme.reducedAnimations = false;
    // The lower limit of 0.01 s avoids dividing by a zero duration; a step of 0.01 s then
    // completes the move at once.
    theme.tabSwitchSeconds = 0;
    stepSegmentAnimation(a, theme, 1, 0.01f);
    EXPECT_EQ(a.position, 1) << "a duration of 0 is taken as 0.01 s";
}

// The pixel primitives left of and above the origin and half-way between pixels, where a cast that
// cuts toward zero differs from floor and rounding: a 1-pixel line lies in the centre of the pixel
// that holds the coordinate, positions round half away from zero, and crisp bars cover the whole
// pixels between their rounded ends.
TEST_F(WidgetRules, PixelPrimitivesAtNegativeAndHalfWayCoordinates) {
    // The centre is floor(x) + 0.5. For -1.5 that is -2 + 0.5 = -1.5, where a cast to int would
    // give -1 and the centre of the wrong pixel.
    struct Snap {
        float x, centre;
    } snaps[] = {{0.0f, 0.5f},   {0.5f, 0.5f},   {0.99f, 0.5f},  {1.0f, 1.5f},    {2.5f, 2.5f},
                 {-0.5f, -0.5f}, {-1.0f, -0.5f}, {-1.5f, -1.5f}, {-2.0f, -1.5f},  {-0.01f, -0.5f}};
    for (const Snap& c : snaps) EXPECT_EQ(snapToPixelCenter(c.x), c.centre) << c.x;

    struct Round {
        float v, rounded;
    } rounds[] = {{0.5f, 1.0f}, {-0.5f, -1.0f}, {2.5f, 3.0f}, {-2.5f, -3.0f}, {-1.49f, -1.0f}, {1.49f, 1.0f}};
    for (const Round& c : rounds) {
        // Passing the value and its negative together checks both directions of rounding in one
        // call.
        const ImVec2 p = roundPoint(ImVec2(c.v, -c.v));
        EXPECT_EQ(p.x, c.rounded) << c.v;
        EXPECT_EQ(p.y, -c.rounded) << c.v;
    }

    // The bars' rectangles as drawn: the corners of the filled quad.
    ImDrawList list(ImGui::GetDrawListSharedData());
    // The list is used outside a frame, so it has to be reset and given a clip rectangle by hand
    // before anything can be drawn into it.
    list._ResetForNewFrame();
    list.PushClipRectFullScreen();
    // Returns the box around the vertices one call adds, or nothing if it adds none, so that "drew
    // nothing" differs from an empty box at the origin.
    const auto drawnBounds = [&](auto draw) {
        // Only the vertices are cleared; commands and indices pile up, which is harmless as long
        // as this list is not rendered.
        list.VtxBuffer.resize(0);
        draw();
        // Starts inside out, so the first vertex replaces all four limits.
        ImVec4 r(1e9f, 1e9f, -1e9f, -1e9f);
        for (const ImDrawVert& v : list.VtxBuffer) {
            r.x = std::min(r.x, v.pos.x), r.y = std::min(r.y, v.pos.y);
            r.z = std::max(r.z, v.pos.x), r.w = std::max(r.w, v.pos.y);
        }
        return list.VtxBuffer.empty() ? std::optional<ImVec4>() : std::optional<ImVec4>(r);
    };
    // Both ends are rounded away from zero, -10.5 to -11 and -2.5 to -3. The top goes from -4.5 to
    // -5 and the bottom from -3.5 to -4, which gives a bar 1 px high.
    const auto h = drawnBounds([&] { drawCrispHLine(&list, -10.5f, -2.5f, -4.5f, 1, 0xFFFFFFFFu); });
    ASSERT_TRUE(h);
    EXPECT_EQ(h->x, -11);
    EXPECT_EQ(h->z, -3);
    EXPECT_EQ(h->y, -5);
    EXPECT_EQ(h->w, -4) << "round(-4.5 + 1)";
    // The two sides are rounded separately, -0.5 to -1 and 1.5 to 2. The bar covers three pixels
    // here although its thickness is 2.
    const auto v = drawnBounds([&] { drawCrispVLine(&list, -0.5f, -3.5f, 0.5f, 2, 0xFFFFFFFFu); });
    ASSERT_TRUE(v);
    EXPECT_EQ(v->x, -1);
    EXPECT_EQ(v->z, 2) << "round(-0.5 + 2)";
    EXPECT_EQ(v->y, -4);
    EXPECT_EQ(v->w, 1);
    EXPECT_FALSE(drawnBounds([&] { drawCrispHLine(&list, -0.4f, 0.4f, 0, 1, 0xFFFFFFFFu); }))
        << "both ends round to 0: nothing to cover";
    EXPECT_FALSE(drawnBounds([&] { drawCrispVLine(&list, 0, -3, 3, 0, 0xFFFFFFFFu); })) << "no thickness";
}

// The slider knob drawn and read back across its middle row (half a pixel below its centre): the
// accent disc's width is the sum of the accent's share in each pixel, the outline's diameter the
// distance between the middles of its grey ring on either side (the ring is stroked half a pixel
// inside the radius). At scale 1 the knob keeps its half-pixel radius of 6.5 (disc 3.5); at other
// scales both are whole pixels.
TEST_F(WidgetRules, SliderKnobRadiusAndAccentDiscAcrossItsMiddleRow) {
    struct Case {
        // At scale 1 the disc radius of 3.5 gives 2 sqrt(12) = 6.93 and the knob radius of 6.5
        // gives 12. At scale 2 the radii are 7 and 13: 13.96 and 25.
        float scale, disc, diameter;  // the disc's chord on that row is 2 sqrt(r² - 0.25); the ring's 2r - 1
    } cases[] = {{1.0f, 6.93f, 12.0f}, {1.5f, 9.95f, 19.0f}, {2.0f, 13.96f, 25.0f}};
    const Theme theme;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        setInterfaceScale(c.scale);
        ImGui::NewFrame();
        // Fixes the window background to the theme colour that is later subtracted from the
        // pixels.
        ImGui::PushStyleColor(ImGuiCol_WindowBg, theme.bgWindow);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(float(ui.width), float(ui.height)));
        ImGui::Begin("##knob", nullptr, ImGuiWindowFlags_NoDecoration);
        drawSliderKnob(ImGui::GetWindowDrawList(), theme, 40.3f, 40.4f, false);  // centre (40, 40)
        ImGui::End();
        ImGui::PopStyleColor();
        ImGui::Render();
        UiRasterizer raster(-1);
        raster.render(*ImGui::GetDrawData(), 1, 1, ui.width, ui.height, ui.atlas);
        // Pixel row 40 has its middle at y = 40.5, half a pixel below the knob's centre; this is
        // where the 0.25 in the chord formula comes from.
        const uint32_t* row = raster.pixels() + 40 * ui.width;
        // Theme colours keep red in the lowest byte, while the rasterizer's pixels have it in bits
        // 16 to 23, so the shifts here and in the loop differ.
        const int bg = int(theme.bgWindow & 0xFF), accentGreen = int(theme.accent >> 8 & 0xFF);
        // Weight and moment are kept apart for the left and right crossing of the ring; moment
        // divided by weight is the middle of each crossing.
        float disc = 0, weight[2] = {0, 0}, moment[2] = {0, 0};
        for (int x = 20; x < 60; ++x) {  // clear of the window's border
            const int r = int(row[x] >> 16 & 0xFF), g = int(row[x] >> 8 & 0xFF), b = int(row[x] & 0xFF);
            if (r == g && g == b) {  // the outline is grey over a panel of the window's grey
                const int side = x < 40 ? 0 : 1;
                weight[side] += float(r - bg);
                // The x of a pixel is taken at its centre, half a pixel right of its index, and
                // weighted by how much the outline brightens it.
                moment[side] += float(r - bg) * (float(x) + 0.5f);
            } else {
                // The share of accent in this pixel, 0 for plain background and 1 for full
                // coverage. Partly covered edge pixels thus add their fraction to the disc's
                // width.
                disc += float(g - bg) / float(accentGreen - bg);
            }
        }
        // Fatal, because the weights are divisors below: without a visible ring on both sides
        // there is no diameter to compute.
        ASSERT_GT(weight[0], 0);
        ASSERT_GT(weight[1], 0);
        EXPECT_NEAR(disc, c.disc, 0.3f);
        EXPECT_NEAR(moment[1] / weight[1] - moment[0] / weight[0], c.diameter, 0.3f);
    }
}

// The box is at most 11 px and leaves 1 px on either side. For 46 by 30 both remainders, 46 - 11 =
// 35 and 30 - 11 = 19, are odd, so both sides shrink to 10.
TEST(TitleBarGlyph, CloseButtonBoxAtScaleOne) {
    const GlyphBox box = titleBarGlyphBox(0, 0, 9, 9, 1.0f);
    EXPECT_EQ(box.x1 - box.x0, 7) << "min(9 - 2, 11)";
    EXPECT_EQ(box.x0, 1);
    const GlyphBox wide = titleBarGlyphBox(0, 0, 46, 30, 1.0f);
    EXPECT_EQ(wide.x1 - wide.x0, 10) << "(46 - 11) is odd: one pixel less keeps it centred";
    EXPECT_EQ(wide.y1 - wide.y0, 10);
}

TEST_F(WidgetRules, ToastLayout) {
    ImGui::NewFrame();
    // The toast's right edge sits at the given x. Its size is the text plus 12 px on the left and
    // right and 8 px above and below.
    const ToastLayout shortToast = layoutToast(ToastView{ToastKind::Info, "Saved", 0, 1, 900, 700});
    EXPECT_EQ(shortToast.max.x, 900);
    EXPECT_EQ(shortToast.max.x - shortToast.min.x, ImGui::CalcTextSize("Saved").x + 24);
    EXPECT_EQ(shortToast.max.y - shortToast.min.y, ImGui::GetFontSize() + 16);
    const std::string longText(300, 'w');
    const ToastLayout longToast = layoutToast(ToastView{ToastKind::Progress, longText, 0, 1, 900, 700});
    // 440 px at most, less the two side paddings of 12.
    EXPECT_EQ(longToast.wrapWidth, 416);
    EXPECT_LE(longToast.max.x - longToast.min.x, 440);
    // An area of 20 by 5 px cannot hold the toast. Its width stops at 80 px and its corner at 12
    // px from the origin, so it runs out of the area rather than to negative positions.
    const ToastLayout cramped = layoutToast(ToastView{ToastKind::Info, "A message", 0, 1, 20, 5});
    EXPECT_EQ(cramped.wrapWidth, 56) << "80 px less the paddings";
    EXPECT_EQ(cramped.min.x, 12);
    EXPECT_EQ(cramped.min.y, 12);
    ImGui::EndFrame();
}

}  // namespace
}  // namespace zemb

namespace zemb {
namespace {

using namespace widgets;

TEST(FrequencyScale, LimitsAndPositions) {
    // A logarithmic scale cannot start at 0, so the lower limit is raised before any logarithm is
    // taken.
    const FrequencyScale zeroMinimum(0, 20000);
    EXPECT_EQ(zeroMinimum.lo, 1) << "a minimum of 0 uses 1 Hz";
    // The limits must differ, or positions would be divided by a zero span: 20 and 10 become 20
    // and 40.
    const FrequencyScale inverted(20, 10);
    EXPECT_EQ(inverted.hi, 40) << "a maximum below the minimum becomes twice the minimum";
    const FrequencyScale audio(20, 20000);
    EXPECT_EQ(audio.t(20), 0);
    EXPECT_EQ(audio.t(20000), 1);
    // sqrt(20 * 20000) is 632.456.
    EXPECT_NEAR(audio.t(632.456f), 0.5f, 1e-4) << "the geometric middle is half way";
    EXPECT_EQ(audio.t(5), 0) << "clamped into the range";
    // hzAt undoes t; the tolerance allows for float rounding in the logarithm and the power.
    EXPECT_NEAR(audio.hzAt(audio.t(1000)), 1000, 0.5f);
}

// The step doubles until neighbouring labels are at least 1.35 text heights apart. On 60 px for 40
// dB that takes 18.9 px: 5 dB gives 7.5, 10 gives 15, and 20 gives 30, which is enough.
TEST(GraphChrome, LevelStepThinsLabelsThatWouldCrowd) {
    const GraphViewport viewport{20, 20000, -20, 20};
    EXPECT_EQ(levelLabelStep(5, 400, viewport, 14), 5) << "50 px apart already";
    const float thinned = levelLabelStep(5, 60, viewport, 14);
    EXPECT_GE(thinned * 60 / 40, 1.35f * 14) << "labels end at least 1.35 heights apart";
    EXPECT_EQ(thinned, 20);
    // The limit on doublings ends the search even where the labels are still too close, as here
    // with 0.256 dB.
    EXPECT_EQ(levelLabelStep(0, 400, viewport, 14), 0.001f * 256)
        << "a step of 0 starts at 0.001 and doubles 8 times at most";
}

TEST(GraphChrome, LabelTexts) {
    EXPECT_EQ(labelInitials("Upper mids"), "UM");
    EXPECT_EQ(labelInitials("Sub bass"), "SB");
    // A text without letters still gives its first character, and an empty one gives an empty
    // result.
    EXPECT_EQ(labelInitials("--"), "-");
    EXPECT_EQ(labelInitials(""), "");
    EXPECT_EQ(FrequencyAxisEntry{20}.labelText(), "20");
    // From 1000 Hz the text is in thousands, with a decimal only where it is needed.
    EXPECT_EQ(FrequencyAxisEntry{1000}.labelText(), "1k");
    EXPECT_EQ(FrequencyAxisEntry{2500}.labelText(), "2.5k");
    EXPECT_EQ(FrequencyAxisEntry{20000}.labelText(), "20k");
}

TEST(ListRail, NearestRowToTheMarker) {
    // The rows' middles are at 17, 51 and 85. The marker at 50 is nearest the second; at 34 it is
    // 17 px from the first two alike.
    const RailRow rows[] = {{1, 0, 0, 100, 34}, {2, 0, 34, 100, 68}, {3, 0, 68, 100, 102}};
    EXPECT_EQ(nearestRailRow(rows, 50), 1);
    EXPECT_EQ(nearestRailRow(rows, -500), 0) << "above every row: the first";
    EXPECT_EQ(nearestRailRow(rows, 34), 0) << "a tie takes the first";
    // The result is an index into the rows, so -1 is the value for an empty list; callers have to
    // test for it before using it.
    EXPECT_EQ(nearestRailRow({}, 10), -1);
}

}  // namespace
}  // namespace zemb
