#include <gtest/gtest.h>

#include "storage/embedded_defaults.hpp"
#include "storage/shipped_defaults.hpp"
#include "storage_test_support.hpp"

namespace zemb {
namespace {

using nlohmann::json;
using test::writeBytes;

json graphDisplay() {
    json document = {{"version", 5}};
    document["frequencyAxis"]["labels"] = json::array({json{{"hz", 100}}});
    document["labels"]["regions"] = json::array({json{{"label", "Bass"}, {"minHz", 20}, {"maxHz", 200}}});
    return document;
}

// Stands for the graph module's loader: takes the two documents these cases ship and nothing else.
bool loadsKnownGraphDisplay(const json& document) {
    return document == graphDisplay() || document == json::parse(defaultGraphDisplayText());
}

json bootstrapWith(const json& entries) { return {{"schema", 1}, {"product", "zembroline"}, {"entries", entries}}; }

class ShippedDefaultsTest : public test::StorageTest {
protected:
    std::filesystem::path bootstrap() const { return root() / "assets" / "content" / "bootstrap.json"; }
    void write(const json& document) { writeBytes(bootstrap(), document.dump()); }
};

TEST(EmbeddedDefaults, AreUsableDocuments) {
    const json theme = json::parse(defaultThemeText());
    EXPECT_TRUE(isValidNativeTheme(theme));
    EXPECT_EQ(theme["fonts"].size(), 14u);
    EXPECT_EQ(theme["colors"]["accent"], json({{"r", 0}, {"g", 139}, {"b", 231}, {"a", 255}}));
    const json graph = json::parse(defaultGraphDisplayText());
    EXPECT_EQ(graph["frequencyAxis"]["labels"].size(), 20u);
    EXPECT_EQ(graph["labels"]["regions"].size(), 12u);
    const json settings = json::parse(defaultSettingsText());
    EXPECT_EQ(settings["startTab"], "measurements");
    EXPECT_EQ(readDefaultSettingsSections(settings), json({{"general", settings["general"]},
                                                           {"animations", settings["animations"]},
                                                           {"tallomir", settings["tallomir"]}}));
}

TEST_F(ShippedDefaultsTest, WithoutBootstrapEmbeddedDocumentsAreUsed) {
    const ShippedDefaults defaults = loadShippedDefaults(bootstrap(), loadsKnownGraphDisplay);
    EXPECT_TRUE(defaults.hasTheme);
    EXPECT_TRUE(defaults.hasGraphDisplay);
    EXPECT_EQ(defaults.theme, json::parse(defaultThemeText()));
    EXPECT_EQ(defaults.settings, json::parse(defaultSettingsText()));
    EXPECT_EQ(defaults.problems, "the installed bootstrap.json is missing");
    EXPECT_TRUE(defaults.sourceCalibration.is_null());
    EXPECT_TRUE(defaults.convolution.is_null());
}

TEST_F(ShippedDefaultsTest, OversizedBootstrapIsPassedOver) {
    writeBytes(bootstrap(), std::string(16777217, ' '));
    EXPECT_EQ(loadShippedDefaults(bootstrap(), loadsKnownGraphDisplay).problems,
              "the installed bootstrap.json is unreadable or too large");
}

TEST_F(ShippedDefaultsTest, InstalledValuesAreTakenAndProblemsJoined) {
    const json installedTheme = {{"version", 1}, {"colors", json::object()}};
    write(bootstrapWith({
        {{"id", "zembroline.defaults.theme"}, {"area", "Settings"}, {"value", installedTheme}},
        {{"id", "zembroline.defaults.graph-display"}, {"value", graphDisplay()}},
        {{"id", "zembroline.defaults.settings"}, {"value", {{"startTab", "eq"}}}},
        {{"id", "zembroline.defaults.source-calibration"}, {"value", {{"schema", 3}}}},
        {{"id", "zembroline.defaults.convolution"}, {"value", {{"schema", 1}, {"response", "Hall.wav"}}}},
        {{"id", "zembroline.themes.a"}, {"area", "Themes"}, {"file", "A.json"}, {"value", installedTheme}},
        {{"id", "zembroline.themes.b"}, {"area", "Themes"}, {"file", "B.json"}},  // no value: passed over
    }));
    ShippedDefaults defaults = loadShippedDefaults(bootstrap(), loadsKnownGraphDisplay);
    EXPECT_EQ(defaults.problems, "");
    EXPECT_EQ(defaults.theme, installedTheme);
    EXPECT_EQ(defaults.graphDisplay, graphDisplay());
    EXPECT_EQ(defaults.settings, json({{"startTab", "eq"}}));
    EXPECT_EQ(defaults.sourceCalibration, json({{"schema", 3}}));
    EXPECT_EQ(defaults.convolution["response"], "Hall.wav");
    EXPECT_EQ(defaults.themeFileName, "A.json");

    write(bootstrapWith({
        {{"id", "zembroline.defaults.theme"}, {"value", {{"version", 2}}}},
        {{"id", "zembroline.defaults.graph-display"}, {"value", graphDisplay()}},
    }));
    defaults = loadShippedDefaults(bootstrap(), loadsKnownGraphDisplay);
    EXPECT_EQ(defaults.problems, "the installed Default theme is invalid");
    EXPECT_EQ(defaults.theme, json::parse(defaultThemeText()));
    EXPECT_EQ(defaults.graphDisplay, graphDisplay());
    EXPECT_EQ(defaults.settings, json::parse(defaultSettingsText()));

    write(bootstrapWith({{{"id", "zembroline.defaults.settings"}, {"value", 7}}}));
    EXPECT_EQ(loadShippedDefaults(bootstrap(), loadsKnownGraphDisplay).problems,
              "the installed Settings defaults are invalid; the installed Default theme is invalid; "
              "the installed graph display default is invalid");
}

// Members of an unexpected JSON type are passed over; the program never ends on them.
TEST_F(ShippedDefaultsTest, MembersOfWrongTypeDoNotEndTheProgram) {
    write({{"schema", 1}, {"product", 5}, {"entries", json::array()}});
    EXPECT_EQ(loadShippedDefaults(bootstrap(), loadsKnownGraphDisplay).problems,
              "the installed bootstrap.json is not a valid Zembroline bootstrap");

    write(bootstrapWith({
        {{"id", 12}, {"area", true}, {"file", 3}, {"value", 1}},
        {{"id", "zembroline.defaults.theme"}, {"value", {{"version", "1"}}}},
        {{"id", "zembroline.defaults.graph-display"}, {"value", {{"version", "5"}}}},
    }));
    ShippedDefaults defaults;
    ASSERT_NO_THROW(defaults = loadShippedDefaults(bootstrap(), loadsKnownGraphDisplay));
    EXPECT_TRUE(defaults.hasTheme);
    EXPECT_TRUE(defaults.hasGraphDisplay);
    EXPECT_EQ(defaults.themeFileName, "");

    const json document = {{"push", {{"revision", "4"}, {"settings", {"startTab"}}}}, {"startTab", "eq"}};
    EXPECT_EQ(parseSettingsPush(document, 3).revision, 0);
}

TEST(SettingsPush, AppliesOnlyNewerRevisionsAndNamedMembers) {
    const json document = {
        {"push", {{"revision", 4}, {"settings", {"hardwareAcceleration", "animations.enabled", "missing", "x.y", 7}}}},
        {"hardwareAcceleration", false},
        {"animations", {{"enabled", false}, {"tabSwitchSeconds", 0.3}}}};
    const SettingsPush none = parseSettingsPush(document, 4);
    EXPECT_EQ(none.revision, 0);
    EXPECT_EQ(none.settings, json::object());
    const SettingsPush push = parseSettingsPush(document, 3);
    EXPECT_EQ(push.revision, 4);
    EXPECT_EQ(push.settings, json({{"hardwareAcceleration", false}, {"animations", {{"enabled", false}}}}));
    EXPECT_EQ(parseSettingsPush(json::array(), 0).revision, 0);
}

}  // namespace
}  // namespace zemb
