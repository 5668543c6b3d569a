// APPLY's right-click menu in the program: a press and release of any length over the button
// opens "Remove APO" through the program's menu service, and choosing it reports the removal.
#include <gtest/gtest.h>

#include <functional>

#include "demo_frame.hpp"
#include "native_ui/popup_menu.hpp"
#include "widget_menu_service.hpp"
#include "widgets/apply_button.hpp"
#include "widgets/context_menu.hpp"
#include "widgets/widget_style.hpp"

namespace zemb {
namespace widget_menu_service_cases {

// Draws the button against the menu service the program installs, instead of a recorder. The
// service is shared, so each test has to leave it closed.
class ProgramMenus : public ::testing::Test {
protected:
    void SetUp() override {
        setInterfaceScale(1.0f);
        installWidgetMenuService();
    }
    void TearDown() override {
        // Closes a menu that a failed test may have left open, before the handler goes.
        native_ui::menuService().finish(0);
        widgets::setContextMenuHandler({});
    }
    widgets::ApplyAction frame() {
        ImGui::SetCurrentContext(ui.context);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("##host", nullptr, ImGuiWindowFlags_NoDecoration);
        const widgets::ApplyAction action = widgets::applyButton(theme, desc);
        ImGui::End();
        // Drawn after the host window has ended but in the same ImGui frame, so the menu is not
        // part of that window.
        native_ui::menuService().draw();
        ImGui::Render();
        return action;
    }
    testing::DemoUi ui{800, 600};
    Theme theme;
    widgets::ApplyButtonDesc desc = [] {
        widgets::ApplyButtonDesc d;
        d.right = 300;
        d.top = 20;
        d.canRemove = d.offerRemove = true;
        return d;
    }();
};

TEST_F(ProgramMenus, ARightClickOfAnyLengthOnApplyOpensRemoveApo) {
    // One held frame is the shortest click ImGui can see and 45 is a long hold. Each pass ends
    // with the menu closed and the removal reported, so the next starts afresh.
    for (const int heldFrames : {1, 2, 45}) {
        SCOPED_TRACE(heldFrames);
        ImGui::GetIO().MousePos = ImVec2(280, 30);
        frame();
        ImGui::GetIO().MouseDown[1] = true;
        for (int i = 0; i < heldFrames; ++i) frame();
        ImGui::GetIO().MouseDown[1] = false;
        EXPECT_EQ(frame(), widgets::ApplyAction::None);
        ASSERT_TRUE(native_ui::menuService().isOpen()) << "the menu opens on the release";
        frame();  // drawn at the pointer
        // Answers with the first item's id between two frames; the next draw of the button reports
        // it.
        native_ui::menuService().finish(1);
        EXPECT_EQ(frame(), widgets::ApplyAction::Remove);
        EXPECT_EQ(frame(), widgets::ApplyAction::None);
    }
}

}  // namespace widget_menu_service_cases
}  // namespace zemb
