// The spectrum functions and the resonance ranking of one capture beside a direct transform of
// the same size (dsp/fft, real input, 8192 points), and the head-pose receiver's work per
// datagram: decoding, the hub's smoothing and publication, and the head-pose file's update,
// with and without the loopback socket's send and receive.
#include "audio_services/head_pose_hub.hpp"
#include "audio_services/head_pose_transport.hpp"
#include "audio_services/head_pose_udp_receiver.hpp"
#include "audio_services/resonance_analyzer.hpp"
#include "audio_services/frequency_analysis.hpp"
#include "audio_services/analysis_kernels.hpp"
#include "dsp/fft.hpp"
#include "platform/cpu_features.hpp"
#include "platform/udp_socket.hpp"
#include "resonance_signals.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace {

using namespace zemb;

constexpr std::uint32_t kSize = 8192;

std::vector<float> capture() {
    return test::measuredResponse({{5200.0, 18.0, 12.0}, {8300.0, 14.0, 15.0}, {13100.0, 10.0, 20.0}}, 1, 16384);
}

std::vector<float> analysisGrid() {
    ResonanceAnalyzer analyzer;
    return analyzer.grid();
}

void BM_DirectRealFft(benchmark::State& state) {
    RealFft fft;
    fft.setup(kSize);
    const auto x = capture();
    std::vector<float> input(x.end() - kSize, x.end());
    std::vector<Complex32> out(kSize / 2 + 1);
    for (auto _ : state) {
        fft.forward(input, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DirectRealFft);

void BM_DirectComplexFft(benchmark::State& state) {
    ComplexFft fft;
    fft.setup(kSize);
    const auto x = capture();
    std::vector<Complex32> data(kSize);
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < kSize; ++i) data[i] = {x[x.size() - kSize + i], 0.0f};
        fft.transform(data, false);
        benchmark::DoNotOptimize(data.data());
    }
}
BENCHMARK(BM_DirectComplexFft);

void BM_SpectrumAtFrequencies(benchmark::State& state) {
    const auto x = capture();
    const auto grid = analysisGrid();
    SpectrumParams params{48000.0f, kSpectrumWindowHann, static_cast<std::int32_t>(state.range(0)), kSize, -120.0f, 12.0f};
    std::vector<float> out;
    for (auto _ : state) {
        spectrumAtFrequencies(x, grid, params, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SpectrumAtFrequencies)->Arg(0)->Arg(1);

void BM_SpectrumBothModes(benchmark::State& state) {
    const auto x = capture();
    const auto grid = analysisGrid();
    const SpectrumParams params{48000.0f, kSpectrumWindowHann, 0, kSize, -120.0f, 12.0f};
    std::vector<float> interpolated, bandPeak;
    for (auto _ : state) {
        spectrumAtFrequenciesBothModes(x, grid, params, interpolated, bandPeak);
        benchmark::DoNotOptimize(bandPeak.data());
    }
}
BENCHMARK(BM_SpectrumBothModes);

// The loops around the transform on each vector level (0 baseline, 1 AVX2, 2 AVX-512): windowing
// 8192 samples, the magnitudes of the bins the analysis grid reads and decibels of its points.
void BM_SpectrumKernels(benchmark::State& state) {
    const auto level = static_cast<platform::VectorLevel>(state.range(0));
    if (level > platform::processorVectorLevel()) {
        state.SkipWithError("the processor lacks this level");
        return;
    }
    const SpectrumKernels& kernels = spectrumKernelsOf(level);
    const auto x = capture();
    const std::size_t bins = 3420, points = analysisGrid().size();
    std::vector<float> window(kSize), windowed(kSize), magnitudes(bins), levels(points);
    for (std::uint32_t i = 0; i < kSize; ++i) window[i] = windowValue(kSpectrumWindowHann, i, kSize);
    std::vector<Complex32> spectrum(bins);
    for (std::size_t k = 0; k < bins; ++k) spectrum[k] = {x[k], x[k + bins]};
    for (auto _ : state) {
        kernels.windowSamples(x.data(), window.data(), kSize, windowed.data());
        kernels.scaledMagnitudes(spectrum.data(), bins, static_cast<float>(kSize), magnitudes.data());
        kernels.clampedDecibels(magnitudes.data(), points, -120.0f, 12.0f, levels.data());
        benchmark::DoNotOptimize(levels.data());
    }
    state.SetLabel(platform::vectorLevelName(level));
}
BENCHMARK(BM_SpectrumKernels)->Arg(0)->Arg(1)->Arg(2);

// One frame's detection and ranking on its spectra (the memory warmed up by earlier frames).
// An analyzer without refinement whose memory and tracks have seen twenty captures.
ResonanceAnalyzer warmedAnalyzer() {
    ResonanceAnalyzerConfig config;
    config.refineBandwidth = false;
    ResonanceAnalyzer analyzer;
    analyzer.configure(config);
    for (std::uint32_t seed = 0; seed < 20; ++seed) {
        analyzer.process(test::measuredResponse({{5200.0, 18.0, 12.0}, {8300.0, 14.0, 15.0}}, seed), 48000.0f);
        analyzer.results(8);
    }
    return analyzer;
}

void BM_ResonanceDetectAndRank(benchmark::State& state) {
    const ResonanceAnalyzer analyzer = warmedAnalyzer();
    ResonanceDetector detector = analyzer.detector();
    const auto& grid = analyzer.grid();
    const auto& bandPeak = analyzer.bandPeakSpectrum();
    const auto& interpolated = analyzer.interpolatedSpectrum();
    for (auto _ : state) {
        detector.update(grid, bandPeak, interpolated);
        auto results = detector.results(8);
        benchmark::DoNotOptimize(results.data());
    }
}
BENCHMARK(BM_ResonanceDetectAndRank);

// The ranking alone (ResonanceDetector::results) on a warmed-up memory.
void BM_ResonanceRanking(benchmark::State& state) {
    ResonanceDetector detector = warmedAnalyzer().detector();
    for (auto _ : state) {
        auto results = detector.results(8);
        benchmark::DoNotOptimize(results.data());
    }
}
BENCHMARK(BM_ResonanceRanking);

// A whole analysed capture with the refinement of the three leading results (zoom spectra).
void BM_ResonanceFrameWithRefinement(benchmark::State& state) {
    ResonanceAnalyzer analyzer;
    const auto x = capture();
    for (auto _ : state) {
        analyzer.process(x, 48000.0f);
        auto results = analyzer.results(8);
        benchmark::DoNotOptimize(results.data());
    }
}
BENCHMARK(BM_ResonanceFrameWithRefinement)->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> datagram(double yaw) {
    const double values[6] = {0.0, 0.0, 0.0, yaw, 1.0, 2.0};
    std::vector<std::uint8_t> bytes(48);
    std::memcpy(bytes.data(), values, sizeof values);  // little-endian on this machine
    return bytes;
}

// What the receive thread does with one datagram once it has it: decode, apply under the hub's
// lock (smoothing on), publish the snapshot, and write the head-pose file through the sink.
void BM_HeadPoseDatagramWork(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / "zemb-bench-head-pose";
    std::filesystem::create_directories(folder);
    auto transport = system_audio::createHeadPoseTransportAt(folder / "head-pose-v1.bin");
    head_tracking::HeadPoseHub hub(
        [&](const head_tracking::HeadPoseSample& s) {
            if (transport)
                transport->publish({s.w, s.x, s.y, s.z, s.timestampNs, s.sampleCount, s.state, s.consumerActive});
        },
        nullptr);
    hub.configure({2, 0, 0, 20.0});
    const auto bytes = datagram(30.0);
    for (auto _ : state) {
        auto pose = head_tracking::HeadPoseUdpReceiver::parseDatagram(bytes, 0);
        benchmark::DoNotOptimize(hub.submitPose(pose->w, pose->x, pose->y, pose->z));
    }
    if (!transport) state.SkipWithError("no head-pose file (set ZEMB_PLATFORM_ROOT)");
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_HeadPoseDatagramWork);

// The receive thread's whole cost per datagram: the receive call on the loopback socket, then
// the work above (the sender's calls are not timed).
void BM_HeadPoseReceiveAndApply(benchmark::State& state) {
    constexpr int kBatch = 32;
    auto receiver = platform::UdpSocket::bindLoopback(0);
    auto sender = platform::UdpSocket::open();
    head_tracking::HeadPoseHub hub(nullptr, nullptr);
    hub.configure({2, 0, 0, 20.0});
    const auto bytes = datagram(30.0);
    std::uint8_t buffer[256];
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kBatch; ++i) sender->sendToLoopback(receiver->localPort(), bytes);
        state.ResumeTiming();
        for (int i = 0; i < kBatch; ++i) {
            const auto got = receiver->receive(buffer);
            auto pose = head_tracking::HeadPoseUdpReceiver::parseDatagram(std::span(buffer, *got), 0);
            benchmark::DoNotOptimize(hub.submitPose(pose->w, pose->x, pose->y, pose->z));
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["ns_per_datagram"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate |
                                                                                benchmark::Counter::kInvert);
}
BENCHMARK(BM_HeadPoseReceiveAndApply);

// The same with the datagram's trip through the loopback socket (send and receive calls).
void BM_HeadPoseDatagramThroughLoopback(benchmark::State& state) {
    auto receiver = platform::UdpSocket::bindLoopback(0);
    auto sender = platform::UdpSocket::open();
    head_tracking::HeadPoseHub hub(nullptr, nullptr);
    hub.configure({2, 0, 0, 20.0});
    const auto bytes = datagram(30.0);
    std::uint8_t buffer[256];
    for (auto _ : state) {
        sender->sendToLoopback(receiver->localPort(), bytes);
        const auto got = receiver->receive(buffer);
        auto pose = head_tracking::HeadPoseUdpReceiver::parseDatagram(std::span(buffer, *got), 0);
        benchmark::DoNotOptimize(hub.submitPose(pose->w, pose->x, pose->y, pose->z));
    }
}
BENCHMARK(BM_HeadPoseDatagramThroughLoopback);

}  // namespace

BENCHMARK_MAIN();
