// The System EQ page over a full library (20 profiles of 30 presets, the selected preset with 10
// bands), on a sandbox machine whose endpoint has the processing object attached: the time from
// a band edit to the processing object adopting the block that carries it, with the page's frames
// at 60 Hz and the object's engine period of 10 ms both running in real time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "audio_backend/endpoint_state.hpp"
#include "audio_backend/windows_apo_backend.hpp"
#include "object_adoption.hpp"
#include "platform/folders.hpp"
#include "platform/registry.hpp"
#include "platform/sandbox.hpp"
#include "platform/security.hpp"
#include "system_eq_presets/profile_library.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"

namespace {

using namespace zemb;
using SteadyClock = std::chrono::steady_clock;

constexpr int kProfiles = 20, kPresets = 30, kBands = 10;
constexpr double kEnginePeriod = 0.010;
constexpr double kPublicationPeriod = 1.0 / 30.0;

// A sandbox machine whose first render endpoint carries the processing object as an attach
// leaves it: slot, registration, verified endpoint state and the runtime file.
struct AttachedMachine {
    std::filesystem::path folder;
    std::optional<platform::PlatformSandbox> sandbox;
    std::string id;

    AttachedMachine() {
        folder = std::filesystem::temp_directory_path() / ("zemb-bench-system-eq-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        platform::setEnvironmentVariable("ProgramData", std::nullopt);
        sandbox.emplace(platform::PlatformSandbox::create(folder / "root").value());
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "system");
        id = sandbox->endpoints()[0].id;
        const auto data = tallomir::windows::machineDataDirectory();
        std::filesystem::create_directories(data / "bin");
        std::ofstream(data / "bin" / "TallomirEndpointConfigurator.exe") << "configurator";
        std::ofstream(data / "bin" / "TallomirAPO.dll") << "library";
        for (const auto& path : {data / "bin", data / "bin" / "TallomirEndpointConfigurator.exe"})
            platform::setFileSecurity(path, *platform::parseSddl("O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;GRGX;;;BU)"));
        auto slots = platform::createRegistryKey(platform::RegistryHive::LocalMachine, fxPropertiesKeyPath(id, false),
                                                 platform::KEY_SET_VALUE);
        platform::setRegistryValue(slots->key, "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},15", platform::REG_SZ,
                                   platform::registryStringBytes(kEndpointClassId));
        auto server = platform::createRegistryKey(
            platform::RegistryHive::LocalMachine,
            std::string("SOFTWARE\\Classes\\CLSID\\") + kEndpointClassId + "\\InprocServer32", platform::KEY_SET_VALUE);
        platform::setRegistryValue(server->key, "", platform::REG_SZ,
                                   platform::registryStringBytes((data / "bin" / "TallomirAPO.dll").string()));
        std::filesystem::create_directories(data / "endpoints");
        std::ofstream(tallomir::windows::endpointStateFilePath(id))
            << nlohmann::json{{"endpointId", id}, {"verifiedApoLoaded", true}, {"processingTransactionVerified", true},
                              {"runtimeVersion", 50}}
                   .dump();
        bench::prepareRuntimeFile(id);
    }
    ~AttachedMachine() {
        sandbox.reset();
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
};

// The library written through the store, and a tab over it with the middle profile selected.
struct Page {
    explicit Page(std::shared_ptr<AudioBackend> backend = nullptr, bool realTime = false) {
        folder = std::filesystem::temp_directory_path() /
                 ("zemb-bench-system-eq-page-" + std::to_string(::getpid()) + (backend ? "-attached" : ""));
        std::filesystem::remove_all(folder);
        {
            SystemEqProfileBridge store(folder / "System EQ");
            store.loadAll();
            for (int p = 0; p < kProfiles; ++p) {
                Profile profile;
                profile.id = "profile_" + std::to_string(p);
                profile.name = "Headphones " + std::to_string(p);
                for (int i = 0; i < kPresets; ++i) {
                    Preset preset;
                    preset.name = "Preset " + std::to_string(i);
                    preset.id = preset.name + ".txt";
                    preset.preamp = -6.0f;
                    for (int b = 0; b < kBands; ++b)
                        preset.bands.push_back(EQBand{EQFilterType::Peaking, 31.25f * static_cast<float>(1 << b),
                                                      static_cast<float>((b + i) % 9) - 4.0f, 1.4f, true});
                    profile.presets.push_back(std::move(preset));
                }
                profile.activePresetIndex = 0;
                store.saveProfile(profile);
            }
        }
        SystemEQTab::Environment environment;
        environment.sectionFolder = folder / "System EQ";
        if (realTime) {
            const auto start = SteadyClock::now();
            environment.clock = [start] { return std::chrono::duration<double>(SteadyClock::now() - start).count(); };
        } else {
            environment.clock = [this] { return now; };
        }
        environment.requestFrameAfter = [](double) {};
        environment.wake = [] {};
        tab = std::make_unique<SystemEQTab>(std::move(backend), nullptr, std::move(environment));
        tab->selectProfile(kProfiles / 2, false);
        tab->selectPreset(kPresets / 2);
        tab->library().selectedBand() = 4;
    }
    ~Page() {
        tab.reset();
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }

    std::filesystem::path folder;
    double now = 1000.0;
    std::unique_ptr<SystemEQTab> tab;
};

// One iteration: a band edit at a random point of the frame cadence, then the page's frames and
// the object's engine periods in real time until the object adopts the block carrying the edit.
// Reported: the mean and worst edit-to-adoption time, the transition the block asks for, and the
// limit of two publication periods plus that transition.
void BandEditToAdoptedBlock(benchmark::State& state) {
    AttachedMachine machine;
    Page page(std::make_shared<WindowsAPOBackend>(), true);
    SystemEQTab& tab = *page.tab;
    tab.outputEndpoint().refreshOutputEndpoints();
    if (!tab.outputEndpoint().outputActive()) {
        state.SkipWithError(("the sandbox endpoint is not active: " + tab.outputEndpoint().backendStatusText().text()).c_str());
        return;
    }
    bench::ObjectAdoption object(tab.outputEndpoint().endpointId());
    // The first publication (the selected preset) settles before the edits start.
    for (int i = 0; i < 200 && !object.adopt(); ++i) {
        tab.updateRuntime();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<EQBand>& bands = *tab.library().activeBands();
    double total = 0.0, worst = 0.0;
    std::uint32_t transitionMs = 0;
    std::int64_t edits = 0;
    float gain = 0.0f;
    for (auto _ : state) {
        // Frames and engine periods keep their own cadence; the edit lands between them.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + (edits * 3779) % 16000));
        state.ResumeTiming();
        gain = gain > 6.0f ? -6.0f : gain + 0.5f;
        bands[4].gainDb = gain;
        tab.editMarks().markBandsEdited(false);
        const auto edited = SteadyClock::now();
        auto nextFrame = edited + std::chrono::microseconds(static_cast<long>((edits * 7919) % 16667));
        auto nextPeriod = edited + std::chrono::microseconds(static_cast<long>((edits * 4099) % 10000));
        bool adopted = false;
        while (!adopted) {
            const auto next = std::min(nextFrame, nextPeriod);
            std::this_thread::sleep_until(next);
            if (next == nextFrame) {
                tab.updateRuntime();
                nextFrame += std::chrono::microseconds(16667);
            } else {
                adopted = object.adopt();
                nextPeriod += std::chrono::microseconds(10000);
            }
        }
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - edited).count();
        total += seconds;
        worst = std::max(worst, seconds);
        transitionMs = object.adoptedTransitionMs();
        ++edits;
        // The adopted block carries the edit: its band count is the preset's.
        if (object.adoptedBandCount() != kBands) state.SkipWithError("the adopted block lacks the preset's bands");
    }
    tab.waitForTasks();
    state.counters["edit_to_adopted_ms"] = 1000.0 * total / static_cast<double>(std::max<std::int64_t>(edits, 1));
    state.counters["worst_ms"] = 1000.0 * worst;
    state.counters["transition_ms"] = transitionMs;
    state.counters["limit_ms"] = 1000.0 * 2.0 * kPublicationPeriod + transitionMs;
    state.counters["engine_period_ms"] = 1000.0 * kEnginePeriod;
}
BENCHMARK(BandEditToAdoptedBlock)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
