#pragma once
// A window of the display (Xvfb in the test run) drawn by the software renderer, with a UI context
// of its own, that frames a Measurements tab as the shell does: in the program's default theme
// with the fonts the build ships, so the picture is the one a new user sees.
#include <SDL.h>
#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/embedded_defaults.hpp"
#include "tabs/measurements/frame/page_geometry.hpp"
#include "tabs/measurements/measurements_tab.hpp"
#include "ui/fonts.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/theme_settings.hpp"
#include "ui/ui_renderer.hpp"

namespace zemb::test {

class TabWindow {
public:
    static constexpr int kWidth = 1200, kHeight = 700;

    TabWindow(int width = kWidth, int height = kHeight) : width_(width), height_(height) {}

    bool open(std::string& error) {
        window_ = SDL_CreateWindow("measurements", 0, 0, width_, height_,
                                   SDL_WINDOW_HIDDEN | imgui_compat::kRendererWindowFlags);
        if (window_ == nullptr) {
            error = SDL_GetError();
            return false;
        }
        context_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(float(width_), float(height_));
        if (!renderer_.selectBackend(UiRendererWindow{window_, nullptr, nullptr, static_cast<uint32_t>(width_),
                                                      static_cast<uint32_t>(height_), false},
                                     UiRendererKind::Software, error))
            return false;
        // As at the program's start-up; the machine's own fonts play no part in the picture.
        theme_.setDefaultThemeDocument(nlohmann::json::parse(defaultThemeText()));
        theme_.fonts.fontsFolder = builtInFontsFolder();
        theme_.fonts.installedFontFolders = {builtInFontsFolder()};
        theme_.fonts.refreshFontChoices(theme_.baseTheme);
        theme_.applyTheme();
        if (!theme_.fonts.rebuildFonts(theme_.baseTheme, theme_.scaledTheme, renderer_)) {
            error = "the theme's fonts were not built";
            return false;
        }
        return true;
    }
    ~TabWindow() {
        if (context_ != nullptr) ImGui::SetCurrentContext(context_);
        renderer_.shutdown();
        // The fonts were published for the whole program; they go with this context's atlas.
        forgetProcessFonts();
        if (context_ != nullptr) ImGui::DestroyContext(context_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
    }

    void type(char c) { ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c)); }

    void frame(MeasurementsTab& tab, ImVec2 mouse, bool down) {
        ImGui::SetCurrentContext(context_);
        renderer_.newFrame(1.0f / 60.0f);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(float(width_), float(height_));
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(float(width_), float(height_)));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("##page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        tab.render(float(width_), float(height_), true);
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
        std::vector<uint8_t> row(std::size_t(width_) * 4);
        int count = 0;
        for (int y = int(y0); y < int(y1); ++y) {
            SDL_ConvertPixels(width_, 1, surface->format->format,
                              static_cast<uint8_t*>(surface->pixels) + y * surface->pitch, surface->pitch,
                              SDL_PIXELFORMAT_RGBA32, row.data(), width_ * 4);
            for (int x = int(x0); x < int(x1); ++x) {
                const uint8_t* p = &row[std::size_t(x) * 4];
                count += p[0] > 120 && p[1] < 90 && p[2] < 90;
            }
        }
        return count;
    }

    // The window's pixels, top row first.
    std::vector<uint8_t> rgba() {
        std::vector<uint8_t> out(std::size_t(width_) * height_ * 4);
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (surface == nullptr) return {};
        SDL_ConvertPixels(width_, height_, surface->format->format, surface->pixels, surface->pitch,
                          SDL_PIXELFORMAT_RGBA32, out.data(), width_ * 4);
        return out;
    }

private:
    int width_, height_;
    SDL_Window* window_ = nullptr;
    ImGuiContext* context_ = nullptr;
    UiRenderer renderer_;
    ThemeSettings theme_;
};

}  // namespace zemb::test
