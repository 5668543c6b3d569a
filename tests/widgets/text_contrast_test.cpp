// Text the user must read against the backgrounds it is drawn on: the contrast ratios of the
// theme's muted notes and of row subtitles on the coloured rows.
#include "ui/colour_utils.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"
#include "widgets/list_rows.hpp"
#include "widgets/widget_style.hpp"

#include <gtest/gtest.h>

#include <imgui.h>

#include "headless_ui_context.hpp"

namespace zemb {
namespace {

TEST(TextContrast, RatiosOfKnownPairs) {
    EXPECT_NEAR(contrastRatio(0xff000000u, 0xffffffffu), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(0xff123456u, 0xff123456u), 1.0, 1e-9);
    EXPECT_NEAR(contrastRatio(0xff767676u, 0xffffffffu), 4.54, 0.01);  // the lightest grey that reads on white
    // Green weighs most: the same byte reads far brighter in green than in blue.
    EXPECT_GT(relativeLuminance(0xff00ff00u), 5 * relativeLuminance(0xffff0000u));
}

TEST(TextContrast, ReadableColoursMoveNoFartherThanNeeded) {
    const Theme theme;
    const uint32_t dark[] = {theme.bgPanel};
    EXPECT_EQ(readableTextColor(theme.textPrimary, dark), theme.textPrimary);  // already reads
    const uint32_t lifted = readableTextColor(theme.textDisabled, dark);
    EXPECT_GE(contrastRatio(lifted, theme.bgPanel), kReadableContrast);
    EXPECT_LT(contrastRatio(lifted, theme.bgPanel), kReadableContrast + 0.5);
    EXPECT_EQ(lifted >> 24, theme.textDisabled >> 24);  // the alpha stays
    // On a light theme the grey text darkens instead.
    const uint32_t light[] = {0xffeeeeeeu, 0xffffffffu};
    const uint32_t darkened = readableTextColor(0xffaaaaaau, light);
    EXPECT_LT(relativeLuminance(darkened), relativeLuminance(0xffaaaaaau));
    EXPECT_GE(contrastRatio(darkened, 0xffeeeeeeu), kReadableContrast);
}

// Muted notes sit on the window, panel and popup backgrounds the theme gives the style.
TEST(TextContrast, MutedNotesReadOnEveryBackground) {
    HeadlessUiContext context;
    const Theme theme;
    ASSERT_LT(contrastRatio(theme.textDisabled, theme.bgPanel), 2.5);  // the theme's own colour alone
    applyThemeToImGuiStyle(theme);
    const uint32_t muted = widgets::mutedTextColor();
    for (uint32_t background : {theme.bgWindow, theme.bgPanel, theme.dropdownBg}) {
        EXPECT_GE(contrastRatio(muted, background), kReadableContrast) << std::hex << background;
    }
}

// Subtitles (source names, folders) on the rows of the lists, plain and hovered.
TEST(TextContrast, RowSubtitlesReadOnColouredRows) {
    const Theme theme;
    struct Row {
        const char* name;
        uint32_t a, b;
    };
    const Row rows[] = {
        {"installed source", 0xFF44782Cu, 0xFF1C3012u},
        {"source to install", 0xFF84542Au, 0xFF38200Eu},
        {"plain panel row", theme.bgPanelAlt, theme.bgPanel},
    };
    for (const Row& row : rows) {
        for (bool hot : {false, true}) {
            const uint32_t text = widgets::listRowSubtitleColor(theme, row.a, row.b, hot);
            const uint32_t drawnA = widgets::scaleColor(row.a, hot ? 1.12f : 1.0f);
            const uint32_t drawnB = widgets::scaleColor(row.b, hot ? 1.04f : 1.0f);
            EXPECT_GE(contrastRatio(text, drawnA), kReadableContrast) << row.name << (hot ? " hovered" : "");
            EXPECT_GE(contrastRatio(text, drawnB), kReadableContrast) << row.name << (hot ? " hovered" : "");
        }
    }
}

}  // namespace
}  // namespace zemb
