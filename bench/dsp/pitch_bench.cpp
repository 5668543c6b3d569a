// The real-time pitch shifter at 48000 Hz: its real-time factor on stereo and 8 channels, the
// cost of a configuration change; beside it the spectral pitch shifter and Rubber Band's faster
// (R2) and finer (R3) engines on the same -300 cent job, and the SoundTouch library measured
// alternately with ours in one benchmark, so that their ratio shares the machine's load. Counters: rtf = seconds of audio per
// second of CPU; time_per_frame = CPU seconds per sample frame; pitch_error_cents = how far a 1 kHz
// sine lands from its shifted frequency (measured once, outside the timing).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "dsp/pitch/pitch_shifter.hpp"
#include "dsp/fft_pitch/fft_pitch_shifter.hpp"
#include "alternating.hpp"
#include "peer_rubberband.hpp"
#include "peer_soundtouch.hpp"
#include "pitch_signal_support.hpp"

namespace {

using namespace zemb;

constexpr std::uint32_t kRate = 48000;
// Has to divide kRate: the timed loops step through one second in whole blocks, 100 of them, and a
// remainder would carry the last block past the buffer.
constexpr std::uint32_t kBlock = 480;  // 10 ms, the audio engine's period
// A ratio of 2^(-300/1200), about 0.841, so 1000 Hz should come out near 840.9 Hz.
constexpr float kCents = -300.0f;

// Pitch error of a shifter run over a 1 kHz sine: `run` turns interleaved input into output.
template <typename Run>
double pitchErrorCents(std::uint32_t channels, Run run) {
    // Four seconds go in and only the last two, frames 96000 to 192000, are measured, which keeps
    // start-up delay and the onset out of the estimate. run must therefore return at least frames
    // * channels samples.
    const std::size_t frames = 4 * kRate;
    const auto in = pitchtest::sineFrames(1000.0, kRate, frames, channels);
    const auto out = run(in, frames);
    const double expected = 1000.0 * std::exp2(kCents / 1200.0);
    const auto x = pitchtest::channelOf(out, channels, 0, frames - 2 * kRate, frames);
    // The absolute value drops the direction: 2 cents sharp and 2 cents flat both report 2.
    return std::fabs(pitchtest::centsBetween(pitchtest::estimateFrequency(x, kRate, expected), expected));
}

std::vector<float> shiftWithOurs(std::uint32_t channels, const std::vector<float>& in, std::size_t frames) {
    PitchShifter holder;
    holder.configure(kRate, channels, kCents);
    // process overwrites its buffer, so the shift runs on a copy and the input stays as it was.
    auto out = in;
    // 192000 frames make exactly 400 blocks; a length that is not a multiple of kBlock would keep
    // its tail unshifted.
    for (std::size_t done = 0; done + kBlock <= frames; done += kBlock)
        holder.process(out.data() + done * channels, kBlock, channels);
    return out;
}

void setRealTimeFactor(benchmark::State& state, double framesPerIteration) {
    // The library multiplies this value by the iteration count and divides by the measured time.
    // One second of audio per iteration that takes 5 ms gives an rtf of 200.
    state.counters["rtf"] =
        benchmark::Counter(framesPerIteration / kRate, benchmark::Counter::kIsIterationInvariantRate);
    // The same rate turned upside down: 48000 frames in 5 ms give about 104 ns per frame.
    state.counters["time_per_frame"] = benchmark::Counter(
        framesPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PitchShifter48k(benchmark::State& state) {
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    PitchShifter holder;
    if (!holder.configure(kRate, channels, kCents)) return state.SkipWithError("configure failed");
    // One second of audio, so an iteration stands for 48000 frames in setRealTimeFactor.
    auto frames = pitchtest::sineFrames(440.0, kRate, kRate, channels);
    for (auto _ : state) {
        for (std::uint32_t done = 0; done < kRate; done += kBlock)
            holder.process(frames.data() + done * channels, kBlock, channels);
        benchmark::ClobberMemory();
    }
    setRealTimeFactor(state, kRate);
    // Runs after the timing loop on a separate shifter, so neither its cost nor the state left by
    // the 440 Hz audio affects the result.
    state.counters["pitch_error_cents"] = pitchErrorCents(
        channels, [&](const std::vector<float>& in, std::size_t n) { return shiftWithOurs(channels, in, n); });
}
BENCHMARK(BM_PitchShifter48k)->ArgName("channels")->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

void runRubberBand(benchmark::State& state, bench::RubberBandPitchShifter::Engine engine) {
    // The stub built without the library returns at once, so timing it would report a meaningless
    // speed. Skip before anything is constructed.
    if (!bench::RubberBandPitchShifter::available()) return state.SkipWithError("librubberband not installed");
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    bench::RubberBandPitchShifter peer(kRate, channels, kCents, kBlock, engine);
    const auto in = pitchtest::sineFrames(440.0, kRate, kRate, channels);
    std::vector<float> out(in.size());
    for (auto _ : state) {
        // The returned count is ignored because only the cost matters here; each block writes to
        // its own slot of out, and a short result leaves the rest of that slot as it was.
        for (std::uint32_t done = 0; done < kRate; done += kBlock)
            peer.process(in.data() + done * channels, out.data() + done * channels, kBlock);
        benchmark::ClobberMemory();
    }
    setRealTimeFactor(state, kRate);
    state.counters["pitch_error_cents"] =
        pitchErrorCents(channels, [&](const std::vector<float>& input, std::size_t n) {
            // A new instance, since the timed one still holds 440 Hz audio that would mix into the
            // 1 kHz measurement.
            bench::RubberBandPitchShifter fresh(kRate, channels, kCents, kBlock, engine);
            std::vector<float> output;
            std::vector<float> block(kBlock * channels);
            for (std::size_t done = 0; done + kBlock <= n; done += kBlock) {
                const std::uint32_t got = fresh.process(input.data() + done * channels, block.data(), kBlock);
                // Append only the frames really delivered. Keeping whole blocks would insert gaps
                // into the sine wherever fewer than 480 came back, and disturb the frequency
                // estimate.
                output.insert(output.end(), block.begin(), block.begin() + std::ptrdiff_t(got * channels));
            }
            // Start-up delay can leave the total short, so zeros fill the end up to the length
            // pitchErrorCents reads.
            output.resize(n * channels, 0.0f);
            return output;
        });
}

void BM_PitchShifter48k_RubberBand(benchmark::State& state) { runRubberBand(state, bench::RubberBandPitchShifter::Engine::R2); }
BENCHMARK(BM_PitchShifter48k_RubberBand)->ArgName("channels")->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_PitchShifter48k_RubberBandR3(benchmark::State& state) { runRubberBand(state, bench::RubberBandPitchShifter::Engine::R3); }
BENCHMARK(BM_PitchShifter48k_RubberBandR3)->ArgName("channels")->Arg(2)->Unit(benchmark::kMillisecond);

// CPU time of the calling thread only: time spent descheduled does not count, nor does work done
// on other threads. Only differences between two readings are meaningful.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Takes the vector by value because sorting reorders it. {3, 1, 2} gives 2, {1, 2, 3, 4} gives
// 2.5, and an empty vector gives 0. One disturbed iteration barely moves a median, while it would
// pull a mean.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

// Ours and the SoundTouch library on the same second of audio, one after the other in every
// iteration, the library set up as ours is (setup 0) or at its own defaults (setup 1, whose
// anti-alias filter is the like-for-like setting); counters: each one's median CPU time per frame
// (ns) and the ratio of the medians.
void BM_PitchShifter48k_VsSoundTouch(benchmark::State& state) {
    if (!bench::SoundTouchPitchShifter::available()) return state.SkipWithError("libsoundtouch not installed");
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    PitchShifter ours;
    if (!ours.configure(kRate, channels, kCents)) return state.SkipWithError("configure failed");
    bench::SoundTouchPitchShifter peer(kRate, channels, kCents,
                                       state.range(1) == 0 ? bench::SoundTouchPitchShifter::Setup::AsOurs
                                                           : bench::SoundTouchPitchShifter::Setup::Defaults);
    const auto in = pitchtest::sineFrames(440.0, kRate, kRate, channels);
    auto block = in;
    std::vector<float> out(in.size());
    std::vector<double> oursSeconds, peerSeconds;
    for (auto _ : state) {
        // Three clock readings split the iteration: t0 to t1 is ours, t1 to t2 is the library.
        // Both run within the same short stretch of time, so a change in machine load tends to hit
        // both.
        const double t0 = threadSeconds();
        for (std::uint32_t done = 0; done < kRate; done += kBlock)
            ours.process(block.data() + done * channels, kBlock, channels);
        benchmark::ClobberMemory();
        const double t1 = threadSeconds();
        for (std::uint32_t done = 0; done < kRate; done += kBlock)
            peer.process(in.data() + done * channels, out.data() + done * channels, kBlock);
        benchmark::ClobberMemory();
        const double t2 = threadSeconds();
        oursSeconds.push_back(t1 - t0);
        peerSeconds.push_back(t2 - t1);
        // Our shifter worked in place, so restore the sine for the next iteration. This comes
        // after t2 and counts for neither side.
        std::copy(in.begin(), in.end(), block.begin());
    }
    // Seconds per second of audio become nanoseconds per frame: a median of 4.8 ms gives 1e9 *
    // 0.0048 / 48000 = 100.
    const double oursNs = 1e9 * median(oursSeconds) / kRate, peerNs = 1e9 * median(peerSeconds) / kRate;
    state.counters["ours_ns_per_frame"] = oursNs;
    state.counters["soundtouch_ns_per_frame"] = peerNs;
    // Below 1 means ours used less CPU time. The guard avoids dividing by zero when no time was
    // recorded.
    state.counters["ratio"] = peerNs > 0.0 ? oursNs / peerNs : 0.0;
    bench::labelVectorPath(state);
}
// Two channel counts times two setups make four runs, each held to at least two seconds so that
// the medians rest on more iterations.
BENCHMARK(BM_PitchShifter48k_VsSoundTouch)
    ->ArgNames({"channels", "setup"})
    ->ArgsProduct({{2, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// Returns null when the configuration is refused, so callers test the pointer before use.
std::unique_ptr<SpectralPitchShifter> makeSpectral(std::uint32_t channels, std::uint32_t quality) {
    auto shifter = std::make_unique<SpectralPitchShifter>();
    if (!shifter->configure({kRate, channels, kCents, quality, 0, 0.0f})) return nullptr;
    return shifter;
}

// The spectral shifter on the same job, quality 0 (1024-point frames) and 1 (2048).
void BM_SpectralPitchShifter48k(benchmark::State& state) {
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    const auto quality = static_cast<std::uint32_t>(state.range(1));
    auto shifter = makeSpectral(channels, quality);
    if (!shifter) return state.SkipWithError("configure failed");
    auto frames = pitchtest::sineFrames(440.0, kRate, kRate, channels);
    for (auto _ : state) {
        for (std::uint32_t done = 0; done < kRate; done += kBlock)
            shifter->process(frames.data() + done * channels, kBlock, channels);
        benchmark::ClobberMemory();
    }
    setRealTimeFactor(state, kRate);
    // Builds a second shifter with the same channels and quality, again outside the timing loop,
    // and shifts a copy of the 1 kHz sine in place.
    state.counters["pitch_error_cents"] = pitchErrorCents(channels, [&](const std::vector<float>& in, std::size_t n) {
        auto fresh = makeSpectral(channels, quality);
        auto out = in;
        for (std::size_t done = 0; done + kBlock <= n; done += kBlock)
            fresh->process(out.data() + done * channels, kBlock, channels);
        return out;
    });
}
BENCHMARK(BM_SpectralPitchShifter48k)
    ->ArgNames({"channels", "quality"})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond);

// Ours against Rubber Band's two engines on the same second of audio, alternately in every
// iteration (bench/dsp/alternating.hpp).
void pitchAgainstRubberBand(benchmark::State& state, bench::RubberBandPitchShifter::Engine engine,
                            const std::string& peerName) {
    if (!bench::RubberBandPitchShifter::available()) return state.SkipWithError("librubberband not installed");
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    PitchShifter ours;
    if (!ours.configure(kRate, channels, kCents)) return state.SkipWithError("configure failed");
    bench::RubberBandPitchShifter peer(kRate, channels, kCents, kBlock, engine);
    const auto in = pitchtest::sineFrames(440.0, kRate, kRate, channels);
    auto block = in;
    std::vector<float> out(in.size());
    bench::alternate(
        state, peerName, kRate,
        [&] {
            // Our side overwrites block while the peer only reads in, so each turn starts by
            // restoring the input. Here the copy is part of our callback, unlike in the SoundTouch
            // comparison, where it follows the last clock reading.
            std::copy(in.begin(), in.end(), block.begin());
            for (std::uint32_t done = 0; done < kRate; done += kBlock)
                ours.process(block.data() + done * channels, kBlock, channels);
        },
        [&] {
            for (std::uint32_t done = 0; done < kRate; done += kBlock)
                peer.process(in.data() + done * channels, out.data() + done * channels, kBlock);
        });
}
void BM_PitchShifter48k_VsRubberBandR2(benchmark::State& state) {
    pitchAgainstRubberBand(state, bench::RubberBandPitchShifter::Engine::R2, "r2");
}
// The iteration count is fixed instead of being chosen from the run time; each iteration carries
// one second of audio through both shifters.
BENCHMARK(BM_PitchShifter48k_VsRubberBandR2)->ArgName("channels")->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(9);
void BM_PitchShifter48k_VsRubberBandR3(benchmark::State& state) {
    pitchAgainstRubberBand(state, bench::RubberBandPitchShifter::Engine::R3, "r3");
}
BENCHMARK(BM_PitchShifter48k_VsRubberBandR3)->ArgName("channels")->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(5);

// The spectral shifter against Rubber Band R3 (its finer engine; window 0 its standard window, 1
// its short one) on a second of white noise, the hardest input for both (peaks everywhere),
// alternately in every iteration.
void BM_SpectralPitchShifter48k_VsRubberBandR3(benchmark::State& state) {
    if (!bench::RubberBandPitchShifter::available()) return state.SkipWithError("librubberband not installed");
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    const auto quality = static_cast<std::uint32_t>(state.range(1));
    auto ours = makeSpectral(channels, quality);
    if (!ours) return state.SkipWithError("configure failed");
    bench::RubberBandPitchShifter peer(kRate, channels, kCents, kBlock,
                                       state.range(2) == 0 ? bench::RubberBandPitchShifter::Engine::R3
                                                           : bench::RubberBandPitchShifter::Engine::R3Short);
    std::vector<float> in(std::size_t(kRate) * channels);
    // A fixed seed gives the same noise in every run, so results can be compared.
    std::uint32_t seed = 12345u;
    for (auto& x : in) {
        // Unsigned arithmetic wraps modulo 2^32, which this generator relies on. The first step
        // from 12345 gives 87628868.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly and scale to the range from -0.5 up to but not
        // including 0.5. For 87628868 the shift leaves 342300, which becomes about -0.48. Samples
        // are drawn one after another across the interleaved channels, so each channel gets
        // different noise.
        x = 0.5f * (float(seed >> 8) / float(1u << 24) * 2.0f - 1.0f);
    }
    auto block = in;
    std::vector<float> out(in.size());
    bench::alternate(
        state, "r3", kRate,
        [&] {
            std::copy(in.begin(), in.end(), block.begin());
            for (std::uint32_t done = 0; done < kRate; done += kBlock)
                ours->process(block.data() + done * channels, kBlock, channels);
        },
        [&] {
            for (std::uint32_t done = 0; done < kRate; done += kBlock)
                peer.process(in.data() + done * channels, out.data() + done * channels, kBlock);
        });
}
// Eight combinations: two channel counts, two quality levels and two window lengths.
BENCHMARK(BM_SpectralPitchShifter48k_VsRubberBandR3)
    ->ArgNames({"channels", "quality", "window"})
    ->ArgsProduct({{2, 8}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

// Worker side of a configuration change: a new holder configured for the stream.
void BM_PitchShifterConfigure(benchmark::State& state) {
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        // Allocation, configuration and the release at the end of the loop body are all inside the
        // timing.
        auto holder = std::make_unique<PitchShifter>();
        benchmark::DoNotOptimize(holder->configure(kRate, channels, kCents));
    }
}
BENCHMARK(BM_PitchShifterConfigure)->ArgName("channels")->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);

// Real-time side: adoption and the crossfade (lookahead plus 5 ms, two chains running), beyond
// what the same frames cost without a change.
void BM_PitchShifterHandOver(benchmark::State& state) {
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    // kRate / 200 is 240 frames, the 5 ms part of the fade.
    const std::uint32_t fadeFrames = pitchLookaheadFrames(kRate) + kRate / 200;
    auto live = std::make_unique<PitchShifter>();
    live->configure(kRate, channels, kCents);
    // The extra block is needed because the timed loop takes whole blocks and can overrun
    // fadeFrames by up to 479. A fade of 1000 would end at frame 1440, within the 1480 held here.
    auto frames = pitchtest::sineFrames(440.0, kRate, fadeFrames + kBlock, channels);
    // Gives the live shifter real audio history before the first hand-over, outside the timing.
    live->process(frames.data(), fadeFrames, channels);
    for (auto _ : state) {
        // Building and configuring the successor is the worker's job, measured by
        // BM_PitchShifterConfigure, so the clock stops for it.
        state.PauseTiming();
        auto next = std::make_unique<PitchShifter>();
        next->configure(kRate, channels, kCents - 100.0f);
        state.ResumeTiming();
        // Passes a raw pointer while live keeps ownership, so the old shifter has to stay alive
        // until the fade loop is done.
        next->adoptPrevious(live.get());
        for (std::uint32_t done = 0; done < fadeFrames; done += kBlock)
            next->process(frames.data() + done * channels, kBlock, channels);
        state.PauseTiming();
        // Destroys the old shifter and makes the new one live for the next iteration; the clock is
        // stopped so that freeing memory does not count as real-time cost.
        live = std::move(next);
        state.ResumeTiming();
    }
    // Reports the fade length, without which the time per hand-over cannot be set against the cost
    // of ordinary frames.
    state.counters["crossfade_frames"] = fadeFrames;
}
BENCHMARK(BM_PitchShifterHandOver)->ArgName("channels")->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
