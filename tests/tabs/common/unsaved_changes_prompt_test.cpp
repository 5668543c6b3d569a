// The "UNSAVED CHANGES" prompt System EQ and Input Correction show before a preset switch: its
// question, and its answers drawn on a UI context without a window.
#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>

#include "headless_ui_context.hpp"
#include "tabs/common/unsaved_changes_prompt.hpp"

namespace zemb {
namespace unsaved_changes_prompt_test_cases {

struct QuestionCase {
    std::optional<std::string> current;
    std::optional<std::string> target;
    const char* question;
};

TEST(UnsavedChangesPrompt, TheQuestionNamesThePresetLeftAndTheOneChosen) {
    const QuestionCase cases[] = {
        {"Rock", "Voice", "Save the changes to \"Rock\" before switching to \"Voice\"?"},
        {std::nullopt, "Voice", "Save the changes to \"this preset\" before switching to \"Voice\"?"},
        {"Rock", std::nullopt, "Save the changes to \"Rock\"?"},
        {std::nullopt, std::nullopt, "Save the changes to \"this preset\"?"},
        {"", std::nullopt, "Save the changes to \"\"?"},  // a preset without a name is still that preset
    };
    for (const QuestionCase& c : cases)
        EXPECT_EQ(unsavedChangesQuestion({c.current, c.target}), c.question) << c.question;
}

class UnsavedChangesPromptFrames : public ::testing::Test {
protected:
    void SetUp() override {
        ImGuiIO& io = ImGui::GetIO();
        for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    }
    // One frame with the prompt in a window; the names it asked for are counted.
    UnsavedChangesAnswer frame(bool openNow) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 30.0f;
        ImGui::NewFrame();
        ImGui::Begin("page");
        UnsavedChangesPrompt prompt;
        prompt.id = "##unsaved_test";
        prompt.openNow = openNow;
        prompt.anchorMin = ImVec2(100, 100);
        prompt.anchorMax = ImVec2(300, 120);
        const UnsavedChangesAnswer answer = drawUnsavedChangesPrompt(prompt, [this] {
            ++namesAsked;
            return UnsavedChangesNames{"Rock", "Voice"};
        });
        ImGui::End();
        ImGui::Render();
        return answer;
    }
    UnsavedChangesAnswer pressAndRelease(int key) {
        ImGui::GetIO().KeysDown[key] = true;
        const UnsavedChangesAnswer answer = frame(false);
        ImGui::GetIO().KeysDown[key] = false;
        return answer;
    }
    HeadlessUiContext ui;
    int namesAsked = 0;
};

TEST_F(UnsavedChangesPromptFrames, ClosedItAsksNothingOpenItWaitsAndEnterSaves) {
    EXPECT_EQ(frame(false), UnsavedChangesAnswer::Closed);
    EXPECT_EQ(namesAsked, 0);
    EXPECT_EQ(frame(true), UnsavedChangesAnswer::Open);
    EXPECT_EQ(frame(false), UnsavedChangesAnswer::Open);
    EXPECT_GT(namesAsked, 0);
    EXPECT_EQ(pressAndRelease(ImGuiKey_Enter), UnsavedChangesAnswer::Save);
    EXPECT_EQ(frame(false), UnsavedChangesAnswer::Closed);  // answered: the prompt is gone
}

TEST_F(UnsavedChangesPromptFrames, EscapeDismissesWithoutAnAnswer) {
    EXPECT_EQ(frame(true), UnsavedChangesAnswer::Open);
    EXPECT_EQ(frame(false), UnsavedChangesAnswer::Open);
    EXPECT_EQ(pressAndRelease(ImGuiKey_Escape), UnsavedChangesAnswer::Dismissed);
    EXPECT_EQ(frame(false), UnsavedChangesAnswer::Closed);
}

}  // namespace unsaved_changes_prompt_test_cases
}  // namespace zemb
