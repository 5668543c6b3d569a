// A module's context menu as the user meets it: the sample module drawn as the program draws its
// panel, a right-click on its button and a click on the menu through the UI library's input, and
// the module acting on the choice right after the choosing click, once, with no menu left open.
#include "extension_bindings/context_menu_replay.hpp"
#include "extension_bindings/extension_ui_drawing.hpp"
#include "extension_bindings/immediate_ui_commands.hpp"
#include "extension_test_support.hpp"
#include "headless_ui_context.hpp"
#include "native_ui/popup_menu.hpp"
#include "without_role_fonts.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <memory>
#include <vector>

namespace zemb::test {
namespace {

namespace ext = extensions::v1;

class ModuleContextMenu : public ext::test::ExtensionHostFixture {
protected:
    void SetUp() override {
        ExtensionHostFixture::SetUp();
        ext::ExtensionHostV1Config c = config();
        ExtensionUiDrawingContext drawing;
        drawing.theme = [this]() -> const Theme& { return theme; };
        c.uiCallbacks = makeExtensionUiDrawing(drawing);
        c.uiCallbacks.registerPanel = [this](std::uint64_t key, ext::Sv, ext::Sv) { panel = key; };
        c.immediateUiCommand = [this](ZEMBImmediateUiCommandV1& command) {
            ext::ExtensionImmediateUiService& service = host->immediateUi();
            return runImmediateUiCommand(theme, command, service.ownerKey(service.currentOwner()));
        };
        host = std::make_unique<ext::ExtensionHostV1>(std::move(c));
        // Escape closes a menu as in the program, through the library's keyboard navigation.
        ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        for (int key = 0; key < ImGuiKey_COUNT; ++key) ImGui::GetIO().KeyMap[key] = kFirstKeyIndex + key;
        ASSERT_EQ(host->loadModule(ext::test::modulePath("ext_sample_module")).status,
                  ext::ExtensionLoadStatus::Loaded);
    }
    void TearDown() override {
        native_ui::menuService().finish(0);
        sampleState().menuTrigger = 0;
        host.reset();
        ExtensionHostFixture::TearDown();
    }

    // One program frame: the panel in its tab, then the menu, with the pointer and buttons given.
    void frame(ImVec2 pointer, bool left = false, bool right = false, bool escape = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = pointer;
        io.MouseDown[0] = left;
        io.MouseDown[1] = right;
        io.KeysDown[kEscape] = escape;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration);
        drawModulePanel(*host, panel, {800, 600, 1, true, ++serial});
        ImGui::End();
        native_ui::menuService().draw();
        ImGui::Render();
    }
    void click(ImVec2 at, bool right) {
        frame(at);
        frame(at, !right, right);
        frame(at);
    }
    // Where the menu is asked for.
    ImVec2 spot() const {
        const SampleModuleState& state = sampleState();
        return ImVec2(state.menuSpot[0], state.menuSpot[1]);
    }
    // The open menu's window, once a frame has drawn it.
    static const ImGuiWindow* menuWindow() {
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
    }
    // The middle of the menu's last row, "Clear".
    static ImVec2 clearRow(const ImGuiWindow& menu) {
        return ImVec2(menu.Pos.x + 12, menu.Pos.y + menu.Size.y - menu.WindowPadding.y - ImGui::GetFontSize() / 2);
    }
    // Opens the menu of the right-click on "Press me" and chooses "Clear": the last frame drawn is
    // the choosing release's.
    void chooseClear() {
        sampleState().menuTrigger = 2;
        frame(ImVec2(0, 0));
        click(spot(), true);
        frame(spot());
        const ImGuiWindow* menu = menuWindow();
        ASSERT_NE(menu, nullptr);
        const ImVec2 clear = clearRow(*menu);
        frame(clear);
        frame(clear, true);
        frame(clear);
    }
    std::vector<std::uint32_t> choices() const {
        const SampleModuleState& state = sampleState();
        return {state.menuChoices, state.menuChoices + state.menuChoiceCount};
    }

    WithoutRoleFonts plainFonts;
    static constexpr int kFirstKeyIndex = 200;
    static constexpr int kEscape = kFirstKeyIndex + ImGuiKey_Escape;
    HeadlessUiContext ui;
    Theme theme;
    std::unique_ptr<ext::ExtensionHostV1> host;
    std::uint64_t panel = 0;
    std::uint64_t serial = 0;
};

struct MenuCase {
    enum Answer { Clear, ClickOutside, Escape };
    const char* name;
    // 1 on the right button's press, 2 on its release, 3 on an item's right-click, 4 on the right
    // button's press over an item that takes right-clicks itself
    std::uint32_t trigger;
    Answer answer;
};

class ModuleContextMenuCases : public ModuleContextMenu, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(ModuleContextMenuCases, TheModuleActsOnTheChoosingClickAndNeverLater) {
    SampleModuleState& state = sampleState();
    state.menuTrigger = GetParam().trigger;
    frame(ImVec2(0, 0));
    ASSERT_GT(spot().x, 0.0f);
    click(spot(), true);
    ASSERT_TRUE(native_ui::menuService().isOpen());
    frame(spot());  // the menu shows at the pointer
    const ImGuiWindow* menu = menuWindow();
    ASSERT_NE(menu, nullptr);
    // The outside click lands far from the menu and the spot.
    const bool choose = GetParam().answer == MenuCase::Clear;
    const ImVec2 target = choose ? clearRow(*menu) : ImVec2(780, 580);
    frame(target);
    if (GetParam().answer == MenuCase::Escape) {
        frame(target, false, false, true);
    } else {
        frame(target, true);
    }
    frame(target);  // the choosing release
    const std::uint64_t choosingDraw = state.draws;
    EXPECT_FALSE(native_ui::menuService().isOpen());
    for (int i = 0; i < 4; ++i) frame(target);
    const std::vector<std::uint32_t> expected = choose ? std::vector<std::uint32_t>{2} : std::vector<std::uint32_t>{};
    EXPECT_EQ(choices(), expected);
    if (choose) {
        ASSERT_EQ(state.menuChoiceCount, 1u);
        EXPECT_LE(state.menuChoiceDraw[0], choosingDraw + 2) << "acted on within the two frames after the choice";
    }
    EXPECT_FALSE(native_ui::menuService().isOpen()) << "the replayed click opens no menu";
    // The menu took the press from the item it opened over: no click of it ends later, also not
    // with the pointer resting on the item after the choice.
    EXPECT_EQ(state.menuSpotClicks, 0u);

    // The next right-click opens the menu again and brings no earlier answer.
    click(spot(), true);
    EXPECT_TRUE(native_ui::menuService().isOpen());
    EXPECT_EQ(choices(), expected);
}

INSTANTIATE_TEST_SUITE_P(Gestures, ModuleContextMenuCases,
                         ::testing::Values(MenuCase{"OnPressChosen", 1, MenuCase::Clear},
                                           MenuCase{"OnReleaseChosen", 2, MenuCase::Clear},
                                           MenuCase{"OnPressClickedAway", 1, MenuCase::ClickOutside},
                                           MenuCase{"OnReleaseClickedAway", 2, MenuCase::ClickOutside},
                                           MenuCase{"OnPressEscaped", 1, MenuCase::Escape},
                                           MenuCase{"OnReleaseEscaped", 2, MenuCase::Escape},
                                           MenuCase{"OnAnItemsRightClickChosen", 3, MenuCase::Clear},
                                           MenuCase{"OnAnItemsRightClickEscaped", 3, MenuCase::Escape},
                                           MenuCase{"OnAnItemsRightPressChosen", 4, MenuCase::Clear},
                                           MenuCase{"OnAnItemsRightPressEscaped", 4, MenuCase::Escape}),
                         [](const ::testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

// A click the user makes on the module in the frames right after the choice: the first two are
// the replay's, and the click still reaches the module, once, after the choice.
struct ClickCase {
    const char* name;
    bool right;
    int press, release;  // frames after the choosing release
};

class ModuleContextMenuClicks : public ModuleContextMenu, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(ModuleContextMenuClicks, AClickRightAfterTheChoiceStillReachesTheModule) {
    SampleModuleState& state = sampleState();
    ASSERT_NO_FATAL_FAILURE(chooseClear());
    const std::uint64_t choosingDraw = state.draws;
    const std::uint64_t clicks = state.buttonClicks;
    const ImVec2 button(state.buttonCentre[0], state.buttonCentre[1]);
    const ClickCase& c = GetParam();
    for (int i = 0; i < 6; ++i) {
        const bool down = i >= c.press && i < c.release;
        frame(button, down && !c.right, down && c.right);
    }
    EXPECT_EQ(choices(), std::vector<std::uint32_t>{2});
    ASSERT_EQ(state.menuChoiceCount, 1u);
    EXPECT_LE(state.menuChoiceDraw[0], choosingDraw + 2) << "still acted on within the two frames after the choice";
    EXPECT_EQ(state.buttonClicks, clicks + (c.right ? 0 : 1)) << "the left click on \"Press me\"";
    EXPECT_EQ(native_ui::menuService().isOpen(), c.right) << "the right-click on \"Press me\" asks for the menu again";
    EXPECT_FALSE(contextMenuReplayPending()) << "no frame is asked for once the held input is given";
}

// A key the user presses in the replay's first frame and holds reaches the program after the
// replay, pressed once and held for as long as the user holds it; the platform writes a key only
// when it changes, as the windowing library's events do.
TEST_F(ModuleContextMenu, AKeyPressedDuringTheReplayReachesTheProgramAfterItAndStaysDown) {
    ASSERT_NO_FATAL_FAILURE(chooseClear());
    constexpr int kKey = kFirstKeyIndex + ImGuiKey_A;
    ImGui::GetIO().KeysDown[kKey] = true;
    std::vector<float> heldFor;  // how long each frame saw the key down, -1 for not down
    for (int i = 0; i < 5; ++i) {
        frame(ImVec2(780, 580));
        heldFor.push_back(ImGui::GetIO().KeysDownDuration[kKey]);
    }
    EXPECT_EQ(choices(), std::vector<std::uint32_t>{2});
    ASSERT_EQ(heldFor.size(), 5u);
    EXPECT_LT(heldFor[1], 0.0f) << "the replay's frames see nothing new";
    EXPECT_EQ(heldFor[2], 0.0f) << "pressed in the first frame after the replay";
    EXPECT_GT(heldFor[3], 0.0f);
    EXPECT_GT(heldFor[4], heldFor[3]) << "still held";
    ImGui::GetIO().KeysDown[kKey] = false;
    frame(ImVec2(780, 580));
    EXPECT_LT(ImGui::GetIO().KeysDownDuration[kKey], 0.0f) << "released when the user releases it";
    EXPECT_FALSE(contextMenuReplayPending());
}

INSTANTIATE_TEST_SUITE_P(DuringTheReplay, ModuleContextMenuClicks,
                         ::testing::Values(ClickCase{"LeftClickInsideTheReplay", false, 0, 1},
                                           ClickCase{"LeftPressInTheReplayReleasedAfterIt", false, 1, 2},
                                           ClickCase{"RightClickInsideTheReplay", true, 0, 1}),
                         [](const ::testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zemb::test
