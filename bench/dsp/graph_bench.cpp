// Prepared audio graphs: preparation time, real-time cost per 256-frame block and memory of a
// 16-source scene.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/graph/prepared_audio_graph.hpp"

namespace {

using namespace tallomir::windows;

// 16 sources over 2 input channels, 16384-tap responses (0.34 s at 48 kHz) that decay.
ListenerScene sixteenSourceScene() {
    std::mt19937 random(16);
    std::normal_distribution<double> noise(0.0, 1.0);
    ListenerScene scene;
    scene.version = 3;
    scene.headerCount = 1;
    scene.extendedHeader = 1;
    scene.recordKind = 2;
    scene.recordDigest.fill(1);
    scene.sceneId.fill(2);
    scene.secondaryId.fill(3);
    scene.sampleRateHz = 48000;
    scene.tapCount = 16384;
    scene.earNames = {"Left", "Right"};
    for (int s = 0; s < 16; ++s) {
        ListenerSceneSource source;
        source.sourceId.fill(static_cast<std::uint8_t>(10 + s));
        source.primaryKey.fill(static_cast<std::uint8_t>(40 + s));
        source.secondaryKey.fill(static_cast<std::uint8_t>(80 + s));
        source.inputWeights = {std::cos(s * 0.2), std::sin(s * 0.2)};
        for (int e = 0; e < 2; ++e) {
            std::vector<double> response(16384);
            for (std::size_t t = 0; t < response.size(); ++t)
                response[t] = 2e-4 * noise(random) * std::exp(-static_cast<double>(t) / 3000.0);
            source.responses.push_back(std::move(response));
        }
        scene.sources.push_back(std::move(source));
    }
    const auto a = analyzeListenerScene(scene);
    scene.scale = 1.0;
    scene.peakGain = scene.unscaledPeakGain = a.peak;
    scene.gainBound = scene.unscaledGainBound = a.l1Bound;
    scene.peakFrequencyHz = static_cast<double>(std::min(a.peakBin, scene.tapCount - a.peakBin)) * 48000.0 / 16384.0;
    return scene;
}

const ListenerScene& scene() {
    static const ListenerScene s = sixteenSourceScene();
    return s;
}

void BM_PreparedGraph16Sources_Prepare(benchmark::State& state) {
    for (auto _ : state) {
        PreparedAudioGraph graph;
        if (graph.prepareKeepingScene(scene(), 48000, 2, 256) != PrepareStatus::Prepared)
            state.SkipWithError("prepare");
        benchmark::DoNotOptimize(graph.latencyFrames());
    }
}
BENCHMARK(BM_PreparedGraph16Sources_Prepare)->Unit(benchmark::kMillisecond);

void BM_PreparedGraph16Sources_Block256(benchmark::State& state) {
    PreparedAudioGraph graph;
    if (graph.prepareKeepingScene(scene(), 48000, 2, 256) != PrepareStatus::Prepared) {
        state.SkipWithError("prepare");
        return;
    }
    std::vector<float> block(2 * 256);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> source(2 * 256 * 64);
    for (float& x : source) x = d(random);
    std::size_t at = 0;
    for (auto _ : state) {
        std::copy_n(source.data() + at, block.size(), block.data());
        at = (at + block.size()) % source.size();
        graph.process(block.data(), 2, 256);
        benchmark::DoNotOptimize(block.data());
    }
    const auto memory = graph.memoryReport();
    state.counters["convolutionMiB"] = static_cast<double>(memory.convolutionRowsBytes) / 1048576.0;
    state.counters["graphScratchKiB"] = static_cast<double>(memory.graphAndScratchBytes) / 1024.0;
    state.counters["totalMiB"] = static_cast<double>(graph.totalMemoryBytes()) / 1048576.0;
}
BENCHMARK(BM_PreparedGraph16Sources_Block256)->Unit(benchmark::kMicrosecond);

}  // namespace
