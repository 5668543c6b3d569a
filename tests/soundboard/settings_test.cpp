// soundboard.json: defaults, tolerant numbers, strict booleans and strings that spoil the whole
// document, the pads array's edges, and the written form.
#include "soundboard/soundboard_settings.hpp"

#include "temporary_folder.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace {

using namespace soundboard;

class SettingsDocument : public ::testing::Test {
protected:
    SoundboardSettings read(const std::string& text) {
        std::ofstream(path_, std::ios::binary) << text;
        return loadSoundboardSettings(path_);
    }
    static bool isDefault(const SoundboardSettings& s) {
        for (const auto& pad : s.pads)
            if (!pad.isEmpty()) return false;
        return s.padCount == 4 && !s.hearBack && s.hearVolume == 0.7f && s.outputVolume == 1.0f;
    }
    zemb::test::TemporaryFolder folder_{"soundboard"};
    std::filesystem::path path_ = folder_.path() / "soundboard.json";
};

TEST_F(SettingsDocument, MissingOrSpoiledDocumentsReadAsDefaults) {
    EXPECT_TRUE(isDefault(loadSoundboardSettings(folder_.path() / "none.json")));
    const char* spoiled[] = {
        R"({"padCount": 6})",                          // no schema
        R"({"schema": 2, "padCount": 6})",             // another schema
        R"({"schema": 1, "padCount": 6, "hearBack": 1})",
        R"({"schema": 1, "padCount": 6, "pads": [{"clip": 5}]})",
        R"({"schema": 1, "padCount": 6, "pads": [{"playMode": 1}]})",
        R"({"schema": 1, "padCount": "6"})",
        R"({"schema": 1, "padCount": 6,)",             // damaged
        R"([1, 2, 3])",
        "",
    };
    for (const char* text : spoiled) EXPECT_TRUE(isDefault(read(text))) << text;
}

TEST_F(SettingsDocument, TolerantNumbersAndCounts) {
    const std::pair<const char*, int> counts[] = {{"12", 9}, {"0", 4}, {"6.7", 6}, {"true", 4}, {"-5", 4}, {"1e300", 9}};
    for (const auto& [text, want] : counts)
        EXPECT_EQ(read(std::string(R"({"schema": 1, "padCount": )") + text + "}").padCount, want) << text;
    const std::pair<const char*, float> volumes[] = {{"3.5", 2.0f}, {"-1", 0.0f}, {R"("loud")", 0.7f}, {"null", 0.7f}, {"1", 1.0f}};
    for (const auto& [text, want] : volumes) {
        const auto s = read(std::string(R"({"schema": 1, "padCount": 5, "hearVolume": )") + text + "}");
        EXPECT_EQ(s.hearVolume, want) << text;
        EXPECT_EQ(s.padCount, 5) << text;
    }
    auto s = read(R"({"schema": 1, "pads": [{"gainDb": -100}, {"gainDb": true}, {"hotkeyKey": -1, "hotkeyModifiers": 2.9}]})");
    EXPECT_EQ(s.pads[0].gainDb, -60.0f);
    EXPECT_EQ(s.pads[1].gainDb, 0.0f);
    EXPECT_EQ(s.pads[2].hotkeyKey, 0xFFFFFFFFu);
    EXPECT_EQ(s.pads[2].hotkeyModifiers, 2u);
}

TEST_F(SettingsDocument, PadsArrayEdgesAndPlayModes) {
    std::string eleven = R"({"schema": 1, "pads": [)";
    for (int i = 0; i < 11; ++i) eleven += std::string(i ? "," : "") + R"({"hotkeyKey": )" + std::to_string(100 + i) + "}";
    auto s = read(eleven + "]}");
    EXPECT_EQ(s.pads[8].hotkeyKey, 108u);
    s = read(R"({"schema": 1, "pads": [null, {"playMode": "layer"}, {"playMode": "Toggle"}, {"playMode": "toggle"}]})");
    EXPECT_TRUE(s.pads[0].isEmpty());
    EXPECT_EQ(s.pads[1].playMode, PlayMode::Layer);
    EXPECT_EQ(s.pads[2].playMode, PlayMode::Restart);
    EXPECT_EQ(s.pads[3].playMode, PlayMode::Toggle);
    EXPECT_TRUE(s.pads[4].isEmpty());
    // Nine pads on one key read as written: the hotkeys refuse the duplicates when registering.
    std::string nine = R"({"schema": 1, "padCount": 9, "pads": [)";
    for (int i = 0; i < 9; ++i) nine += std::string(i ? "," : "") + R"({"hotkeyKey": 116, "hotkeyModifiers": 2})";
    s = read(nine + "]}");
    for (const auto& pad : s.pads) EXPECT_EQ(pad.hotkeyKey, 116u);
}

TEST_F(SettingsDocument, WrittenFormRoundTrips) {
    SoundboardSettings s;
    s.padCount = 3;
    s.pads[0].clip = "/home/user/Klänge/ça va.mp3";
    s.pads[0].gainDb = -6.5f;
    s.pads[8].playMode = PlayMode::Toggle;
    s.pads[8].recordingMode = true;
    s.pads[8].recording = "/rec/pad-9.wav";
    ASSERT_TRUE(writeSoundboardSettings(path_, s));
    std::ifstream in(path_, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find(R"("padCount": 4)"), std::string::npos);
    EXPECT_NE(text.find(R"("hearVolume": 0.699999988079071)"), std::string::npos);
    EXPECT_NE(text.find("Klänge/ça va.mp3"), std::string::npos);  // raw UTF-8, not escapes
    EXPECT_LT(text.find(R"("hearBack")"), text.find(R"("schema")"));
    EXPECT_NE(text.back(), '\n');
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "soundboard.json.tmp"));
    const auto back = loadSoundboardSettings(path_);
    EXPECT_EQ(back.padCount, 4);
    EXPECT_EQ(back.pads[0].clip, s.pads[0].clip);
    EXPECT_EQ(back.pads[0].gainDb, -6.5f);
    EXPECT_EQ(back.pads[8].activePath(), std::filesystem::path("/rec/pad-9.wav"));
    EXPECT_EQ(back.pads[8].playMode, PlayMode::Toggle);
}

}  // namespace
