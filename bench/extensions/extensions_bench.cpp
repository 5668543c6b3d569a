// Loading the sample extension module into a fresh host (library, descriptor, capability
// admission, open, panel registration, then unloading), and one frame of its panel with 500
// immediate-UI commands through the program's interpreter in a headless UI context.
#include "extension_bindings/extension_ui_drawing.hpp"
#include "extension_bindings/immediate_ui_commands.hpp"
#include "extensions/v1/extension_host.hpp"
#include "headless_ui_context.hpp"
#include "platform/modules.hpp"
#include "sample_state.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace zemb;
namespace ext = extensions::v1;
namespace fs = std::filesystem;

// A package folder and four storage folders under the temporary folder, made once.
ext::ExtensionHostV1Config benchConfig() {
    static const fs::path base = [] {
        const fs::path folder = fs::temp_directory_path() / ("zemb-bench-extensions-" + std::to_string(::getpid()));
        for (const char* sub : {"package", "temporary", "configuration", "sofa", "final", "machine"})
            fs::create_directories(folder / sub);
        ::setenv("ZEMB_PLATFORM_ROOT", (folder / "machine").c_str(), 1);
        return folder;
    }();
    ext::ExtensionHostV1Config config;
    config.workerRoot = base / "package";
    config.storageAreas = {{"zirk-temporary", base / "temporary", 43},
                           {"zirk-configuration", base / "configuration", 55},
                           {"sofa-measurements", base / "sofa", 5},
                           {"zirk-final", base / "final", 119}};
    return config;
}

void BM_LoadSampleModule(benchmark::State& state) {
    // A reference of our own keeps the library mapped, as the program's loaded copy does not:
    // the figure is the host's work, not the system loader's first mapping.
    auto kept = platform::loadModule(SAMPLE_MODULE);
    for (auto _ : state) {
        ext::ExtensionHostV1 host(benchConfig());
        const auto result = host.loadModule(SAMPLE_MODULE);
        benchmark::DoNotOptimize(result.status);
    }
}
BENCHMARK(BM_LoadSampleModule)->Unit(benchmark::kMillisecond);

void BM_LoadSampleModuleCold(benchmark::State& state) {
    for (auto _ : state) {
        ext::ExtensionHostV1 host(benchConfig());
        const auto result = host.loadModule(SAMPLE_MODULE);
        benchmark::DoNotOptimize(result.status);
    }
}
BENCHMARK(BM_LoadSampleModuleCold)->Unit(benchmark::kMillisecond);

void BM_PanelFrameWith500ImmediateCommands(benchmark::State& state) {
    HeadlessUiContext ui;
    Theme theme;
    std::uint64_t panel = 0;
    ext::ExtensionHostV1Config config = benchConfig();
    ExtensionUiDrawingContext drawing;
    drawing.theme = [&]() -> const Theme& { return theme; };
    config.uiCallbacks = makeExtensionUiDrawing(drawing);
    config.uiCallbacks.registerPanel = [&](std::uint64_t key, ext::Sv, ext::Sv) { panel = key; };
    config.immediateUiCommand = [&](ZEMBImmediateUiCommandV1& command) { return runImmediateUiCommand(theme, command); };
    ext::ExtensionHostV1 host(std::move(config));
    if (host.loadModule(SAMPLE_MODULE).status != ext::ExtensionLoadStatus::Loaded) {
        state.SkipWithError("the sample module did not load");
        return;
    }
    auto module = platform::loadModule(SAMPLE_MODULE);
    auto* sample = reinterpret_cast<SampleModuleStateFn>(module->symbol(SAMPLE_MODULE_STATE_EXPORT))();
    sample->immediateCommands = 500;
    std::uint64_t frame = 0;
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::Begin("tab");
        host.ui().drawPanel(panel, {800, 600, 1, true, ++frame});
        closeImmediateUiScopes();
        ImGui::End();
        ImGui::EndFrame();
    }
    sample->immediateCommands = 0;
}
BENCHMARK(BM_PanelFrameWith500ImmediateCommands)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
