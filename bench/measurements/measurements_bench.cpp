// The Measurements tab's frame work with a library of 5,000 entries (4,900 indexed catalog rows
// and 100 installed files): one frame while a search is typed (each iteration is one more
// keystroke, so the lists are filtered again), one frame with nothing changed, and the preview
// of 10 selected local measurements rebuilt after a selection change.
#include <benchmark/benchmark.h>

#include <imgui.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "measurements/measurement_text.hpp"
#include "sources/source_registry_store.hpp"
#include "tabs/measurements/library/library_document.hpp"
#include "tabs/measurements/library/library_saver.hpp"
#include "tabs/measurements/lists/list_search.hpp"
#include "tabs/measurements/library/library_lists.hpp"
#include "tabs/measurements/lists/list_selections.hpp"
#include "tabs/measurements/measurements_tab.hpp"
#include "tabs/measurements/preview/preview_pane.hpp"

namespace {

using namespace zemb;

constexpr int kIndexed = 4900;
constexpr int kInstalled = 100;
constexpr float kWidth = 1600, kHeight = 900;

std::string curveText(int seed) {
    Measurement m;
    m.name = "Local " + std::to_string(seed);
    for (int i = 0; i < 480; ++i) {
        const float hz = 20.0f * std::pow(1000.0f, static_cast<float>(i) / 479.0f);
        m.frequencies.push_back(hz);
        m.levelsDb.push_back(static_cast<float>(seed % 9) * std::sin(std::log10(hz) * 3.0f));
    }
    return writeMeasurementText(m, false);
}

const char* const kWords[] = {"Sound", "Audio", "Studio", "Pro", "Mk", "Nova", "Wave", "Echo"};

struct Workspace {
    Workspace() {
        folder = std::filesystem::temp_directory_path() / ("zemb-bench-measurements-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        const auto general = folder / "Measurements" / "General";
        const auto library = folder / "Measurements" / "Library";
        std::filesystem::create_directories(general);
        std::filesystem::create_directories(library);
        LibrarySnapshot snapshot;
        for (int s = 0; s < 4; ++s)
            snapshot.sources.push_back({"src" + std::to_string(s), "Database " + std::to_string(s),
                                        "https://db" + std::to_string(s) + ".example/", 0, kIndexed / 4});
        for (int i = 0; i < kIndexed; ++i) {
            MeasurementLibraryEntry entry;
            const std::string source = "src" + std::to_string(i % 4);
            entry.name = std::string(kWords[i % 8]) + " " + kWords[(i / 8) % 8] + " " + std::to_string(i);
            entry.id = source + ":" + entry.name + ":" + std::to_string(i);
            entry.sourceId = source;
            entry.sourceName = "Database " + std::to_string(i % 4);
            entry.sourceUrl = "https://db" + std::to_string(i % 4) + ".example/";
            entry.fileStem = entry.name;
            entry.indexed = true;
            snapshot.entries.push_back(std::move(entry));
        }
        std::string error;
        writeLibraryDocument(general / "library.json", snapshot, error);
        for (int i = 0; i < kInstalled; ++i)
            std::ofstream(library / ("local " + std::to_string(i) + ".txt")) << curveText(i);

        MeasurementsTab::Environment environment;
        environment.measurementsFolder = folder / "Measurements";
        environment.generalFolder = general;
        environment.registry = &store;
        tab = std::make_unique<MeasurementsTab>(std::move(environment));
        tab->librarySaver().waitForRunningWrite();
        tab->pumpDownloads();

        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(kWidth, kHeight);
        io.DeltaTime = 1.0f / 60.0f;
        io.Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~Workspace() {
        ImGui::DestroyContext(context);
        tab.reset();
        std::filesystem::remove_all(folder);
    }

    // Builds one frame of the page; the draw data is what a renderer would then draw.
    void frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
        ImGui::Begin("##page", nullptr, ImGuiWindowFlags_NoDecoration);
        tab->render(kWidth, kHeight, true);
        ImGui::End();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }

    std::filesystem::path folder;
    SourceRegistryStore store;
    std::unique_ptr<MeasurementsTab> tab;
    ImGuiContext* context = nullptr;
};

// One keystroke of a global search: the query grows by a letter (and starts again after the
// last), so every frame filters both lists anew.
void FrameWhileTypingASearch(benchmark::State& state) {
    Workspace w;
    const std::string typed = "studio pro 12";
    std::size_t length = 0;
    for (auto _ : state) {
        length = length % typed.size() + 1;
        std::memcpy(w.tab->listSearch().globalSearchText(), typed.data(), length);
        w.tab->listSearch().globalSearchText()[length] = '\0';
        w.frame();
    }
    state.counters["entries"] = static_cast<double>(w.tab->library().entries().size());
}
BENCHMARK(FrameWhileTypingASearch)->Unit(benchmark::kMicrosecond);

void FrameWithNothingChanged(benchmark::State& state) {
    Workspace w;
    w.frame();
    for (auto _ : state) w.frame();
}
BENCHMARK(FrameWithNothingChanged)->Unit(benchmark::kMicrosecond);

// Ten selected local measurements, their files already read: the average after a selection
// change, then the frame that draws it.
void PreviewOfTenSelected(benchmark::State& state) {
    Workspace w;
    const auto rows = w.tab->searchEntries(0, "", "");
    for (std::size_t i = 0; i < 10 && i < rows.size(); ++i)
        w.tab->selections().local().ids.insert(w.tab->library().entries()[rows[i]].id);
    w.tab->previewPane().markDirty();
    w.frame();
    for (auto _ : state) {
        w.tab->previewPane().markDirty();
        benchmark::DoNotOptimize(w.tab->previewMeasurement());
        w.frame();
    }
    state.counters["members"] = static_cast<double>(w.tab->selections().local().ids.size());
}
BENCHMARK(PreviewOfTenSelected)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
