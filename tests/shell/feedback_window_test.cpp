#include "feedback_window.hpp"

#include "headless_ui_context.hpp"
#include "scoped_environment.hpp"
#include "temporary_folder.hpp"
#include "ui/theme_state.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

namespace zemb {
namespace {

net::HttpsResponse answered(int outcome, unsigned status) {
    net::HttpsResponse r;
    r.outcome = outcome;
    r.httpStatus = status;
    return r;
}

void typeText(FeedbackWindow& window, const char* text) { std::strncpy(window.textBuffer.data(), text, 20000); }

// How many vertices of each colour the window draws in one frame.
std::map<ImU32, std::size_t> drawnColours(FeedbackWindow& window, const Theme& theme) {
    ImGui::NewFrame();
    window.draw(theme);
    ImGui::Render();
    std::map<ImU32, std::size_t> colours;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int list = 0; list < data->CmdListsCount; ++list)
        for (const ImDrawVert& vertex : data->CmdLists[list]->VtxBuffer) ++colours[vertex.col];
    return colours;
}

TEST(FeedbackWindow, SendingKeepsOrClearsTheForm) {
    std::vector<std::string> bodies;
    int status = 500;
    FeedbackWindow window("1.0.4", {});
    window.transport = [&](const net::HttpsRequest& request) {
        bodies.push_back(request.body);
        return answered(status == 200 ? 0 : 5, static_cast<unsigned>(status));
    };
    window.startSending();  // nothing to send yet
    EXPECT_FALSE(window.sending);
    window.waitForSend();
    EXPECT_TRUE(bodies.empty());

    typeText(window, "It hums");
    window.screenshot = feedback::Attachment{"image/png", {1, 2, 3}};
    window.screenshotName = "shot.png";
    window.attachLogs = true;  // without a writer the feedback goes without logs
    window.startSending();
    EXPECT_EQ(window.notice, "Sending...");
    window.waitForSend();
    window.takePendingResult();
    EXPECT_EQ(bodies.size(), 2u);  // the first endpoint and the fallback
    EXPECT_TRUE(window.noticeIsError);
    EXPECT_EQ(window.notice, "The server could not store the feedback (HTTP 500). Try again later.");
    EXPECT_STREQ(window.textBuffer.data(), "It hums");
    EXPECT_TRUE(window.screenshot);

    status = 200;
    window.kind = feedback::Feature;
    window.startSending();
    window.waitForSend();
    window.takePendingResult();
    EXPECT_EQ(window.notice, "Sent. Thank you!");
    EXPECT_FALSE(window.noticeIsError);
    EXPECT_EQ(window.textBuffer[0], 0);
    EXPECT_FALSE(window.screenshot);
    EXPECT_EQ(window.screenshotName, "");
    EXPECT_TRUE(window.attachLogs);
    EXPECT_EQ(window.kind, feedback::Feature);
    EXPECT_NE(bodies.back().find("\"kind\":\"feature\""), std::string::npos);
    EXPECT_NE(bodies.back().find("\"screenshot\":{\"data\":\"AQID\",\"type\":\"image/png\"}"), std::string::npos);
}

TEST(FeedbackWindow, LogsThatCannotBeAttachedStopTheSend) {
    struct Case {
        const char* name;
        std::size_t bytes;
        bool writes;
        std::string notice;
    };
    const Case cases[] = {
        {"over 8 MiB", 8388609, true,
         "The logs are larger than 8 MB. Send without them, or attach a diagnostics zip by email."},
        {"empty", 0, true, "The logs are larger than 8 MB. Send without them, or attach a diagnostics zip by email."},
        {"writer failed", 0, false, "The logs could not be collected: disk full"},
    };
    for (const Case& c : cases) {
        std::filesystem::path written;
        int sends = 0;
        FeedbackWindow window("1.0.4", [&](const std::filesystem::path& path, std::string& error) {
            written = path;
            if (!c.writes) {
                error = "disk full";
                return false;
            }
            std::ofstream(path, std::ios::binary) << std::string(c.bytes, 'z');
            return true;
        });
        window.transport = [&](const net::HttpsRequest&) {
            ++sends;
            return answered(0, 200);
        };
        typeText(window, "x");
        window.attachLogs = true;
        window.startSending();
        window.waitForSend();
        window.takePendingResult();
        EXPECT_EQ(window.notice, c.notice) << c.name;
        EXPECT_EQ(sends, 0) << c.name;
        EXPECT_EQ(written.filename(), "Zembroline-feedback-logs.zip") << c.name;
        EXPECT_FALSE(std::filesystem::exists(written)) << c.name;
    }
}

TEST(FeedbackWindow, ScreenshotsFromFilesAndTheClipboard) {
    test::TemporaryFolder folder("feedback-window");
    FeedbackWindow window("1.0.4", {});
    std::ofstream(folder.path() / "real.jpg", std::ios::binary) << "\x89PNG\r\n";
    std::ofstream(folder.path() / "fake.png", std::ios::binary) << "GIF89a";
    window.attachScreenshotFile(folder.path() / "real.jpg");
    ASSERT_TRUE(window.screenshot);
    EXPECT_EQ(window.screenshot->mimeType, "image/png");
    EXPECT_EQ(window.screenshotName, "real.jpg");
    window.attachScreenshotFile(folder.path() / "fake.png");
    EXPECT_EQ(window.notice, "Choose a PNG or JPEG of at most 8 MB.");
    EXPECT_TRUE(window.noticeIsError);
    EXPECT_EQ(window.screenshotName, "real.jpg");  // the earlier one stays

    window.clipboardBitmap = nullptr;  // no clipboard source here
    {
        // The advice names the desktop's own screenshot key, and no key where it has none.
        test::ScopedEnvironment desktop("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
        window.pasteScreenshot();
        EXPECT_EQ(window.notice, "There is no picture on the clipboard. Take one with Print first.");
    }
    {
        test::ScopedEnvironment desktop("XDG_CURRENT_DESKTOP", "XFCE");
        window.pasteScreenshot();
        EXPECT_EQ(window.notice, "There is no picture on the clipboard. Copy a screenshot to the clipboard first.");
    }
    window.clipboardBitmap = [](bool& busy) -> std::optional<std::vector<std::uint8_t>> {
        busy = true;
        return std::nullopt;
    };
    window.pasteScreenshot();
    EXPECT_EQ(window.notice, "The clipboard is busy. Try again.");
    window.clipboardBitmap = [](bool&) -> std::optional<std::vector<std::uint8_t>> {
        std::vector<std::uint8_t> block(44, 0);
        block[0] = 40, block[4] = 1, block[8] = 1, block[14] = 32;
        return block;
    };
    window.pasteScreenshot();
    ASSERT_TRUE(window.screenshot);
    EXPECT_EQ(window.screenshot->mimeType, "image/png");
    EXPECT_EQ(window.screenshotName, "Pasted screenshot.png");
    EXPECT_EQ(window.notice, "");
}

// The notice under the text box: a failure in the theme's error colour, anything else muted.
TEST(FeedbackWindow, TheNoticeTakesTheErrorColourOnlyForFailures) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1024, 768);
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    const Theme theme;
    for (const bool isError : {true, false}) {
        SCOPED_TRACE(isError);
        FeedbackWindow window("1.0.4", {});
        window.isOpen = true;
        window.notice = "The server could not store the feedback (HTTP 500). Try again later.";
        window.noticeIsError = isError;
        const auto colours = drawnColours(window, theme);
        EXPECT_EQ(colours.count(0xFF3C3CDCu), isError ? 1u : 0u) << "red 220, green 60, blue 60";
        EXPECT_EQ(colours.count(theme.graphClip | 0xFF000000u), 0u);
    }
    ImGui::DestroyContext(context);
}

// The hint in the empty text box is drawn in the interface's disabled-text colour, for either
// kind, and goes once text is typed.
TEST(FeedbackWindow, TheEmptyTextBoxHintIsDrawnInTheDisabledTextColour) {
    HeadlessUiContext context;
    const Theme theme;
    applyThemeToImGuiStyle(theme);
    const ImU32 disabled = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    struct Case {
        std::int32_t kind;
        std::string hint;
    };
    for (const Case& c : {Case{feedback::Bug, "What happened, and what did you expect?"},
                          Case{feedback::Feature, "What would you like Zembroline to do?"}}) {
        SCOPED_TRACE(c.hint);
        FeedbackWindow window("1.0.4", {});
        window.isOpen = true;
        window.kind = c.kind;
        drawnColours(window, theme);  // the window's first frame places it
        const std::size_t empty = drawnColours(window, theme)[disabled];
        typeText(window, "x");
        const std::size_t typed = drawnColours(window, theme)[disabled];
        // Each visible character of the hint is one quad of four vertices.
        const auto glyphs =
            static_cast<std::size_t>(std::count_if(c.hint.begin(), c.hint.end(), [](char ch) { return ch != ' '; }));
        EXPECT_GE(empty, typed + 4 * glyphs);
    }
}

}  // namespace
}  // namespace zemb
