// The theme editor's value rules and row table, and the Tallomir viewer's sections.
#include "app.hpp"
#include "shell_utilities.hpp"
#include "tallomir_config_text.hpp"
#include "ui/theme_editor_rows.hpp"

#include <gtest/gtest.h>

#include "temporary_folder.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <unistd.h>

using namespace zemb;

TEST(ThemeEditorRules, StoredValuesFromControlResults) {
    EXPECT_EQ(clampGradientStyle(7), 3);
    EXPECT_EQ(clampEasing(-1), 0);
    EXPECT_EQ(normaliseBandDensity(2), 0);
    EXPECT_EQ(normaliseBandDensity(1), 1);
    EXPECT_EQ(percentShown(1.5f), 100.0f);
    EXPECT_FLOAT_EQ(percentStored(37.0f), 0.37f);
    EXPECT_FLOAT_EQ(percentStored(140.0f), 1.0f);
    EXPECT_EQ(clampPixels(3.6f, 1, 4), 4.0f);
    EXPECT_EQ(clampPixels(0.0f, 1, 4), 1.0f);
    EXPECT_EQ(clampInteger(500, 1, 200), 200);
    EXPECT_EQ(clampInteger(-5, 0, 1000), 0);
    EXPECT_FLOAT_EQ(clampSeconds(0.0f, 3), 0.01f);
    EXPECT_FLOAT_EQ(clampFraction(0.99f, 0.95f), 0.95f);
}

TEST(ThemeEditorRules, RowTable) {
    std::set<std::string> ids;
    int fonts = 0, colours = 0;
    for (const ThemeRow& row : themeEditorRows()) {
        if (row.kind == ThemeRowKind::Font) {
            ++fonts;
            EXPECT_GE(row.fontRole, 0);
        }
        if (row.kind == ThemeRowKind::Colour) {
            ++colours;
            EXPECT_TRUE(std::holds_alternative<std::uint32_t Theme::*>(row.field)) << row.label;
        }
        if (row.kind != ThemeRowKind::Note && row.kind != ThemeRowKind::AxisCaption &&
            row.id != std::string("##target_preview_color_graph")) {
            EXPECT_TRUE(ids.insert(row.id).second) << "duplicate id " << row.id;
        }
    }
    EXPECT_EQ(fonts, 14);
    EXPECT_EQ(colours, 37);
    EXPECT_STREQ(themeEditorRows().front().group, "UI / BASE");
}

TEST(TallomirConfigText, ViewsAndSections) {
    const std::string text =
        "intro\n## Pipeline summary\nA -> B\n## EQ bands\n1: 100 Hz\n## Generated text config\nPreamp: -3 dB\n";
    EXPECT_EQ(tallomirViewSectionTitle(text, 0), text);
    EXPECT_EQ(tallomirViewSectionTitle(text, 7), text);
    EXPECT_EQ(tallomirViewSectionTitle(text, 1), "## Pipeline summary\nA -> B");
    EXPECT_EQ(tallomirViewSectionTitle(text, 2), "(section not present: Convolution)");
    EXPECT_EQ(tallomirViewSectionTitle(text, 6), "## Generated text config\nPreamp: -3 dB\n");
    EXPECT_EQ(extractConfigSection("x ## EQ bands", "EQ bands"), "## EQ bands");
    EXPECT_EQ(extractConfigSection("## Convolution\n## EQ bands\n1: 100 Hz\n", "Convolution"), "## Convolution");
    EXPECT_EQ(tallomirViewSectionTitle("System EQ tab is not available.", 1),
              "(section not present: Pipeline summary)");
}

TEST(ThemeLibrary, ListsThemeFilesAndKeepsTheSelection) {
    namespace fs = std::filesystem;
    const zemb::test::TemporaryFolder folder("theme-library");
    fs::create_directories(folder / "dir.json");
    for (const char* name : {"b.json", "a.json", ".hidden.json", "c.JSON", "x.txt", ".json"})
        std::ofstream(folder / name) << "{}";
    App app;
    app.themeSettings.themesFolder = folder.path();
    app.scanThemeFolder();
    ASSERT_EQ(app.themeLibrary.size(), 2u);
    EXPECT_EQ(app.themeLibrary[0].filename(), "a.json");
    EXPECT_EQ(app.themeLibrarySelection, 0);
    app.themeLibrarySelection = 1;
    std::ofstream(folder / "0.json") << "{}";
    app.scanThemeFolder();
    EXPECT_EQ(app.themeLibrary[app.themeLibrarySelection].filename(), "b.json");
    fs::remove(folder / "b.json");
    app.scanThemeFolder();
    EXPECT_EQ(app.themeLibrarySelection, 0);
    EXPECT_FALSE(shellOpenUtf8(""));
}
