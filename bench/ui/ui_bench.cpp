// Rendering costs of one interface frame at 1920 x 1080: the CPU rasterizer drawing everything and
// drawing only what one moved widget changed, OpenGL submission of the same frame (needs a
// display; Xvfb will do), presenting the CPU rasterizer's frame to a window through the windowing
// library's OpenGL texture and through its plain framebuffer, and the font atlas rebuild at three
// interface scales.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "demo_frame.hpp"
#include "ui/gl_draw_data_renderer.hpp"
#include "ui/gl_functions.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/ui_renderer.hpp"

namespace zemb {
namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// A frame's draw data kept after the UI context moved on.
struct FrozenFrame {
    std::vector<std::unique_ptr<ImDrawList>> lists;
    std::vector<ImDrawList*> pointers;
    ImDrawData data;
    explicit FrozenFrame(const ImDrawData& source) : data(source) {
        for (int i = 0; i < source.CmdListsCount; ++i) {
            lists.emplace_back(source.CmdLists[i]->CloneOutput());
            pointers.push_back(lists.back().get());
        }
        data.CmdLists = pointers.data();
    }
};

testing::DemoUi& demo() {
    static testing::DemoUi ui(kWidth, kHeight);
    return ui;
}

void BM_RasterizeFullFrame(benchmark::State& state) {
    testing::DemoUi& ui = demo();
    ImGui::GetIO().Fonts->SetTexID(imgui_compat::toTextureId(kSoftwareFontTexture));
    FrozenFrame frame(*ui.buildFrame());
    UiRasterizer rasterizer(-1);
    for (auto _ : state) {
        rasterizer.invalidate();
        benchmark::DoNotOptimize(rasterizer.render(frame.data, 1, 1, kWidth, kHeight, ui.atlas).size());
    }
    state.counters["primitives"] = double(rasterizer.stats().primitiveCount);
}
BENCHMARK(BM_RasterizeFullFrame)->Unit(benchmark::kMillisecond);

void BM_RasterizeOneWidgetChanged(benchmark::State& state) {
    testing::DemoUi& ui = demo();
    ImGui::GetIO().Fonts->SetTexID(imgui_compat::toTextureId(kSoftwareFontTexture));
    FrozenFrame a(*ui.buildFrame(0)), b(*ui.buildFrame(30));
    UiRasterizer rasterizer(-1);
    rasterizer.render(a.data, 1, 1, kWidth, kHeight, ui.atlas);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        benchmark::DoNotOptimize(rasterizer.render(flip ? b.data : a.data, 1, 1, kWidth, kHeight, ui.atlas).size());
    }
    state.counters["dirtyTiles"] = double(rasterizer.stats().dirtyTileCount);
}
BENCHMARK(BM_RasterizeOneWidgetChanged)->Unit(benchmark::kMicrosecond);

void BM_OpenGlSubmitFrame(benchmark::State& state) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError("no display");
        return;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, kWidth, kHeight, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context || !loadGlFunctions()) {
        state.SkipWithError("no OpenGL context");
        if (window) SDL_DestroyWindow(window);
        return;
    }
    testing::DemoUi& ui = demo();
    UiGlRenderer::init();
    FrozenFrame frame(*ui.buildFrame());
    for (auto _ : state) {
        UiGlRenderer::newFrame(kWidth, kHeight, 1.0f / 60.0f);
        UiGlRenderer::renderDrawData(&frame.data, kWidth, kHeight);
        gl.Finish();
    }
    state.counters["drawCalls"] = double(UiGlRenderer::frameStats().drawCalls);
    UiGlRenderer::shutdown();
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
}
BENCHMARK(BM_OpenGlSubmitFrame)->Unit(benchmark::kMillisecond);

// Arg 0: the window surface reaches the screen through an OpenGL texture (the library's default on
// X11); arg 1: through the plain framebuffer, as the program does when the OpenGL driver is itself
// software. Each iteration copies a whole rasterized frame to the surface and presents it.
void BM_PresentSoftwareFrame(benchmark::State& state) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError("no display");
        return;
    }
    const bool plain = state.range(0) == 1;
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, plain ? "0" : "1");
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, kWidth, kHeight, imgui_compat::kRendererWindowFlags);
    SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
    if (!surface) {
        state.SkipWithError("no window surface");
        if (window) SDL_DestroyWindow(window);
        return;
    }
    testing::DemoUi& ui = demo();
    ImGui::GetIO().Fonts->SetTexID(imgui_compat::toTextureId(kSoftwareFontTexture));
    FrozenFrame frame(*ui.buildFrame());
    UiRasterizer rasterizer(-1);
    rasterizer.render(frame.data, 1, 1, kWidth, kHeight, ui.atlas);
    for (auto _ : state) {
        SDL_ConvertPixels(kWidth, kHeight, SDL_PIXELFORMAT_ARGB8888, rasterizer.pixels(), kWidth * 4,
                          surface->format->format, surface->pixels, surface->pitch);
        SDL_UpdateWindowSurface(window);
    }
    state.SetLabel(plain ? "plain framebuffer" : "OpenGL texture");
    SDL_DestroyWindow(window);
    SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
}
// The OpenGL driver draws on threads of its own: the whole process's CPU time counts.
BENCHMARK(BM_PresentSoftwareFrame)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_FontAtlasRebuild(benchmark::State& state) {
    testing::DemoUi& ui = demo();
    const float scale = float(state.range(0)) / 100.0f;
    for (auto _ : state) benchmark::DoNotOptimize(ui.rebuildFonts(scale));
    ui.rebuildFonts(1.0f);
}
BENCHMARK(BM_FontAtlasRebuild)->Arg(100)->Arg(150)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zemb

BENCHMARK_MAIN();
