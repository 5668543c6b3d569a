// A module's combo under the desktop's pointer: a window of the display with the program's
// platform backend, the pointer moved and clicked by the display's test extension, so each click
// reaches the UI as in the program (display, windowing library, the program's event path).
#include "extension_bindings/extension_ui_drawing.hpp"
#include "ui/imgui_compat.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

// After the test framework: the X headers define macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

// The windowing library's display connection keeps allocations without symbols until exit.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace zemb {
namespace {

namespace ext = extensions::v1;

// A window with a UI context of its own, framed as the program frames it.
class ComboWindow {
public:
    static constexpr int kWidth = 400, kHeight = 300;

    bool open() {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        video_ = true;
        window_ = SDL_CreateWindow("combo", 40, 40, kWidth, kHeight, SDL_WINDOW_SHOWN);
        if (window_ == nullptr) return false;
        context_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        backend_ = imgui_compat::platformInitForOther(window_);
        return backend_;
    }
    ~ComboWindow() {
        if (context_ != nullptr) {
            ImGui::SetCurrentContext(context_);
            if (backend_) imgui_compat::platformShutdown();
            ImGui::DestroyContext(context_);
        }
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    // One frame: the events that came, then the UI drawn by `draw` in a full-window panel.
    void frame(const std::function<void()>& draw) {
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) imgui_compat::processEvent(event);
        imgui_compat::platformNewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(float(kWidth), float(kHeight)));
        ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration);
        draw();
        ImGui::End();
        ImGui::Render();
    }

    // Frames until the UI sees the pointer where it was sent, each waiting for the next event (at
    // most a few seconds in all).
    bool moveTo(ImVec2 at, const std::function<void()>& draw) {
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(window_, &wx, &wy);
        XTestFakeMotionEvent(display_, -1, wx + int(at.x), wy + int(at.y), CurrentTime);
        XSync(display_, False);
        for (int i = 0; i < 100; ++i) {
            SDL_WaitEventTimeout(nullptr, 50);
            frame(draw);
            const ImVec2 seen = ImGui::GetIO().MousePos;
            if (int(seen.x) == int(at.x) && int(seen.y) == int(at.y)) return true;
        }
        return false;
    }

    // A press and a release of the left button where the pointer is, with frames between.
    void click(const std::function<void()>& draw) {
        for (const bool down : {true, false}) {
            XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
            XSync(display_, False);
            for (int i = 0; i < 100 && ImGui::GetIO().MouseDown[0] != down; ++i) {
                SDL_WaitEventTimeout(nullptr, 50);
                frame(draw);
            }
            frame(draw);
        }
        frame(draw);
    }

private:
    Display* display_ = nullptr;
    bool video_ = false, backend_ = false;
    SDL_Window* window_ = nullptr;
    ImGuiContext* context_ = nullptr;
};

// The open combo list, when there is one.
ImGuiWindow* openList() {
    for (ImGuiWindow* window : GImGui->Windows)
        if ((window->Flags & ImGuiWindowFlags_Popup) && window->Active && !window->Hidden) return window;
    return nullptr;
}

// A module's combo answers every click on an item, the one already chosen too, and closes.
TEST(ModuleComboAtTheDesktop, AClickOnTheChosenItemAnswersTrueAndCloses) {
    ComboWindow window;
    if (!window.open()) GTEST_SKIP() << "needs an X display with the test extension (run under xvfb-run)";
    Theme theme;
    ExtensionUiDrawingContext drawing;
    drawing.theme = [&]() -> const Theme& { return theme; };
    const ext::UiCallbacks callbacks = makeExtensionUiDrawing(drawing);
    ZEMBUiComboV1 record{};
    record.size = sizeof record;
    record.version = 1;
    record.id = {"mode", 4, 0};
    const std::vector<std::string> items{"Warm", "Bright"};
    std::uint32_t index = 0;
    int answers = 0;
    ImRect combo;
    const auto draw = [&] {
        answers += callbacks.combo(record, items, index) ? 1 : 0;
        combo = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    };

    window.frame(draw);
    ASSERT_TRUE(window.moveTo(ImVec2(combo.Min.x + 20, (combo.Min.y + combo.Max.y) / 2), draw));
    window.click(draw);
    const ImGuiWindow* list = openList();
    ASSERT_NE(list, nullptr) << "the click opened the list";
    EXPECT_EQ(answers, 0) << "opening the list picks nothing";

    // The chosen row is the first one: just inside the list's padding.
    const ImVec2 row(list->Pos.x + 20, list->Pos.y + list->WindowPadding.y + 4);
    ASSERT_TRUE(window.moveTo(row, draw));
    window.click(draw);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(index, 0u);
    window.frame(draw);
    EXPECT_EQ(openList(), nullptr) << "the list closed";
}

}  // namespace
}  // namespace zemb
