// The System EQ page's frame: 20 profiles, the selected one with 30 presets of 10 bands, a
// measurement and a channel correction, built and rasterised at 1280 x 720 by the software
// renderer, steady or while a band is dragged (each drag step edits the band, rebuilds the
// curves and records the edit marks).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <imgui.h>

#include "demo_frame.hpp"
#include "system_eq_presets/profile_library.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "ui/ui_rasterizer.hpp"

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
                for (int i = 0; i < (p == 0 ? 30 : 2); ++i) profile.presets.push_back(benchPreset(i));
                profile.activePresetIndex = 0;
                store.saveProfile(profile);
            }
        }
        SystemEQTab::Environment environment;
        environment.sectionFolder = section;
        environment.clock = [this] { return now; };
        tab = std::make_unique<SystemEQTab>(nullptr, nullptr, std::move(environment));
        tab->selectProfile(0, false);
        auto measurement = std::make_shared<Measurement>();
        measurement->id = "bench";
        measurement->name = "Bench measurement";
        measurement->frequencies = tab->frequencyGrid;
        for (std::size_t i = 0; i < tab->frequencyGrid.size(); ++i)
            measurement->levelsDb.push_back(static_cast<float>(i % 50) * 0.1f - 2.5f);
        tab->assignMeasurementToProfile(tab->selectedProfile, measurement);
        tab->createCorrection();
        tab->correctionAt(0)->leftBands = {EQBand{EQFilterType::Peaking, 3000.0f, 1.5f, 2.0f, true}};
        tab->expandedCorrection = 0;
    }
    ~Workspace() {
        tab.reset();
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
    double now = 100.0;
    std::unique_ptr<SystemEQTab> tab;
};

void PageFrame(benchmark::State& state) {
    constexpr int kWidth = 1280, kHeight = 720;
    Workspace w;
    testing::DemoUi ui(kWidth, kHeight);
    UiRasterizer rasterizer{0};
    const bool dragging = state.range(0) != 0;
    float gain = 0.0f;
    for (auto _ : state) {
        if (dragging) {
            gain = gain > 6.0f ? -6.0f : gain + 0.05f;
            w.tab->activePreset()->bands[3].gainDb = gain;
            w.tab->markBandsEdited(false);
        }
        w.now += 1.0 / 60.0;
        ImGui::SetCurrentContext(ui.context);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(float(kWidth), float(kHeight)));
        ImGui::Begin("system_eq", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        w.tab->render(float(kWidth), float(kHeight));
        ImGui::End();
        ImGui::Render();
        rasterizer.render(*ImGui::GetDrawData(), 1, 1, kWidth, kHeight, ui.atlas);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(PageFrame)->Arg(0)->Arg(1)->ArgName("dragging")->Unit(benchmark::kMillisecond);

// The curves alone: the preset, both correction sides and the measurement on the 768-point grid.
void RebuildCurves(benchmark::State& state) {
    Workspace w;
    for (auto _ : state) {
        w.tab->measurementCurveValid = state.range(0) == 0;
        w.tab->rebuildResponseCurves();
        benchmark::DoNotOptimize(w.tab->presetResponse.data());
    }
}
BENCHMARK(RebuildCurves)->Arg(1)->Arg(0)->ArgName("measurementToo")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
