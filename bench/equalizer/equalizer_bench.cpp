// The Equalizer tab's per-frame work: one band drag step (the band moves, the automatic preamp
// follows, the undo tracker sees the change), one save of a full state (20 measurement rows, 5
// targets, a 10-band preset), and one frame of the graph panel or of the whole tab over that
// state, built and rasterised by the software renderer, steady or while a band is dragged.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <imgui.h>

#include "demo_frame.hpp"
#include "tabs/equalizer/autoeq/autoeq_in_tab.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/model/other_tabs.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/graph/graph_panel.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"
#include "tabs/equalizer/tiles/band_marks.hpp"
#include "ui/ui_rasterizer.hpp"

namespace {

using namespace zemb;

struct Workspace {
    Workspace() {
        folder = std::filesystem::temp_directory_path() / ("zemb-bench-equalizer-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        EqualizerTab::Environment environment;
        environment.sectionFolder = folder / "Equalizer";
        environment.clock = [this] { return now; };
        tab = std::make_unique<EqualizerTab>(std::move(environment), equalizer::OtherTabs{});
        for (int i = 0; i < 20; ++i) {
            auto m = makeMeasurement();
            m->id = "generated:bench:" + std::to_string(i);
            m->name = "Measurement " + std::to_string(i);
            m->frequencies = tab->graphView().displayGrid();
            m->levelsDb.assign(tab->graphView().displayGrid().size(), static_cast<float>(i % 7) - 3.0f);
            equalizer::addMeasurement(*tab, m, false);
        }
        for (int i = 0; i < 5; ++i) {
            EqualizerTab::TargetEntry target;
            target.name = "Target " + std::to_string(i);
            target.freqsHz = tab->graphView().displayGrid();
            target.levels.assign(tab->graphView().displayGrid().size(), static_cast<float>(i));
            tab->targetList().targets().push_back(target);
        }
        Preset& preset = *tab->profile.activePreset();
        for (int i = 0; i < 10; ++i)
            preset.bands.push_back(
                EQBand{EQFilterType::Peaking, 40.0f * static_cast<float>(1 << (i % 9)), 2.0f, 1.4f, true});
    }
    ~Workspace() {
        tab.reset();
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
    double now = 0.0;
    std::unique_ptr<EqualizerTab> tab;
};

void BandDragStep(benchmark::State& state) {
    Workspace w;
    w.tab->bandMarks().bandDragActive() = true;
    Preset& preset = *w.tab->profile.activePreset();
    float gain = 0.0f;
    for (auto _ : state) {
        gain = gain > 6.0f ? -6.0f : gain + 0.05f;
        preset.bands[3].gainDb = gain;
        equalizer::applyAutoPreamp(*w.tab, preset);
        w.now += 1.0 / 60.0;
        w.tab->trackEqUndo(false);
        benchmark::DoNotOptimize(preset.preamp);
    }
}
BENCHMARK(BandDragStep);

void SaveFullState(benchmark::State& state) {
    Workspace w;
    for (auto _ : state) benchmark::DoNotOptimize(w.tab->saveState());
}
BENCHMARK(SaveFullState)->Unit(benchmark::kMillisecond);

// One UI frame holding the graph panel alone (`wholeTab` 0) or the whole tab with its side bar,
// lists and tiles (1), rasterised at 1280 x 720.
void TabFrame(benchmark::State& state) {
    constexpr int kWidth = 1280, kHeight = 720;
    Workspace w;
    equalizer::selectMeasurement(*w.tab, 0);
    testing::DemoUi ui(kWidth, kHeight);
    UiRasterizer rasterizer{0};
    const bool wholeTab = state.range(0) != 0;
    const bool dragging = state.range(1) != 0;
    Preset& preset = *w.tab->profile.activePreset();
    float gain = 0.0f;
    for (auto _ : state) {
        if (dragging) {
            gain = gain > 6.0f ? -6.0f : gain + 0.05f;
            preset.bands[3].gainDb = gain;
            w.tab->graphView().curvesDirty() = true;
        }
        w.now += 1.0 / 60.0;
        ImGui::SetCurrentContext(ui.context);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(float(kWidth), float(kHeight)));
        ImGui::Begin("equalizer", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        if (wholeTab)
            w.tab->render(float(kWidth), float(kHeight));
        else
            equalizer::drawGraphPanel(*w.tab, ImGui::GetWindowPos(), ImVec2(float(kWidth), float(kHeight)));
        ImGui::End();
        ImGui::Render();
        rasterizer.render(*ImGui::GetDrawData(), 1, 1, kWidth, kHeight, ui.atlas);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(TabFrame)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"wholeTab", "dragging"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
