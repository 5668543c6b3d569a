// The System EQ page's frame: 20 profiles, the selected one with 30 presets of 10 bands, a
// measurement and a channel correction, built and rasterised at 1280 x 720 by the software
// renderer, steady or while a band's handle is held with the pointer and moved up and down the
// graph (the page's own drag: hit test, band edit, curves, edit marks, readout). Also how many
// frames an idle page asks for.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "demo_frame.hpp"
#include "graph/band_handles.hpp"
#include "system_eq_presets/profile_library.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/views/graph_panel_state.hpp"
#include "ui/ui_rasterizer.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/model/correction_list.hpp"
#include "tabs/system_eq/model/profile_measurements.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"

namespace {

using namespace zemb;

Preset benchPreset(int index) {
    Preset preset;
    preset.id = "preset_" + std::to_string(index);
    preset.name = "Preset " + std::to_string(index);
    preset.preamp = -4.0f;
    for (int b = 0; b < 10; ++b)
        preset.bands.push_back(EQBand{EQFilterType::Peaking, 40.0f * static_cast<float>(1 << (b % 9)),
                                      static_cast<float>((b + index) % 7) - 3.0f, 1.4f, true});
    return preset;
}

struct Workspace {
    Workspace() {
        folder = std::filesystem::temp_directory_path() / ("zemb-bench-system-eq-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        const std::filesystem::path section = folder / "System EQ";
        {
            SystemEqProfileBridge store(section);
            store.loadAll();
            for (int p = 0; p < 20; ++p) {
                Profile profile;
                profile.id = "profile_" + std::to_string(p);
                profile.name = "Headphone " + std::to_string(p);
                for (int i = 0; i < 30; ++i) profile.presets.push_back(benchPreset(i));
                profile.activePresetIndex = 0;
                store.saveProfile(profile);
            }
        }
        SystemEQTab::Environment environment;
        environment.sectionFolder = section;
        environment.clock = [this] { return now; };
        // The frames the page asks for, as the frame-wake scheduler would take them.
        environment.requestFrameAfter = [this](double seconds) { nextFrame = std::min(nextFrame, now + seconds); };
        environment.wake = [this] { nextFrame = std::min(nextFrame, now); };
        tab = std::make_unique<SystemEQTab>(nullptr, nullptr, std::move(environment));
        tab->selectProfile(0, false);
        auto measurement = std::make_shared<Measurement>();
        measurement->id = "bench";
        measurement->name = "Bench measurement";
        measurement->frequencies = tab->curves().frequencyGrid();
        for (std::size_t i = 0; i < tab->curves().frequencyGrid().size(); ++i)
            measurement->levelsDb.push_back(static_cast<float>(i % 50) * 0.1f - 2.5f);
        tab->profileMeasurements().assignMeasurementToProfile(tab->library().selectedProfile(), measurement);
        tab->corrections().createCorrection();
        tab->corrections().correctionAt(0)->leftBands = {EQBand{EQFilterType::Peaking, 3000.0f, 1.5f, 2.0f, true}};
        tab->pageViews().expandedCorrection = 0;
    }
    ~Workspace() {
        tab.reset();
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
    double now = 100.0;
    double nextFrame = std::numeric_limits<double>::infinity();
    std::unique_ptr<SystemEQTab> tab;
};

constexpr int kWidth = 1280, kHeight = 720;

void drawPage(Workspace& w, testing::DemoUi& ui, UiRasterizer& rasterizer) {
    ImGui::SetCurrentContext(ui.context);
    ImGui::GetIO().DisplaySize = ImVec2(float(kWidth), float(kHeight));
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(float(kWidth), float(kHeight)));
    ImGui::Begin("system_eq", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    w.tab->render(float(kWidth), float(kHeight));
    ImGui::End();
    ImGui::Render();
    rasterizer.render(*ImGui::GetDrawData(), 1, 1, kWidth, kHeight, ui.atlas);
}

// Where band `index`'s handle is on the screen, from the graph as last drawn.
ImVec2 bandHandleOnScreen(const SystemEQTab& tab, std::size_t index) {
    ImVec2 origin(0, 0);
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        const std::string_view name = window->Name;
        if (window->Active && name.substr(name.rfind('/') + 1).starts_with("##system_eq_graph")) origin = window->Pos;
    }
    const system_eq::GraphPanelState& panel = *tab.pageViews().graphPanel;
    const EQBand& band = tab.library().activePreset()->bands[index];
    return ImVec2(origin.x + bandHandleX(panel.plot, panel.view.viewport, band),
                  origin.y + bandHandleY(panel.plot, panel.view.viewport, system_eq::graphBandStyle(tab, panel), band));
}

void PageFrame(benchmark::State& state) {
    Workspace w;
    testing::DemoUi ui(kWidth, kHeight);
    UiRasterizer rasterizer{0};
    const bool dragging = state.range(0) != 0;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(float(kWidth) - 200.0f, 60.0f);  // over the graph's empty top
    for (int i = 0; i < 3; ++i) drawPage(w, ui, rasterizer);
    ImVec2 handle;
    if (dragging) {
        // The pointer finds band 4's handle by moving along its frequency, takes it and holds it.
        handle = bandHandleOnScreen(*w.tab, 3);
        for (float dy = -200; dy < 200 && w.tab->pageViews().hoveredBand != 3; dy += 4) {
            io.MousePos = ImVec2(handle.x, handle.y + dy);
            drawPage(w, ui, rasterizer);
        }
        handle = io.MousePos;
        io.MouseDown[0] = true;
        drawPage(w, ui, rasterizer);
        drawPage(w, ui, rasterizer);
        if (!w.tab->pageViews().graphDragging) {
            state.SkipWithError("the pointer did not take the band's handle");
            return;
        }
    }
    std::int64_t step = 0;
    for (auto _ : state) {
        if (dragging) io.MousePos = ImVec2(handle.x, handle.y + 60.0f * std::sin(0.05f * static_cast<float>(step++)));
        w.now += 1.0 / 60.0;
        drawPage(w, ui, rasterizer);
        benchmark::ClobberMemory();
    }
    if (dragging && !w.tab->pageViews().graphDragging) state.SkipWithError("the drag ended before the measurement did");
    io.MouseDown[0] = false;
}
BENCHMARK(PageFrame)->Arg(0)->Arg(1)->ArgName("dragging")->Unit(benchmark::kMillisecond);

// An idle page: after one frame with nothing changing and the pointer away from the window, the
// frames the page asks for over the next ten seconds of its clock, drawn as the frame-wake
// scheduler would draw them (a request for later is kept until then). Any frame after the first
// two seconds (the start-up animations) is an idle page drawing.
void IdlePage(benchmark::State& state) {
    std::int64_t lateFrames = 0, frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Workspace w;
        testing::DemoUi ui(kWidth, kHeight);
        UiRasterizer rasterizer{0};
        ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        state.ResumeTiming();
        const double start = w.now;
        w.nextFrame = start;
        bool first = true;
        while (w.nextFrame <= start + 10.0) {
            // The loop draws at most one frame a display refresh.
            w.now = first ? start : std::max(w.nextFrame, w.now + 1.0 / 60.0);
            first = false;
            w.nextFrame = std::numeric_limits<double>::infinity();
            drawPage(w, ui, rasterizer);
            ++frames;
            if (w.now > start + 2.0) ++lateFrames;
        }
    }
    state.counters["frames_in_10s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
    state.counters["frames_after_2s"] =
        benchmark::Counter(static_cast<double>(lateFrames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(IdlePage)->Iterations(3)->Unit(benchmark::kMillisecond);

// The curves alone: the preset, both correction sides and the measurement on the 768-point grid.
void RebuildCurves(benchmark::State& state) {
    Workspace w;
    for (auto _ : state) {
        if (state.range(0) != 0) w.tab->curves().invalidateMeasurementCurve();
        w.tab->curves().rebuildResponseCurves();
        benchmark::DoNotOptimize(w.tab->curves().presetResponse().data());
    }
}
BENCHMARK(RebuildCurves)->Arg(1)->Arg(0)->ArgName("measurementToo")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
