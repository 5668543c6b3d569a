/*
 * Checks how screenshot settings are read from JSON and written back, and how a store of them is
 * kept in one file. The reader cases pass JSON straight to the reader and compare the resulting
 * values or the text of the exception. The document cases share a fixture whose store points into
 * a temporary folder, and take it through reads and writes. A failed read keeps the sessions in
 * memory and the next write is refused, until a good read replaces them.
 */
#include "graph/graph_screenshot_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>

#include "temporary_folder.hpp"

namespace zemb {
namespace {

using nlohmann::json;

// An empty result means the reader accepted the settings, so a case that expects a message also
// fails when nothing is thrown.
std::string readError(const json& settings) {
    try {
        graphCaptureSettingsFromJson(settings);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(GraphScreenshotSettings, ReaderCases) {
    const GraphCaptureSettings d = graphCaptureSettingsFromJson(json::object());
    EXPECT_EQ(graphCaptureSettingsToJson(d), graphCaptureSettingsToJson(defaultGraphCaptureSettings()));
    EXPECT_EQ(d.width, 1920);
    EXPECT_EQ(graphCaptureSettingsToJson(d).size(), 25u);
    // The fraction is dropped, not rounded: 800.9 becomes 800.
    EXPECT_EQ(graphCaptureSettingsFromJson({{"width", 800.9}}).width, 800);
    // 8192 x 8192 pixels at 4 bytes each is exactly 256 MiB, so the limit itself is allowed; one
    // more row is refused below.
    EXPECT_EQ(graphCaptureSettingsFromJson({{"width", 8192}, {"height", 8192}}).height, 8192);
    // The reader keeps an index beyond the last smoothing option as it is.
    EXPECT_EQ(graphCaptureSettingsFromJson({{"smoothing", 9}}).smoothing, 9);
    // Components out of range are held at the nearest end, never wrapped modulo 256.
    const GraphCaptureSettings red = graphCaptureSettingsFromJson(
        {{"highlights", json::array({{{"minHz", 100}, {"maxHz", 200}, {"color", {300, -4, 12.7, 255}}}})}});
    ASSERT_EQ(red.highlights.size(), 1u);
    EXPECT_EQ(red.highlights[0].color, (std::array<std::uint8_t, 4>{255, 0, 12, 255}));
    EXPECT_EQ(red.highlights[0].name, "Region");

    const std::string legendOrAspect = "Invalid screenshot legend or aspect ratio.";
    const std::pair<json, std::string> failures[] = {
        {json::array(), "Screenshot settings must be an object."},
        {{{"width", 8192}, {"height", 8193}},
         "Image must fit the 256 MiB RGBA image budget and 16384-pixel renderer extent."},
        {{{"viewport", {20, 20000, -20}}}, "Invalid screenshot viewport."},
        {{{"viewport", {20000, 20, -20, 20}}},
         "Enter increasing, finite frequency and level bounds (1\u2013100000 Hz, \u2212200\u2013200 dB)."},
        {{{"legend", {{"corner", 4}}}}, legendOrAspect},
        {{{"legend", {{"corner", -1}}}}, legendOrAspect},
        {{{"aspect", 5}}, legendOrAspect},
        {{{"highlights", json::array({{{"minHz", 200}, {"maxHz", 100}}})}},
         "Highlighted regions need increasing Hz bounds and opacity from 0 to 1."},
    };
    for (const auto& [document, message] : failures) EXPECT_EQ(readError(document), message) << document;
    // For these two only the refusal matters, not its wording.
    EXPECT_NE(readError({{"eq", 1}}), "");
    EXPECT_NE(readError({{"highlights", json::array({{{"minHz", 200}}})}}), "");
}

class ScreenshotDocument : public ::testing::Test {
protected:
    void SetUp() override { store.path = folder / "graph_screenshots.json"; }
    // The unnamed stream is closed at the end of the statement, so the text is on disk before a
    // test reads it.
    void writeFile(const std::string& text) { std::ofstream(store.path, std::ios::binary) << text; }
    std::string fileText() {
        std::ifstream in(store.path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    zemb::test::TemporaryFolder folder{"screenshots"};
    GraphScreenshotStore store;
    std::string error;
};

TEST_F(ScreenshotDocument, RoundTripAndRefusals) {
    EXPECT_TRUE(readGraphScreenshotSettings(store, error));  // no document yet
    GraphCaptureSettings s;
    s.width = 800;
    s.selected = {"capture:1", "target:x"};
    s.viewport.viewport = {30, 15000, -10, 12};
    s.highlights.push_back({});
    store.sessions["equalizer"] = s;
    store.presets["Main"] = s;
    store.presets["main"] = defaultGraphCaptureSettings();
    ASSERT_TRUE(writeGraphScreenshotSettings(store, error)) << error;

    GraphScreenshotStore back;
    // Only the path is shared, so whatever the fresh store holds afterwards came from the file.
    back.path = store.path;
    ASSERT_TRUE(readGraphScreenshotSettings(back, error)) << error;
    EXPECT_EQ(back.presets.size(), 2u);
    EXPECT_EQ(graphCaptureSettingsToJson(back.sessions.at("equalizer")), graphCaptureSettingsToJson(s));

    // An oversized value blocks the whole write; the file stays as it was.
    const std::string before = fileText();
    // Indexing creates the session; its height is one row over the budget, while the other entries
    // are still valid.
    store.sessions["big"].width = 8192;
    store.sessions["big"].height = 8193;
    EXPECT_FALSE(writeGraphScreenshotSettings(store, error));
    EXPECT_EQ(error, "Image must fit the 256 MiB RGBA image budget and 16384-pixel renderer extent.");
    EXPECT_EQ(fileText(), before);
}

TEST_F(ScreenshotDocument, UnreadableDocumentsArePreserved) {
    for (const std::string text :
         {R"({"version":"1","sessions":{},"presets":{}})", R"({"version":2,"sessions":{},"presets":{}})",
          R"({"sessions":{},"presets":{}})", R"({"version":1,"sessions":[],"presets":{}})", "not json"}) {
        writeFile(text);
        store.sessions["kept"] = defaultGraphCaptureSettings();
        // Set again on each pass, so a flag left false by the previous text cannot be what makes
        // the write below fail.
        store.loaded = true;
        EXPECT_FALSE(readGraphScreenshotSettings(store, error)) << text;
        // A search from position 0 backwards can only match at the start, which makes this a
        // prefix test.
        EXPECT_EQ(error.rfind("Screenshot settings preserved: ", 0), 0u) << error;
        EXPECT_EQ(store.sessions.count("kept"), 1u);
        EXPECT_FALSE(writeGraphScreenshotSettings(store, error));
        EXPECT_EQ(error, "Existing screenshot settings are unreadable; the original file has been preserved.");
        EXPECT_EQ(fileText(), text);
    }
    writeFile(R"({"version":1,"sessions":{},"presets":{}})");
    ASSERT_TRUE(readGraphScreenshotSettings(store, error));
    // A good read replaces the sessions instead of merging them: "kept" is gone.
    EXPECT_TRUE(store.sessions.empty());
    EXPECT_TRUE(store.loaded);

    // Text that is not UTF-8 is refused with a message, never thrown.
    store.presets["bad\xFF"] = defaultGraphCaptureSettings();
    // Starts as true so that a call that throws before assigning fails the check below.
    bool written = true;
    EXPECT_NO_THROW(written = writeGraphScreenshotSettings(store, error));
    EXPECT_FALSE(written);
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace zemb
