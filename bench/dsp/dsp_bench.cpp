// DSP core benchmarks: the 10-band stereo biquad chain, the partitioned convolver with
// 1 s and 4 s stereo responses, and the real FFT, each beside a well-known peer where
// one is installed. Counters: rtf = seconds of audio per second of CPU (real-time
// factor), ns_per_frame = CPU time per stereo frame (the convolvers count the CPU time of
// the whole process, so that work handed to threads is counted too). Run pinned to one
// core (taskset -c N) for ratios.

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "dsp/biquad_design.hpp"
#include "dsp/fft.hpp"
#include "dsp/partitioned_convolver.hpp"
#include "alternating.hpp"
#include "biquad_pair_cascade.hpp"
#include "equalizer_bands.hpp"
#include "peers.hpp"

namespace {

using namespace zemb;

constexpr double kRate = 48000.0;

void setFrameCounters(benchmark::State& state, double framesPerIteration) {
    state.counters["rtf"] =
        benchmark::Counter(framesPerIteration / kRate, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ns_per_frame"] = benchmark::Counter(
        framesPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

std::vector<float> roomResponse(std::size_t n, unsigned seed) {
    auto v = noise(n, seed);
    for (std::size_t i = 0; i < n; ++i) v[i] *= static_cast<float>(std::exp(-6.0 * double(i) / double(n)));
    return v;
}

std::vector<bench::FfmpegEqualizerChain::Band> tenBands() { return bench::equalizerBands(10); }

constexpr int kBiquadBlock = 480;  // 10 ms, the audio engine's period

// ---- Biquad chain ------------------------------------------------------------------

void BM_BiquadChain10Stereo(benchmark::State& state) {
    testing::BiquadPairCascade chain;
    for (const auto& b : tenBands())
        chain.add(
            designBandBiquad({EQFilterType::Peaking, float(b.frequency), float(b.gainDb), float(b.q), true}, kRate));
    auto frames = noise(2 * kBiquadBlock, 1);
    for (auto _ : state) {
        chain.run(frames.data(), kBiquadBlock);
        benchmark::DoNotOptimize(frames.data());
        benchmark::ClobberMemory();
    }
    setFrameCounters(state, kBiquadBlock);
}
BENCHMARK(BM_BiquadChain10Stereo);

// The DSP core's cascade on every channel pair of a block (each pair's two channels side by side,
// as planar pairs) against ffmpeg's `equalizer` chain on the same channels, alternated in every
// iteration so that both share the machine's load of the moment.
void BM_BiquadCascade_VsFfmpeg(benchmark::State& state) {
    if (!bench::FfmpegEqualizerChain::available()) {
        state.SkipWithError("ffmpeg's libavfilter is not installed (cmake/bench-packages.txt)");
        return;
    }
    const auto count = static_cast<int>(state.range(0));
    const auto channels = static_cast<int>(state.range(1));
    const auto bands = bench::equalizerBands(count);
    bench::FfmpegEqualizerChain peer(bands, int(kRate), kBiquadBlock, channels);
    if (!peer.ok()) {
        state.SkipWithError("the equalizer chain could not be built");
        return;
    }
    std::vector<testing::BiquadPairCascade> chains(static_cast<std::size_t>(channels / 2));
    std::vector<std::vector<float>> pairs;
    for (auto& chain : chains) {
        for (const auto& b : bands)
            chain.add(designBandBiquad(
                {EQFilterType::Peaking, float(b.frequency), float(b.gainDb), float(b.q), true}, kRate));
        pairs.push_back(noise(2 * kBiquadBlock, static_cast<unsigned>(pairs.size() + 1)));
    }
    bench::alternate(
        state, "ffmpeg", kBiquadBlock,
        [&] {
            for (std::size_t p = 0; p < chains.size(); ++p) chains[p].run(pairs[p].data(), kBiquadBlock);
            benchmark::DoNotOptimize(pairs.data());
        },
        [&] { peer.processBlock(); });
}
BENCHMARK(BM_BiquadCascade_VsFfmpeg)->ArgNames({"bands", "channels"})->ArgsProduct({{10, 20}, {2, 8}});

// ---- Convolver -----------------------------------------------------------------------

// Stereo response as the processing object's stage runs it: left input to A, right to B.
void BM_Convolver(benchmark::State& state) {
    const auto seconds = static_cast<std::size_t>(state.range(0));
    const auto block = static_cast<std::uint32_t>(state.range(1));
    const std::size_t taps = seconds * std::size_t(kRate);
    ConvolverChannels channels(2);
    channels[0].push_back({0, roomResponse(taps, 1), {}, 0});
    channels[1].push_back({0, {}, roomResponse(taps, 2), 0});
    PartitionedConvolver conv;
    if (!conv.configure(channels, block)) {
        state.SkipWithError("configuration failed");
        return;
    }
    const auto left = noise(block, 3), right = noise(block, 4);
    std::vector<float> outA(block), outB(block);
    const float* inputs[] = {left.data(), right.data()};
    for (auto _ : state) {
        conv.process(inputs, 2, outA.data(), outB.data(), block);
        benchmark::DoNotOptimize(outA.data());
    }
    setFrameCounters(state, block);
    state.counters["latency_frames"] = conv.blockSize();
}
BENCHMARK(BM_Convolver)
    ->ArgNames({"seconds", "block"})
    ->ArgsProduct({{1, 4}, {128, 480, 1024}})
    ->MeasureProcessCPUTime();

// zita-convolver at its users' speed settings runs power-of-two cycles only; a 480-frame block
// goes through a FIFO into 512-frame cycles, whose added latency is printed beside ours.
void BM_Convolver_Zita(benchmark::State& state) {
    if (!bench::ZitaStereoConvolver::available()) {
        state.SkipWithError("zita-convolver is not installed (cmake/bench-packages.txt)");
        return;
    }
    const auto seconds = static_cast<std::size_t>(state.range(0));
    const auto block = static_cast<std::uint32_t>(state.range(1));
    std::uint32_t quantum = 1;
    while (quantum < block) quantum *= 2;
    const std::size_t taps = seconds * std::size_t(kRate);
    // One running instance per configuration for the whole run: stopping its worker
    // threads soon after starting them is not reliable, and the benchmark restarts often.
    static auto* running = new std::map<std::pair<std::size_t, std::uint32_t>, bench::ZitaStereoConvolver*>();
    auto*& instance = (*running)[{seconds, block}];
    if (instance == nullptr)
        instance = new bench::ZitaStereoConvolver(roomResponse(taps, 1), roomResponse(taps, 2), quantum, block);
    bench::ZitaStereoConvolver& conv = *instance;
    if (!conv.ok()) {
        state.SkipWithError("zita-convolver could not be configured");
        return;
    }
    const auto left = noise(block, 3), right = noise(block, 4);
    std::vector<float> outA(block), outB(block);
    for (auto _ : state) {
        conv.process(left.data(), right.data(), outA.data(), outB.data(), block);
        benchmark::DoNotOptimize(outA.data());
    }
    setFrameCounters(state, block);
    state.counters["quantum"] = quantum;
    state.counters["latency_frames"] = conv.latencyFrames();
}
BENCHMARK(BM_Convolver_Zita)
    ->ArgNames({"seconds", "block"})
    ->ArgsProduct({{1, 4}, {128, 480, 1024}})
    ->MeasureProcessCPUTime();  // counts its worker threads too

// Ours and zita-convolver alternately on the same second of stereo audio (each iteration),
// with responses of 0.25, 1, 4 and 8 s: the ratio of their median CPU times shares the load.
void BM_Convolver_VsZita(benchmark::State& state) {
    if (!bench::ZitaStereoConvolver::available()) {
        state.SkipWithError("zita-convolver is not installed (cmake/bench-packages.txt)");
        return;
    }
    const auto milliseconds = static_cast<std::size_t>(state.range(0));
    const auto block = static_cast<std::uint32_t>(state.range(1));
    const std::size_t taps = milliseconds * std::size_t(kRate) / 1000;
    ConvolverChannels channels(2);
    channels[0].push_back({0, roomResponse(taps, 1), {}, 0});
    channels[1].push_back({0, {}, roomResponse(taps, 2), 0});
    PartitionedConvolver ours;
    if (!ours.configure(channels, block)) {
        state.SkipWithError("configuration failed");
        return;
    }
    std::uint32_t quantum = 1;
    while (quantum < block) quantum *= 2;
    // One running instance per configuration for the whole run (see BM_Convolver_Zita).
    static auto* running = new std::map<std::pair<std::size_t, std::uint32_t>, bench::ZitaStereoConvolver*>();
    auto*& instance = (*running)[{milliseconds, block}];
    if (instance == nullptr)
        instance = new bench::ZitaStereoConvolver(roomResponse(taps, 1), roomResponse(taps, 2), quantum, block);
    bench::ZitaStereoConvolver& zita = *instance;
    if (!zita.ok()) {
        state.SkipWithError("zita-convolver could not be configured");
        return;
    }
    const std::uint32_t blocks = std::uint32_t(kRate) / block;
    const auto left = noise(std::size_t(blocks) * block, 3), right = noise(std::size_t(blocks) * block, 4);
    std::vector<float> outA(block), outB(block);
    const auto oursSecond = [&] {
        for (std::uint32_t b = 0; b < blocks; ++b) {
            const float* inputs[] = {left.data() + std::size_t(b) * block, right.data() + std::size_t(b) * block};
            ours.process(inputs, 2, outA.data(), outB.data(), block);
            benchmark::DoNotOptimize(outA.data());
        }
    };
    const auto zitaSecond = [&] {
        for (std::uint32_t b = 0; b < blocks; ++b) {
            zita.process(left.data() + std::size_t(b) * block, right.data() + std::size_t(b) * block, outA.data(),
                         outB.data(), block);
            benchmark::DoNotOptimize(outA.data());
        }
    };
    // Both first hear more than a response's length of sound, so that every partition has
    // input to work on: a convolver that skips silent history would otherwise be timed while
    // most of its partitions still wait for their first block, and measured well below the
    // cost it has in use.
    for (std::size_t heard = 0; heard <= taps + kRate; heard += std::size_t(blocks) * block) {
        oursSecond();
        zitaSecond();
    }
    bench::alternate(state, "zita", double(blocks) * block, oursSecond, zitaSecond);
    state.counters["latency_frames"] = ours.blockSize();
    state.counters["zita_latency_frames"] = zita.latencyFrames();
}
BENCHMARK(BM_Convolver_VsZita)
    ->ArgNames({"ms", "block"})
    ->ArgsProduct({{250, 1000, 4000, 8000}, {128, 480, 1024}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9)
    ->MeasureProcessCPUTime();

// ---- Real FFT ------------------------------------------------------------------------

void BM_RealFftRoundTrip(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    RealFft fft;
    fft.setup(n);
    auto time = noise(n, 5);
    std::vector<Complex32> bins(n / 2 + 1);
    for (auto _ : state) {
        fft.forward(time, bins);
        fft.inverse(bins, time);
        benchmark::DoNotOptimize(time.data());
    }
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RealFftRoundTrip)->RangeMultiplier(2)->Range(256, 65536);

}  // namespace

BENCHMARK_MAIN();
