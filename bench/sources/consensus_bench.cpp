// The median consensus of one device over five calibrated databases on the Measurements
// tab's 384-point grid: every database's measurement is converted, placed and aligned,
// then the per-point median is taken.
#include "consensus/median_consensus.hpp"
#include "measurements/measurement_text.hpp"
#include "sources/source_registry_state.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

using namespace zemb;

// A model that converts `url` to the reference and changes nothing.
CalibrationModel neutralModel(const std::string& url, const std::string& reference) {
    CalibrationModel m;
    m.sourceUrl = url;
    m.referenceUrl = reference;
    m.sourceRig = m.referenceRig = RigFamily::Iec711;
    m.category = DeviceKind::Iem;
    m.accepted = true;
    m.pairCount = 12;
    m.rawRmse = 2.0f;
    m.meanRmse = m.robustRmse = m.regressionRmse = m.correctedRmse = 1.0f;
    m.freqsHz = {100.0f, 1000.0f, 10000.0f};
    m.correctionDb = {0.0f, 0.0f, 0.0f};
    m.supportMinDb = {-50.0f, -50.0f, -50.0f};
    m.supportMaxDb = {50.0f, 50.0f, 50.0f};
    m.frequencyEnabled = {true, true, true};
    m.id = m.identity();
    return m;
}

void BM_ConsensusOfFiveDatabases(benchmark::State& state) {
    const auto measured =
        loadMeasurementFileDefaults(std::filesystem::path(ZEMB_FIXTURES_DIR) / "moondrop-blessing-2.csv");
    SourceRegistryState registry;
    ConsensusRequest request;
    request.deviceKey = consensusDeviceKey("Moondrop Blessing 2", "", "Blessing 2");
    request.category = DeviceKind::Iem;
    const std::string reference = "https://db0.test/";
    for (int i = 0; i < 5; ++i) {
        SourceRecord record;
        record.url = "https://db" + std::to_string(i) + ".test/";
        record.rig = RigFamily::Iec711;
        record.category = DeviceKind::Iem;
        registry.sources.push_back(record);
        if (i > 0) registry.universalModels.push_back(neutralModel(record.url, reference));
        auto copy = makeMeasurement(*measured);
        for (float& v : copy->levelsDb) v += 0.5f * static_cast<float>(i);
        request.measurements.push_back({record.url, copy});
    }
    const auto consensus = makeMedianConsensus(ConsensusSettings{});
    for (auto _ : state) {
        ConsensusResult result = consensus->build(registry, request);
        if (result.outputs.size() != 1) state.SkipWithError("no consensus");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ConsensusOfFiveDatabases)->Unit(benchmark::kMillisecond);

}  // namespace
