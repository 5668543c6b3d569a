// Font specifications, scale rules, the theme record's derived values and the theme state.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "ui/font_roles.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"

namespace zemb {
namespace {

using nlohmann::json;

TEST(FontSpec, ReadsOverCurrentValuesWithClamps) {
    struct Case {
        json doc;
        float size;
    } cases[] = {{{{"sizePt", 100}}, 36}, {{{"sizePt", 2.4}}, 6}, {{{"sizePt", 17.5}}, 18}, {{{"sizePt", "big"}}, 13}};
    for (const Case& c : cases) {
        FontSpec fontSpec;
        readFontSpec(c.doc, fontSpec);
        EXPECT_EQ(fontSpec.sizePt, c.size) << c.doc.dump();
    }
    FontSpec fontSpec;
    fontSpec.family = "Noto Sans";
    fontSpec.setPackedColor(0x11223344);
    readFontSpec(json{{"color", "red"}, {"bold", 1}, {"family", 7}}, fontSpec);
    EXPECT_EQ(fontSpec.packedColor(), 0x11223344u) << "a colour that is not an object keeps the colour";
    EXPECT_FALSE(fontSpec.bold) << "a number is not a boolean";
    EXPECT_EQ(fontSpec.family, "Noto Sans");
    readFontSpec(json::array(), fontSpec);
    EXPECT_EQ(fontSpec.family, "Noto Sans");

    FontSpec round;
    readFontSpec(writeFontSpec(fontSpec), round);
    round.file = "other.ttf";
    EXPECT_TRUE(round == fontSpec) << "file takes no part in equality";
    fontSpec.sizePt = round.sizePt = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(round == fontSpec);
}

TEST(FontSpec, ColourObjectsClampChannelsOverTheDefault) {
    EXPECT_EQ(readThemeColor(json{{"r", 300}, {"g", -5}}, 0x80402010u), 0x804000ffu);
    EXPECT_EQ(readThemeColor(json("x"), 0x12345678u), 0x12345678u);
    EXPECT_EQ(writeThemeColor(0xff1e64ffu), (json{{"r", 255}, {"g", 100}, {"b", 30}, {"a", 255}}));
    EXPECT_STREQ(fontRoleName(7), "listMeta");
    EXPECT_EQ(fontRoleName(14), nullptr);
}

TEST(ScaleRules, PixelsThicknessAndInterfaceScale) {
    struct Px {
        float v, s, expected;
    } px[] = {{0.4f, 1, 1},   {-0.4f, 1, -1}, {0, 3, 0},     {2.5f, 1, 3},
              {-2.5f, 1, -3}, {4, 1.25f, 5},  {6, 1.25f, 8}, {3, 0.5f, 2}};
    for (const Px& c : px) EXPECT_EQ(scalePxBy(c.v, c.s), c.expected) << c.v << " x " << c.s;
    struct Thick {
        float t, s, expected;
    } thick[] = {{1, 1.5f, 1}, {1, 2, 2}, {1.5f, 1.25f, 2}, {0.5f, 1.5f, 1}, {0, 2, 0}, {NAN, 2, 0}};
    for (const Thick& c : thick) EXPECT_EQ(scaleThicknessBy(c.t, c.s), c.expected) << c.t << " x " << c.s;
    EXPECT_EQ(clampInterfaceScale(3), 2);
    EXPECT_EQ(clampInterfaceScale(0), 1);
    EXPECT_EQ(clampInterfaceScale(0.5f), 0.75f);
    EXPECT_EQ(clampInterfaceScale(NAN), 1);
}

TEST(ThemeRecord, DerivedAccentsScalingAndEquality) {
    Theme t;
    Theme::deriveAccentColors(t);
    EXPECT_EQ(t.accentBright, 0xff467fffu);
    EXPECT_EQ(t.accentDim, 0xff123fa0u);
    EXPECT_EQ(t.accentCopy3, t.accent);
    EXPECT_EQ(Theme::accentTextColor(t), 0xff1e64ffu);
    t.accent = 0xff101010;
    EXPECT_EQ(Theme::accentTextColor(t), 0xff3cbeffu);

    Theme base;
    Theme s = Theme::scaled(base, 1.5f);
    EXPECT_EQ(s.fontFor(0).sizePt, 26);
    EXPECT_EQ(s.outlineThickness, 1);
    EXPECT_EQ(s.tabBarHeight, 54);
    EXPECT_EQ(Theme::scaled(base, NAN).fontFor(0).sizePt, 17);
    EXPECT_EQ(&base.fontFor(99), &base.fontFor(0));

    Theme other = base;
    other.uiScale = 2;
    other.animationsEnabled = false;
    other.fonts[0].path = "/x.ttf";
    other.fonts[0].file = "x.ttf";
    EXPECT_TRUE(other == base);
    // The settings window's text and tab colours are part of the look: edits to them are saved.
    other.textPrimary = 0xff000000;
    EXPECT_FALSE(other == base);
    Theme sized = base;
    sized.fonts[0].sizePt = 20;
    EXPECT_FALSE(sized == base);

    Theme copy = base;
    copy.fonts[0].family = "Changed";
    EXPECT_EQ(base.fonts[0].family, "Segoe UI");
}

TEST(ThemeState, PreviewAndHighlightRules) {
    ThemeState state;
    int notified = 0;
    int id = state.addListener([&](ThemeState&) { ++notified; });
    setCurrentTheme(state, Theme{});
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(state.active.accentBright, 0xff467fffu);

    ThemePreviewKey accentKey;
    accentKey.color = findThemeColorEntry(state.active, &state.active.accent);
    ASSERT_FALSE(accentKey.color.empty());
    state.updatePreview(accentKey);
    ASSERT_TRUE(state.previewActive);
    EXPECT_EQ(state.theme().accent, 0xffffdc46u) << "an accent close to its own highlight gets the alternative";
    EXPECT_EQ(state.theme().accentCopy1, 0xffffdc46u);
    state.preview.accent = 1;  // the same key again does not rebuild
    state.updatePreview(accentKey);
    EXPECT_EQ(state.preview.accent, 1u);
    state.updatePreview(ThemePreviewKey{});
    EXPECT_FALSE(state.previewActive);
    state.updatePreview(accentKey);
    EXPECT_EQ(state.preview.accent, 0xffffdc46u);

    ThemePreviewKey outlines;
    outlines.kind = kPreviewOutlines;
    const uint32_t highlight = 0xeb1e64ffu;
    for (int kind : {1, 2, 5, 6}) EXPECT_EQ(Theme::roleTextColor(state.active, kind, &outlines), highlight) << kind;
    EXPECT_EQ(Theme::roleTextColor(state.active, 3, &outlines), state.active.graphOutline);
    EXPECT_EQ(Theme::roleTextColor(state.active, 8, &outlines), state.active.windowOutlineColor);
    ThemePreviewKey graph;
    graph.kind = kPreviewGraphOutline;
    EXPECT_EQ(Theme::roleTextColor(state.active, 3, &graph), highlight);
    EXPECT_EQ(Theme::roleTextColor(state.active, 1, &graph), state.active.outlineColor);

    Theme preview = buildPreviewTheme(state.active, ThemePreviewKey{kPreviewOutlines, {}, 3});
    EXPECT_EQ(preview.outlineColor, 0xff1e64ffu);
    EXPECT_EQ(preview.fontFor(3).packedColor(), 0xff1e64ffu);
    state.removeListener(id);
    setCurrentTheme(state, Theme{});
    EXPECT_EQ(notified, 1);
}

TEST(ThemeState, FieldLookupsAndHoverKey) {
    Theme t;
    EXPECT_EQ(findThemeColorEntry(t, &t.bandPalette[2]).field, 37);
    EXPECT_TRUE(findThemeColorEntry(t, &t.uiScale).empty());
    EXPECT_EQ(*themeColorField(t, previewKeyForField(t, &t.targetLineWidth).color.field), t.graphTarget);
    EXPECT_EQ(previewKeyForField(t, &t.bandDotSize).kind, kPreviewBandDots);
    EXPECT_TRUE(previewKeyForField(t, &t.animationsEnabled).empty());
    EXPECT_EQ(themeColorField(t, gradientStylePreviewKey(t, &t.tabGradientStyle).color.field), &t.tabColorA);

    themeHoverKey() = ThemePreviewKey{kPreviewTracer, {}, -1};
    EXPECT_EQ(snapshotThemeHoverKey(true).kind, kPreviewTracer);
    EXPECT_TRUE(snapshotThemeHoverKey(false).empty());
    EXPECT_TRUE(themeHoverKey().empty());
    EXPECT_TRUE(themeHoverKeyChanged(true, ThemePreviewKey{kPreviewTracer, {}, -1}));
}

}  // namespace
}  // namespace zemb
