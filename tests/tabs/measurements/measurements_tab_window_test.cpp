// The Measurements page in a window of the display (Xvfb in the test run) drawn by the software
// renderer: the lists become a drop target once drawn, a divider drag is remembered in
// layout.json, and the preview draws the selected measurement's curve.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>

#include <cstring>
#include <fstream>

#include "measurements_tab_rig.hpp"
#include "ui/font_roles.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/ui_renderer.hpp"

// The display's system libraries keep a few allocations until process exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libX11.so\nleak:libGLX_mesa.so\n";
}

namespace zemb {
namespace {

constexpr int kWidth = 1200, kHeight = 700;

class TabWindow {
public:
    bool open(std::string& error) {
        window_ = SDL_CreateWindow("measurements", 0, 0, kWidth, kHeight,
                                   SDL_WINDOW_HIDDEN | imgui_compat::kRendererWindowFlags);
        if (window_ == nullptr) {
            error = SDL_GetError();
            return false;
        }
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(kWidth, kHeight);
        io.Fonts->AddFontDefault();
        return renderer_.selectBackend(UiRendererWindow{window_, nullptr, nullptr, kWidth, kHeight, false},
                                       UiRendererKind::Software, error) &&
               renderer_.rebuildFontTexture();
    }
    ~TabWindow() {
        renderer_.shutdown();
        if (context_ != nullptr) ImGui::DestroyContext(context_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
    }

    void type(char c) { ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c)); }

    void frame(MeasurementsTab& tab, ImVec2 mouse, bool down) {
        renderer_.newFrame(1.0f / 60.0f);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(kWidth, kHeight);
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("##page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        tab.render(kWidth, kHeight, true);
        ImGui::End();
        ImGui::PopStyleVar();
        ImGui::Render();
        renderer_.render();
    }

    // Pixels of the window in a rectangle that look like the preview curve (red, the first
    // graph colour of the default theme).
    int curvePixels(float x0, float y0, float x1, float y1) {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (surface == nullptr) return -1;
        std::vector<uint8_t> row(std::size_t(kWidth) * 4);
        int count = 0;
        for (int y = int(y0); y < int(y1); ++y) {
            SDL_ConvertPixels(kWidth, 1, surface->format->format,
                              static_cast<uint8_t*>(surface->pixels) + y * surface->pitch, surface->pitch,
                              SDL_PIXELFORMAT_RGBA32, row.data(), kWidth * 4);
            for (int x = int(x0); x < int(x1); ++x) {
                const uint8_t* p = &row[std::size_t(x) * 4];
                count += p[0] > 120 && p[1] < 90 && p[2] < 90;
            }
        }
        return count;
    }

private:
    SDL_Window* window_ = nullptr;
    ImGuiContext* context_ = nullptr;
    UiRenderer renderer_;
};

TEST(MeasurementsTabWindow, DrawsListsRemembersADividerDragAndPreviewsTheSelection) {
    static const bool videoUp = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!videoUp) GTEST_SKIP() << "no display: " << SDL_GetError();
    test::TabRig rig;
    rig.addFile("a.txt", "Alpha", 6.0f);
    rig.addFile("b.txt", "Bravo", -3.0f);
    auto& tab = rig.open();
    rig.settle();
    TabWindow window;
    std::string error;
    ASSERT_TRUE(window.open(error)) << error;

    const float gap = scalePx(4);
    const PanePair main = splitPanes(tab.layout.libraryRatio, PageSplits::main(kWidth, gap));
    const PanePair detail = splitPanes(1.0f - tab.layout.previewRatio, PageSplits::detailColumn(kHeight, gap));
    const float previewTop = detail.first + gap;

    EXPECT_FALSE(tab.acceptsDropAt(10, kHeight - 10));
    window.frame(tab, ImVec2(-1, -1), false);
    EXPECT_TRUE(tab.dropRectValid);
    EXPECT_TRUE(tab.acceptsDropAt(tab.dropRect.minX, tab.dropRect.maxY));             // borders count
    EXPECT_TRUE(tab.acceptsDropAt(10, kHeight - 10));                                 // the local list's corner
    EXPECT_FALSE(tab.acceptsDropAt(kWidth - 10, 10));                                 // the detail column
    EXPECT_EQ(window.curvePixels(main.first + gap, previewTop, kWidth, kHeight), 0);  // "No preview"

    // The main divider dragged 80 pixels to the right.
    const ImVec2 grip(main.first + gap / 2, kHeight / 2.0f);
    window.frame(tab, grip, false);
    window.frame(tab, grip, true);
    window.frame(tab, ImVec2(grip.x + 80, grip.y), true);
    window.frame(tab, ImVec2(grip.x + 80, grip.y), false);
    EXPECT_EQ(splitPanes(tab.layout.libraryRatio, PageSplits::main(kWidth, gap)).first, main.first + 80);
    const auto saved = nlohmann::json::parse(std::ifstream(rig.general() / "layout.json"));
    EXPECT_EQ(saved["version"], 2);
    EXPECT_EQ(saved["libraryRatio"].get<float>(), tab.layout.libraryRatio);
    // A new tab over the same folder opens with the dragged layout.
    const float dragged = tab.layout.libraryRatio;
    rig.open();
    EXPECT_EQ(rig.tab->layout.libraryRatio, dragged);

    // Selecting a local entry draws its curve in the preview.
    auto& reopened = *rig.tab;
    rig.settle();
    const auto rows = reopened.searchEntries(0, "", "");
    ASSERT_EQ(rows.size(), 2u);
    reopened.applyRowClick(0, rows, 0, int(rows[0]), false, false);
    window.frame(reopened, ImVec2(-1, -1), false);
    const PanePair moved = splitPanes(reopened.layout.libraryRatio, PageSplits::main(kWidth, gap));
    EXPECT_GT(window.curvePixels(moved.first + gap, previewTop, kWidth, kHeight), 50);
}

// Typing into the global search clears both list searches; the lists then show its hits.
TEST(MeasurementsTabWindow, TypingAGlobalSearchClearsTheListSearches) {
    static const bool videoUp = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!videoUp) GTEST_SKIP() << "no display: " << SDL_GetError();
    test::TabRig rig;
    rig.addFile("a.txt", "Alpha", 1.0f);
    rig.addFile("b.txt", "Bravo", 1.0f);
    auto& tab = rig.open();
    rig.settle();
    TabWindow window;
    std::string error;
    ASSERT_TRUE(window.open(error)) << error;
    std::strcpy(tab.localSearchText, "alp");
    std::strcpy(tab.indexedSearchText, "web");

    const ImVec2 field(60, 8);
    window.frame(tab, field, false);
    window.frame(tab, field, true);
    window.frame(tab, field, false);
    window.type('b');
    window.frame(tab, field, false);
    EXPECT_STREQ(tab.globalSearchText, "b");
    EXPECT_STREQ(tab.localSearchText, "");
    EXPECT_STREQ(tab.indexedSearchText, "");
    EXPECT_EQ(rig.names(tab.searchEntries(0, tab.localSearchText, tab.globalSearchText)),
              (std::vector<std::string>{"Bravo"}));
}

}  // namespace
}  // namespace zemb
