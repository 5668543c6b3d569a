#include "app_settings.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "temporary_folder.hpp"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace zemb {
namespace {

using nlohmann::json;

class AppSettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        temporary_ = std::make_unique<test::TemporaryFolder>("app-settings");
        folder_ = temporary_->path();
    }
    void TearDown() override { temporary_.reset(); }

    AppSettings loadText(const std::string& text) {
        const auto path = folder_ / "app_settings.json";
        std::ofstream(path, std::ios::binary) << text;
        return loadAppSettingsFile(path);
    }

    std::unique_ptr<test::TemporaryFolder> temporary_;
    std::filesystem::path folder_;
};

TEST_F(AppSettingsFile, BadFilesGiveTheDefaults) {
    const AppSettings defaults;
    EXPECT_EQ(loadAppSettingsFile(folder_ / "missing.json"), defaults);
    for (const char* text :
         {"", "[]", "42", "{\"hardwareAcceleration\": fal", "// comment\n{}", "\xEF\xBB\xBF{\"gpuChecked\": 7,"}) {
        EXPECT_EQ(loadText(text), defaults) << text;
    }
}

TEST_F(AppSettingsFile, OnlyTheFirstValueIsRead) {
    const AppSettings s = loadText("{\"gpuChecked\": true} garbage {\"x\":");
    EXPECT_TRUE(s.gpuChecked);
    EXPECT_EQ(loadText("{} trailing"), AppSettings{});
}

TEST(AppSettingsDocument, MembersOfTheWrongKindKeepTheirDefaults) {
    const AppSettings s = readAppSettings(json::parse(
        R"({"hardwareAcceleration": "false", "automaticUpdates": false, "gpuChecked": 1,
            "lastTab": 5, "startTab": "measurements"})"));
    EXPECT_TRUE(s.hardwareAcceleration);  // a string is not a boolean
    EXPECT_FALSE(s.automaticUpdates);
    EXPECT_FALSE(s.gpuChecked);
    EXPECT_EQ(s.lastTab, "");
    EXPECT_EQ(s.startTab, "measurements");
    EXPECT_EQ(s.initialTab(), "measurements");
}

TEST(AppSettingsDocument, PushRevisionTakesIntegersOnly) {
    auto revision = [](const char* value) {
        return readAppSettings(json::parse(std::string("{\"settingsPushRevision\": ") + value + "}"))
            .settingsPushRevision;
    };
    EXPECT_EQ(revision("3.0"), 0);
    EXPECT_EQ(revision("3e0"), 0);
    EXPECT_EQ(revision("-5"), 0);
    EXPECT_EQ(revision("7"), 7);
    EXPECT_EQ(revision("\"7\""), 0);
    EXPECT_EQ(revision("99999999999"), 2147483647);
}

TEST(AppSettingsDocument, WindowPlacementRules) {
    auto placement = [](const char* window) {
        return readWindowPlacement(json::parse(std::string("{\"window\": ") + window + "}"));
    };
    EXPECT_FALSE(placement(R"({"left": 10, "top": 0, "right": 10, "bottom": 50})"));
    EXPECT_FALSE(placement(R"({"left": 0, "top": 1048577, "right": 10, "bottom": 1048580})"));
    EXPECT_FALSE(placement(R"({"left": 0.5, "top": 0, "right": 10, "bottom": 50})"));
    EXPECT_FALSE(placement(R"({"left": 0, "top": 0, "right": 10})"));
    EXPECT_FALSE(placement("[1,2,3,4]"));
    const auto p = placement(R"({"left": -1048576, "top": 0, "right": 10, "bottom": 50})");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->rect.left, -1048576);
    EXPECT_FALSE(p->maximized);
    EXPECT_EQ(p->monitor, "");
    const auto named =
        placement((R"({"left": 0, "top": 0, "right": 10, "bottom": 50, "maximized": true, "monitor": ")" +
                   std::string(257, 'm') + "\"}")
                      .c_str());
    ASSERT_TRUE(named);
    EXPECT_TRUE(named->maximized);
    EXPECT_EQ(named->monitor, "");  // longer than 256 bytes
}

TEST(AppSettingsDocument, TabIdsLongerThan128BytesAreDropped) {
    const AppSettings s =
        readAppSettings(json{{"lastTab", std::string(129, 'x')}, {"startTab", std::string(128, 'y')}});
    EXPECT_EQ(s.lastTab, "");
    EXPECT_EQ(s.startTab, std::string(128, 'y'));
}

TEST(AppSettingsDocument, DefaultsWriteExactlyFourKeys) {
    const json document = writeAppSettings(AppSettings{});
    EXPECT_EQ(document.dump(), R"({"automaticUpdates":true,"gpuChecked":false,)"
                               R"("hardwareAcceleration":true,"settingsPushRevision":0})");
}

TEST(AppSettingsDocument, RoundTripKeepsEveryField) {
    AppSettings s;
    s.hardwareAcceleration = false;
    s.automaticUpdates = false;
    s.gpuChecked = true;
    s.settingsPushRevision = 12;
    s.window = native_ui::SavedWindowPlacement{{-1920, 40, -100, 1000}, true, "HDMI-1"};
    s.lastTab = "system_eq";
    s.startTab = "measurements";
    EXPECT_EQ(readAppSettings(json::parse(writeAppSettings(s).dump(2))), s);
}

}  // namespace
}  // namespace zemb
