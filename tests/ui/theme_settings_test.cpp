// The theme settings document, theme files and the motion settings document on a temporary folder.
#include <gtest/gtest.h>

#include "temporary_folder.hpp"

#include <imgui.h>

#include <filesystem>
#include <fstream>

#include "storage/json_files.hpp"
#include "ui/motion_settings.hpp"
#include "ui/theme_document.hpp"
#include "ui/theme_settings.hpp"

namespace zemb {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class ThemeSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = ImGui::CreateContext();
        fs::create_directories(dir_ / "Settings");
        settings_.themeSettingsPath = dir_ / "Settings" / "theme_settings.json";
        settings_.hooks.displayRefreshRate = [] { return 144; };
        settings_.fonts.installedFontFolders = {dir_ / "no-fonts"};
    }
    void TearDown() override { ImGui::DestroyContext(context_); }
    void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    Theme read(const json& doc, bool themeOnly = false) {
        ThemeSettings s;
        s.applyThemeSettingsJson(doc, themeOnly);
        return s.baseTheme;
    }

    ImGuiContext* context_ = nullptr;
    test::TemporaryFolder folder_{"theme"};
    fs::path dir_ = folder_.path();
    ThemeSettings settings_;
};

TEST_F(ThemeSettingsTest, ClampsAndLegacyKeys) {
    EXPECT_EQ(read({{"colors", {{"graphHeatLow", {{"r", 1}}}, {"graphHeatHigh", {{"r", 2}}}}}}).graphHeatLow,
              0xff46b423u);
    Theme border = read({{"colors", {{"border", {{"r", 10}, {"g", 20}, {"b", 30}, {"a", 255}}}}}});
    EXPECT_EQ(border.outlineColor, 0xff1e140au);
    EXPECT_EQ(border.dividerColor, 0xff1e140au);
    EXPECT_EQ(border.windowOutlineColor, 0xff1e140au);
    Theme widths = read({{"colors", {{"borderWidth", 2.6}}}});
    EXPECT_EQ(widths.outlineThickness, 3);
    EXPECT_EQ(widths.windowOutlineThickness, 3);
    EXPECT_EQ(read({{"colors", {{"outlineThickness", 9}}}}).outlineThickness, 4);
    EXPECT_EQ(read({{"colors", {{"outlineThickness", 0}}}}).outlineThickness, 1);
    EXPECT_EQ(read({{"colors", {{"dividerColor", {{"r", 1}}}}}}).outlineColor & 0xff, 1u);
    EXPECT_EQ(read({{"colors", {{"dividerColor", {{"r", 1}}}, {"outlineColor", {{"r", 2}}}}}}).outlineColor & 0xff, 2u);
    EXPECT_EQ(read({{"colors", {{"graphPadding", 80.4}}}}).graphPadding, 80);
    EXPECT_EQ(read({{"colors", {{"graphPadding", 80.4}, {"graph", {{"padding", 12.5}}}}}}).graphPadding, 13);
    EXPECT_EQ(read({{"rendering", {{"pointerMotionFrameCapHz", -5}}}}).pointerMotionFrameCapHz, 0);
    EXPECT_EQ(read({{"rendering", {{"pointerMotionFrameCapHz", 5000}}}}).pointerMotionFrameCapHz, 1000);
    EXPECT_EQ(read({{"bandDensity", 2}}).bandDensity, 0);
    EXPECT_EQ(read({{"bandDensity", 1.5}}).bandDensity, 1);
    EXPECT_EQ(read({{"bandAutoCompactThreshold", 0}}).bandAutoCompactThreshold, 1);
    EXPECT_EQ(read({{"uiScale", 3}}).uiScale, 2);
    EXPECT_EQ(read({{"uiScale", 0}}).uiScale, 1);
    EXPECT_EQ(read({{"uiScale", 0.5}}).uiScale, 0.75f);
    EXPECT_EQ(read({{"uiScale", 1.5}}, true).uiScale, 1) << "theme-only reads leave the scale";
    EXPECT_EQ(read({{"graphLines", {{"measurementLineWidth", 3.6}, {"bandCurveFade", 7}}}}).measurementLineWidth, 4);
    ThemeSettings s;
    s.applyThemeSettingsJson({{"tallomir", {{"systemEqRuntimeTransitionMs", 300.7}}}}, false);
    EXPECT_EQ(s.systemEqRuntimeTransitionMs, 250);
    s.applyThemeSettingsJson({{"tallomir", {{"systemEqRuntimeTransitionMs", 20}}}}, true);
    EXPECT_EQ(s.systemEqRuntimeTransitionMs, 250);
}

// User files may hold anything: a value of the wrong JSON kind keeps what was there.
TEST_F(ThemeSettingsTest, WrongJsonKindsKeepThePreviousValues) {
    Theme defaults;
    Theme t = read({{"colors", {{"accent", "red"}, {"listGradientStyle", "flat"}, {"graph", 3}, {"border", 1}}},
                    {"graphLines", {{"measurementLineWidth", "wide"}}},
                    {"animations", {{"enabled", 1}, {"tabSwitchSeconds", nullptr}}},
                    {"rendering", "fast"},
                    {"uiScale", "big"},
                    {"bandAutoCompact", "yes"},
                    {"fonts", {{"body", {{"sizePt", json::array()}, {"family", 3}, {"color", 5}}}, {"small", 4}}},
                    {"tallomir", {{"systemEqRuntimeTransitionEnabled", "no"}}}});
    EXPECT_TRUE(t == defaults);
    EXPECT_EQ(t.uiScale, 1);
    EXPECT_TRUE(t.animationsEnabled);
    EXPECT_EQ(t.tabSwitchSeconds, defaults.tabSwitchSeconds);
    EXPECT_EQ(read(json::array()).accent, defaults.accent);
}

TEST_F(ThemeSettingsTest, BadFilesGiveTheDefaultTheme) {
    for (const char* content :
         {"", "{ not json", "[1, 2]", "\"text\"", "{\"colors\": {\"accent\": {\"r\": 1}} trailing"}) {
        ThemeSettings s;
        s.themeSettingsPath = settings_.themeSettingsPath;
        s.hooks.displayRefreshRate = [] { return 144; };
        writeFile(s.themeSettingsPath, content);
        s.loadThemeSettings();
        EXPECT_TRUE(s.baseTheme == Theme{}) << content;
        EXPECT_EQ(s.baseTheme.pointerMotionFrameCapHz, 0) << "an unusable file keeps the default theme's cap";
    }
    ThemeSettings missing;
    missing.themeSettingsPath = dir_ / "Settings" / "absent.json";
    missing.hooks.displayRefreshRate = [] { return 144; };
    missing.loadThemeSettings();
    EXPECT_EQ(missing.baseTheme.pointerMotionFrameCapHz, 144);
    EXPECT_TRUE(fs::exists(dir_ / "Settings" / "motion_settings.json")) << "the standing motion choice is recorded";
}

TEST_F(ThemeSettingsTest, WrittenDocumentReadsBackTheSameThemeAndSettings) {
    Theme& t = settings_.baseTheme;
    t.accent = 0xff00a0ff;
    t.graphGrid = 0xff303030;
    t.measurementLineWidth = 3;
    t.bandDensity = 1;
    t.uiScale = 1.25f;
    t.reducedAnimations = true;
    t.tabSwitchEasing = 0;
    t.pointerMotionFrameCapHz = 90;
    t.fonts[2].sizePt = 30;
    t.fonts[2].setPackedColor(0xff112233);
    // The five colours the settings window edits survive a restart.
    t.textPrimary = 0xff010203;
    t.textSecondary = 0xff040506;
    t.textDisabled = 0xff070809;
    t.tabColorA = 0xff0a0b0c;
    t.tabColorB = 0xff0d0e0f;
    settings_.systemEqRuntimeTransitionMs = 120;
    json general = {{"showResourceTelemetry", false}};
    settings_.hooks.writeGeneral = [&] { return general; };
    settings_.saveThemeSettings();

    const json written = readJsonFile(settings_.themeSettingsPath);
    ASSERT_TRUE(written.is_object());
    EXPECT_EQ(written["version"], 1);
    EXPECT_EQ(written["followsDefault"], false);
    EXPECT_EQ(written["colors"]["graph"]["background"], written["colors"]["graphBg"]);

    ThemeSettings back;
    back.themeSettingsPath = settings_.themeSettingsPath;
    json readGeneral;
    back.hooks.readGeneral = [&](const json& g) { readGeneral = g; };
    back.loadThemeSettings();
    EXPECT_TRUE(back.baseTheme == t);
    EXPECT_EQ(back.baseTheme.textPrimary, 0xff010203u);
    EXPECT_EQ(back.baseTheme.tabColorB, 0xff0d0e0fu);
    EXPECT_EQ(back.baseTheme.uiScale, 1.25f);
    EXPECT_TRUE(back.baseTheme.reducedAnimations);
    EXPECT_EQ(back.baseTheme.pointerMotionFrameCapHz, 90);
    EXPECT_EQ(back.systemEqRuntimeTransitionMs, 120);
    EXPECT_EQ(readGeneral, general);
    EXPECT_FALSE(back.followsDefault);
}

TEST_F(ThemeSettingsTest, FollowingTheDefaultIgnoresTheStoredLook) {
    settings_.setDefaultThemeDocument({{"version", 1}, {"colors", {{"accent", {{"r", 0}, {"g", 200}, {"b", 0}}}}}});
    EXPECT_EQ(settings_.defaultTheme.accent & 0xffffff, 0x00c800u);
    writeFile(settings_.themeSettingsPath,
              R"({"followsDefault": true, "uiScale": 1.5, "colors": {"accent": {"r": 9, "g": 9, "b": 9}}})");
    settings_.loadThemeSettings();
    EXPECT_EQ(settings_.baseTheme.accent, settings_.defaultTheme.accent);
    EXPECT_EQ(settings_.baseTheme.uiScale, 1.5f);

    // Without the flag the document decides by comparing its theme with the default.
    ThemeSettings s;
    s.themeSettingsPath = settings_.themeSettingsPath;
    writeFile(s.themeSettingsPath, R"({"colors": {"accent": {"r": 9, "g": 9, "b": 9}}})");
    s.loadThemeSettings();
    EXPECT_FALSE(s.followsDefault);
    EXPECT_EQ(s.baseTheme.accent & 0xffffff, 0x090909u);
}

TEST_F(ThemeSettingsTest, ThemeFilesChangeTheLookOnly) {
    EXPECT_TRUE(settings_.parseThemeJson(json::object()) == Theme{});
    EXPECT_EQ(settings_.parseThemeJson(json::object()).accentBright, 0xff467fffu);

    settings_.baseTheme.uiScale = 1.5f;
    settings_.baseTheme.reducedAnimations = true;
    settings_.baseTheme.tabSwitchSeconds = 1.0f;
    const fs::path file = dir_ / "Themes" / "blue.json";
    fs::create_directories(file.parent_path());
    writeFile(file, R"({"colors": {"accent": {"r": 0, "g": 0, "b": 255}}, "uiScale": 0.75,
                      "animations": {"reducedAnimations": false}, "tallomir": {"systemEqRuntimeTransitionMs": 5}})");
    ASSERT_TRUE(settings_.loadThemeSettingsFile(file));
    EXPECT_EQ(settings_.baseTheme.accent & 0xffffff, 0xff0000u);
    EXPECT_EQ(settings_.baseTheme.uiScale, 1.5f);
    EXPECT_TRUE(settings_.baseTheme.reducedAnimations);
    EXPECT_EQ(settings_.baseTheme.tabSwitchSeconds, 1.0f);
    EXPECT_EQ(settings_.systemEqRuntimeTransitionMs, 70);
    EXPECT_FALSE(settings_.followsDefault);
    EXPECT_TRUE(fs::exists(settings_.themeSettingsPath));

    writeFile(file, "{}");
    ASSERT_TRUE(settings_.loadThemeSettingsFile(file));
    EXPECT_TRUE(settings_.followsDefault);
    writeFile(file, "garbage");
    EXPECT_FALSE(settings_.loadThemeSettingsFile(file));
    EXPECT_FALSE(settings_.loadThemeSettingsFile(dir_ / "missing.json"));

    // Export into a folder that does not exist yet.
    EXPECT_TRUE(settings_.buildThemeSettingsJson(dir_ / "new" / "folder" / "theme.json"));
}

TEST_F(ThemeSettingsTest, MotionSettingsDocument) {
    const fs::path path = motionSettingsPath(settings_.themeSettingsPath);
    Theme t;
    EXPECT_EQ(loadMotionSettingsFile(path, t), MotionSettingsOutcome::NoFile);
    writeFile(path, R"({"reducedAnimations": true, "version": "anything"})");
    EXPECT_EQ(loadMotionSettingsFile(path, t), MotionSettingsOutcome::Read);
    EXPECT_TRUE(t.reducedAnimations);
    EXPECT_FALSE(t.bandSplitMerge);
    for (const char* bad : {R"({"reducedAnimations": "yes", "bandSplitMerge": 1})", "", "[]"}) {
        writeFile(path, bad);
        EXPECT_EQ(loadMotionSettingsFile(path, t), MotionSettingsOutcome::Unreadable) << bad;
    }
    loadMotionSettings(settings_.themeSettingsPath, t);  // unreadable: rewritten with the standing values
    EXPECT_EQ(readJsonFile(path), (json{{"version", 1}, {"reducedAnimations", true}, {"bandSplitMerge", false}}));
    fs::remove(path);
    fs::create_directories(path);
    EXPECT_EQ(loadMotionSettingsFile(path, t), MotionSettingsOutcome::Unreadable);
    std::string error;
    EXPECT_FALSE(writeMotionSettingsFile(path, t, error));
}

}  // namespace
}  // namespace zemb
