// The bass-modulation effect at 48000 Hz: the real-time cost of one 256-frame block in each mode
// on stereo and on 32 channels, with the analysis settled on a programme of bass pulses and a
// 1 kHz tone; the pulse analysis's least-squares test at its worst; and the worker's cost of
// deriving a record again from its settings.
// Counters: rtf = seconds of audio per second of CPU.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "dsp/vibrolan/pulse_tracker.hpp"
#include "dsp/vibrolan/vibrolan_processor.hpp"

namespace {

using namespace zemb;

constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 256;

enum Mode : int { kTones = 0, kFollowingTones = 1, kPulse = 2, kBand = 3 };

VibrolanSettings settingsFor(int mode) {
    VibrolanSettings s;
    s.enabled = 1;
    s.mode = mode == kPulse ? 1 : (mode == kBand ? 2 : 0);
    s.followAudio = mode == kTones ? 0 : 1;
    return s;
}

// One second of bass pulses at 2 Hz (harmonics at 4, 8 and 16 Hz), a 60 Hz bass and a 1 kHz tone.
std::vector<float> programme(std::uint32_t channels) {
    std::vector<float> v(std::size_t(kRate) * channels);
    constexpr double kW = 6.283185307179586 / kRate;
    for (std::size_t n = 0; n < std::size_t(kRate); ++n) {
        const double t = double(n);
        const double x = 0.25 * std::cos(kW * 2 * t) + 0.15 * std::cos(kW * 4 * t) + 0.1 * std::cos(kW * 8 * t) +
                         0.08 * std::cos(kW * 16 * t) + 0.15 * std::sin(kW * 60 * t) + 0.1 * std::sin(kW * 1000 * t);
        for (std::uint32_t c = 0; c < channels; ++c) v[n * channels + c] = float(x);
    }
    return v;
}

void BM_VibrolanBlock48k(benchmark::State& state, int mode) {
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    VibrolanRuntimeRecord record;
    if (prepareVibrolanRecord(settingsFor(mode), kRate, record) != 0) return state.SkipWithError("prepare failed");
    auto vib = std::make_unique<VibrolanProcessor>();
    vib->applySettings(record, true);
    const auto source = programme(channels);
    const std::size_t blocks = source.size() / (std::size_t(kBlock) * channels);
    std::vector<float> work(std::size_t(kBlock) * channels);
    std::size_t next = 0;
    auto renderNext = [&] {
        std::copy_n(source.begin() + std::ptrdiff_t(next * kBlock * channels), work.size(), work.begin());
        vib->render(work.data(), kBlock, channels);
        next = (next + 1) % blocks;
    };
    // Three seconds first, so that the pulse analysis has confirmed its harmonics and resynthesises them.
    for (std::size_t i = 0; i < 3 * blocks; ++i) renderNext();
    for (auto _ : state) {
        renderNext();
        benchmark::ClobberMemory();
    }
    state.counters["rtf"] = benchmark::Counter(double(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["effect_peak"] = vib->effectOutputPeak();
}
BENCHMARK_CAPTURE(BM_VibrolanBlock48k, tones, kTones)
    ->ArgName("channels")
    ->Arg(2)
    ->Arg(32)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VibrolanBlock48k, following_tones, kFollowingTones)
    ->ArgName("channels")
    ->Arg(2)
    ->Arg(32)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VibrolanBlock48k, pulse, kPulse)
    ->ArgName("channels")
    ->Arg(2)
    ->Arg(32)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VibrolanBlock48k, band_modulation, kBand)
    ->ArgName("channels")
    ->Arg(2)
    ->Arg(32)
    ->Unit(benchmark::kMicrosecond);

// The pulse analysis's least-squares test at its worst: a 1 Hz pulse train confirmed through all
// three rounds, over the longest window (2047 samples at the lowest rate, 2047 Hz) and over the
// window at 48000 Hz (1044 samples). The real-time thread runs at most one per channel per
// analysis frame. Counter: window = samples in the window.
void BM_PulseFitWorstCase(benchmark::State& state) {
    const double rateD = state.range(0) == 2047 ? 2047.0 : kRate / 46.0;
    constexpr double fundamental = 1.0;
    PulseRing ring;
    for (std::uint32_t j = 0; j < PulseRing::kSize; ++j) {
        double x = 0.0;
        for (int i = 0; i < 4; ++i) x += 0.3 / (i + 1) * std::cos(6.283185307179586 * fundamental * (1 << i) * j / rateD);
        ring.samples[j] = x;
    }
    ring.count = PulseRing::kSize;
    if (!fitsHarmonicPulse(ring, rateD, fundamental, 8.0 * fundamental, 17.0, 8.0))
        return state.SkipWithError("the pulse train was not confirmed");
    for (auto _ : state)
        benchmark::DoNotOptimize(fitsHarmonicPulse(ring, rateD, fundamental, 8.0 * fundamental, 17.0, 8.0));
    state.counters["window"] = std::ceil(rateD / fundamental);
}
BENCHMARK(BM_PulseFitWorstCase)->ArgName("decimated_rate")->Arg(2047)->Arg(1043)->Unit(benchmark::kMicrosecond);

// Worker side of adoption: the record derived again from its settings.
void BM_VibrolanRederive(benchmark::State& state, int mode) {
    VibrolanRuntimeRecord published, adopted;
    if (prepareVibrolanRecord(settingsFor(mode), kRate, published) != 0) return state.SkipWithError("prepare failed");
    for (auto _ : state) benchmark::DoNotOptimize(rederiveVibrolanRecord(published, kRate, adopted));
}
BENCHMARK_CAPTURE(BM_VibrolanRederive, tones, kTones)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VibrolanRederive, following_tones, kFollowingTones)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VibrolanRederive, pulse, kPulse)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VibrolanRederive, band_modulation, kBand)->Unit(benchmark::kMicrosecond);

}  // namespace
