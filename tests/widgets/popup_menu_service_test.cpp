// The menu service answers each menu exactly once: the chosen id, or 0 when dismissed.
#include "headless_ui_context.hpp"
#include "native_ui/popup_menu.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

using native_ui::MenuService;
using native_ui::NativeMenuItem;

namespace {

// Drives menu frames with the pointer at a given place.
class HeadlessUi {
public:
    void frame(MenuService& service, ImVec2 mouse, bool mouseDown = false, int button = 0) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = mouse;
        io.MouseDown[0] = mouseDown && button == 0;
        io.MouseDown[1] = mouseDown && button == 1;
        ImGui::NewFrame();
        service.draw();
        ImGui::Render();
    }

    // Presses and releases `button` at `at` over two frames.
    void click(MenuService& service, ImVec2 at, int button = 0) {
        frame(service, at, true, button);
        frame(service, at, false, button);
    }

private:
    HeadlessUiContext context_;
};

std::vector<NativeMenuItem> menu() {
    std::vector<NativeMenuItem> items(3);
    items[0] = {7, "Rename", 0, true, false, {}};
    items[1].kind = 1;
    items[2] = {9, "Delete", 0, false, true, {}};
    return items;
}

}  // namespace

TEST(MenuService, ChoosingAnItemAnswersItsIdOnce) {
    HeadlessUi ui;
    MenuService service;
    std::vector<std::uint32_t> answers;
    const ImVec2 pointer(100, 100);
    ui.frame(service, pointer);
    service.open(menu(), [&](std::uint32_t id) { answers.push_back(id); });
    for (int i = 0; i < 3; ++i) ui.frame(service, pointer);
    EXPECT_TRUE(answers.empty());
    // The first item sits just inside the menu's padding at the pointer.
    const ImVec2 first(pointer.x + 20, pointer.y + ImGui::GetStyle().WindowPadding.y + 4);
    ui.click(service, first);
    for (int i = 0; i < 3; ++i) ui.frame(service, first);
    EXPECT_EQ(answers, std::vector<std::uint32_t>{7});
    EXPECT_FALSE(service.isOpen());
}

// Either button chooses an item of a context menu; a disabled item stays unchosen by both.
TEST(MenuService, TheRightButtonChoosesAnEnabledItemToo) {
    HeadlessUi ui;
    std::vector<std::uint32_t> answers;  // outlives the service, which answers an open menu at its end
    MenuService service;
    const ImVec2 pointer(100, 100);
    ui.frame(service, pointer);
    std::vector<NativeMenuItem> items = menu();
    std::swap(items[0], items[2]);  // the disabled item first
    service.open(items, [&](std::uint32_t id) { answers.push_back(id); });
    for (int i = 0; i < 3; ++i) ui.frame(service, pointer);
    const ImVec2 first(pointer.x + 20, pointer.y + ImGui::GetStyle().WindowPadding.y + 4);
    ui.click(service, first, 1);
    for (int i = 0; i < 3; ++i) ui.frame(service, first);
    EXPECT_TRUE(answers.empty());
    service.finish(0);
    answers.clear();

    service.open(menu(), [&](std::uint32_t id) { answers.push_back(id); });
    for (int i = 0; i < 3; ++i) ui.frame(service, pointer);
    ui.click(service, first, 1);
    for (int i = 0; i < 3; ++i) ui.frame(service, first);
    EXPECT_EQ(answers, std::vector<std::uint32_t>{7});
    EXPECT_FALSE(service.isOpen());
}

TEST(MenuService, DismissingAnswersZeroOnce) {
    HeadlessUi ui;
    MenuService service;
    std::vector<std::uint32_t> answers;
    service.open(menu(), [&](std::uint32_t id) { answers.push_back(id); });
    for (int i = 0; i < 3; ++i) ui.frame(service, ImVec2(100, 100));
    ui.click(service, ImVec2(700, 500));
    for (int i = 0; i < 3; ++i) ui.frame(service, ImVec2(700, 500));
    EXPECT_EQ(answers, std::vector<std::uint32_t>{0});
}

TEST(MenuService, DisabledItemCannotBeChosenAndSeparatorsOnlyAnswerZero) {
    HeadlessUi ui;
    MenuService service;
    std::vector<std::uint32_t> answers;
    std::vector<NativeMenuItem> onlyDisabled(1, NativeMenuItem{9, "Delete", 0, false, true, {}});
    service.open(onlyDisabled, [&](std::uint32_t id) { answers.push_back(id); });
    const ImVec2 pointer(100, 100);
    for (int i = 0; i < 3; ++i) ui.frame(service, pointer);
    ui.click(service, ImVec2(pointer.x + 20, pointer.y + ImGui::GetStyle().WindowPadding.y + 4));
    ui.frame(service, pointer);
    EXPECT_TRUE(answers.empty());
    service.finish(0);

    std::vector<NativeMenuItem> separators(2);
    separators[0].kind = separators[1].kind = 1;
    service.open(separators, [&](std::uint32_t id) { answers.push_back(id); });
    for (int i = 0; i < 3; ++i) ui.frame(service, pointer);
    ui.click(service, ImVec2(700, 500));
    ui.frame(service, pointer);
    EXPECT_EQ(answers, (std::vector<std::uint32_t>{0, 0}));
}

TEST(MenuService, ReplacedOrAbandonedMenusAnswerZero) {
    std::vector<std::uint32_t> answers;
    {
        MenuService service;
        service.open(menu(), [&](std::uint32_t id) { answers.push_back(id); });
        service.open(menu(), [&](std::uint32_t id) { answers.push_back(100 + id); });
        EXPECT_EQ(answers, std::vector<std::uint32_t>{0});
        service.finish(7);
        service.finish(9);  // nothing open any more
        service.open(menu(), [&](std::uint32_t id) { answers.push_back(200 + id); });
    }
    EXPECT_EQ(answers, (std::vector<std::uint32_t>{0, 107, 200}));
}
