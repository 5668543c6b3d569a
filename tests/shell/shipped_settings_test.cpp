// The shipped settings document: managed defaults under the user's own settings, and an owner
// push that is applied once.
#include <gtest/gtest.h>

#include <array>

#include <nlohmann/json.hpp>

#include "shipped_settings.hpp"
#include "storage/shipped_defaults.hpp"
#include "system_eq_presets/system_eq_config.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/model/other_tabs.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "temporary_folder.hpp"

namespace zemb {
namespace {

using nlohmann::json;

// The four limits as one comparable value.
std::array<float, 4> limitsOf(const GraphViewport& v) { return {v.minHz, v.maxHz, v.minDb, v.maxDb}; }
const std::array<float, 4> kBuiltIn{20, 20000, -100, 100};

// The settings document shipped without an installation; the graph display is not looked at here.
json compiledInSettings(const test::TemporaryFolder& folder) {
    return loadShippedDefaults(folder.path() / "missing" / "bootstrap.json", [](const json&) { return true; }).settings;
}

class ShippedSettings : public ::testing::Test {
protected:
    void SetUp() override {
        setGraphConstraintDefaults(kBuiltInGraphConstraints);
        setAllowClippingOnPreviewDefault(false);
        themes.themeSettingsPath = folder.path() / "theme_settings.json";
    }
    test::TemporaryFolder folder{"shipped-settings"};
    ThemeSettings themes;
};

TEST_F(ShippedSettings, ManagedValuesBecomeTheDefaultsAndLeaveTheUsersThemeAlone) {
    const json compiledIn = compiledInSettings(folder);
    ASSERT_TRUE(compiledIn.is_object());
    setGraphConstraintDefaults({1, 2, 3, 4});
    setAllowClippingOnPreviewDefault(true);
    applyManagedSettings(compiledIn, themes);
    EXPECT_EQ(limitsOf(graphConstraintDefaults()), kBuiltIn);
    EXPECT_FALSE(allowClippingOnPreviewDefault());
    EXPECT_FLOAT_EQ(themes.defaultTheme.tabSwitchSeconds, 0.28f);
    EXPECT_EQ(themes.defaultTheme.tabSwitchEasing, 2);

    themes.baseTheme.tabSwitchSeconds = 1.5f;
    const json managed = {{"animations", {{"tabSwitchSeconds", 0.5}, {"tabSwitchEasing", 1}}},
                          {"tallomir", {{"systemEqRuntimeTransitionMs", 120}}},
                          {"equalizer", {{"constraints", {{"minHz", 500}, {"maxHz", 100}}}}},
                          {"systemEq", {{"allowClippingOnPreview", true}}}};
    applyManagedSettings(managed, themes);
    EXPECT_FLOAT_EQ(themes.defaultTheme.tabSwitchSeconds, 0.5f);
    EXPECT_EQ(themes.defaultTheme.tabSwitchEasing, 1);
    EXPECT_FLOAT_EQ(themes.baseTheme.tabSwitchSeconds, 1.5f) << "the user's theme is read later and wins";
    EXPECT_EQ(themes.systemEqRuntimeTransitionMs, 120);
    EXPECT_EQ(limitsOf(graphConstraintDefaults()), kBuiltIn) << "limits that are not ordered are ignored as a whole";
    EXPECT_TRUE(allowClippingOnPreviewDefault());

    applyManagedSettings(json::array({1, 2}), themes);
    EXPECT_FLOAT_EQ(themes.defaultTheme.tabSwitchSeconds, 0.5f);
}

// The managed limits are the ones the Equalizer starts with and its "Reset defaults" returns to.
TEST_F(ShippedSettings, ManagedGraphLimitsReachTheEqualizer) {
    const GraphLimits managed{30, 16000, -40, 40};
    applyManagedSettings({{"equalizer", {{"constraints", {{"minHz", 30}, {"maxHz", 16000}, {"minDb", -40}, {"maxDb", 40}}}}}},
                         themes);
    EqualizerTab::Environment environment;
    environment.sectionFolder = folder.path() / "Equalizer";
    EqualizerTab tab(std::move(environment), equalizer::OtherTabs{});
    EXPECT_EQ(tab.graphView().constraints(), managed);
    tab.graphView().constraints() = {20, 20000, -100, 100};
    ASSERT_TRUE(tab.applyGraphConstraints());
    EXPECT_EQ(tab.graphView().constraints(), managed);
    EXPECT_EQ(EqualizerTab::graphConstraintDefaults(), managed);
}

TEST_F(ShippedSettings, AnOwnerPushIsAppliedOnceAndSaved) {
    json shipped = compiledInSettings(folder);
    shipped["automaticUpdates"] = false;
    shipped["general"] = {{"resourceTelemetryPollSeconds", 5}};
    shipped["push"] = {{"revision", 3}, {"settings", {"automaticUpdates", "general.resourceTelemetryPollSeconds"}}};
    int pollSeconds = 0;
    themes.hooks.readGeneral = [&](const json& general) {
        pollSeconds = general.value("resourceTelemetryPollSeconds", 0);
    };
    AppSettings settings;
    settings.settingsPushRevision = 2;
    ASSERT_TRUE(settings.automaticUpdates);

    const auto applied = applyOwnerSettingsPush(shipped, settings, themes);
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->revision, 3);
    EXPECT_FALSE(settings.automaticUpdates);
    EXPECT_TRUE(settings.hardwareAcceleration) << "not selected, so unchanged";
    EXPECT_EQ(settings.settingsPushRevision, 3);
    EXPECT_EQ(pollSeconds, 5);
    EXPECT_TRUE(std::filesystem::exists(themes.themeSettingsPath));

    // The next start, or a stored revision at or above the push's, changes nothing.
    settings.automaticUpdates = true;
    EXPECT_FALSE(applyOwnerSettingsPush(shipped, settings, themes));
    settings.settingsPushRevision = 7;
    EXPECT_FALSE(applyOwnerSettingsPush(shipped, settings, themes));
    EXPECT_TRUE(settings.automaticUpdates);

    // A push that names only members the document lacks is not recorded.
    settings.settingsPushRevision = 2;
    shipped["push"]["settings"] = {"noSuchSetting", "general.noSuchKey"};
    EXPECT_FALSE(applyOwnerSettingsPush(shipped, settings, themes));
    EXPECT_EQ(settings.settingsPushRevision, 2);
}

}  // namespace
}  // namespace zemb
