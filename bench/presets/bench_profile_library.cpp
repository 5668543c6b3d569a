// The profile library: loadAll over 500 profile folders (manifest, six preset files and a
// measurement each, on as many threads as the machine has), and the preset text round trip.

#include "measurements/measurement_text.hpp"
#include "storage/json_files.hpp"
#include "system_eq_presets/preset_text_format.hpp"
#include "system_eq_presets/preset_text_import.hpp"
#include "system_eq_presets/profile_library.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace zemb;

constexpr int kProfileCount = 500;

Preset makePreset(int seed) {
    Preset p;
    p.id = "preset_" + std::to_string(seed);
    p.name = "Preset " + std::to_string(seed % 7);
    p.preamp = -0.5f * static_cast<float>(seed % 12);
    for (int b = 0; b < 10; ++b) {
        EQBand band;
        band.type = static_cast<EQFilterType>(b % 3);
        band.freqHz = 30.0f * std::pow(1.9f, static_cast<float>(b));
        band.gainDb = std::sin(static_cast<float>(seed + b)) * 6.0f;
        band.q = 0.7f + 0.1f * static_cast<float>(b);
        p.bands.push_back(band);
    }
    return p;
}

// 500 profiles saved through the store, each with a 400-point measurement in its folder.
const fs::path& libraryBase() {
    static const fs::path base = [] {
        const fs::path root = fs::temp_directory_path() / "zemb-bench-profile-library";
        fs::remove_all(root);
        const fs::path measurementFile = root / "source.txt";
        Measurement m;
        m.name = "Bench IEM";
        for (int k = 0; k < 400; ++k) {
            m.frequencies.push_back(20.0f * std::pow(1000.0f, static_cast<float>(k) / 399.0f));
            m.levelsDb.push_back(5.0f * std::sin(static_cast<float>(k) * 0.05f));
        }
        fs::create_directories(root);
        std::string error;
        {
            std::ofstream out(measurementFile, std::ios::binary);
            out << writeMeasurementText(m, false);
        }
        SystemEqProfileBridge store(root);
        for (int i = 0; i < kProfileCount; ++i) {
            Profile p;
            p.id = "profile_" + std::to_string(i);
            p.name = "Headphone " + std::to_string(i);
            p.measurementId = measurementFile.string();
            for (int k = 0; k < 6; ++k) p.presets.push_back(makePreset(i * 6 + k));
            p.activePresetIndex = 2;
            ChannelCorrection c;
            c.name = "Correction";
            c.leftBands = makePreset(i).bands;
            p.channelCorrections.push_back(c);
            if (!store.saveProfile(p)) std::abort();
        }
        // Without a stored rig every load derives it from the measurement, the heavier path.
        for (const auto& entry : fs::directory_iterator(root / "Profiles")) {
            const fs::path manifest = entry.path() / "profile.json";
            auto doc = readJsonFile(manifest);
            doc.erase("measurementRig");
            writeJsonFile(manifest, doc, error, true);
        }
        return root;
    }();
    return base;
}

void BM_LoadAll500Profiles(benchmark::State& state) {
    const fs::path& base = libraryBase();
    for (auto _ : state) {
        SystemEqProfileBridge store(base);
        auto profiles = store.loadAll();
        if (profiles.size() != kProfileCount) state.SkipWithError("profiles missing");
        benchmark::DoNotOptimize(profiles.data());
    }
    state.counters["profiles/s"] = benchmark::Counter(kProfileCount, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = static_cast<double>(std::max(1u, std::thread::hardware_concurrency()));
}
BENCHMARK(BM_LoadAll500Profiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PresetTextRoundTrip(benchmark::State& state) {
    const Preset preset = makePreset(3);
    for (auto _ : state) {
        const std::string text = formatPresetText(preset, presetStorageOptions());
        auto result = parsePresetText(text, PresetTextFormat::Auto);
        benchmark::DoNotOptimize(result.preset.bands.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PresetTextRoundTrip);

}  // namespace

BENCHMARK_MAIN();
