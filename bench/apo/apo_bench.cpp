// One 480-frame period of 48 kHz stereo through the processing object's stages: passthrough with
// meters, the ten-band equalizer beside the bare cascade of the DSP core, the worst chain a runtime
// allows, and the adoption of a changed runtime from the mapped file.
#include "dsp/biquad_design.hpp"
#include "tallomir/windows/apo-runtime/processing_state.hpp"
#include "tallomir/windows/apo-runtime/runtime_application.hpp"
#include "tallomir/windows/runtime_control_object.hpp"
#include "tallomir/windows/runtime_control_writer.hpp"

#include "alternating.hpp"
#include "biquad_pair_cascade.hpp"
#include "equalizer_bands.hpp"
#include "peers.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using tallomir::apo::ProcessingState;
using tallomir::windows::RuntimeControlBlock;

// Builds runtime control blocks in code, applies them to a processing state and times the pipeline
// on a sample buffer. equalizer() turns a band list into a block, stateWith() yields a state that
// has adopted it, and runPeriods() loops over the result. The buffers are filled once before
// timing, so each period works on what the one before left there. The adoption benchmark runs no
// audio and instead times the copy and apply of a freshly published block.
constexpr std::uint32_t kFrames = 480;

std::vector<zemb::EQBand> tenBands() {
    std::vector<zemb::EQBand> bands;
    // Centres lie an octave apart, from 31.25 Hz at i = 0 to 16000 Hz at i = 9, which stays below
    // the 24 kHz Nyquist limit. Even bands cut by 2 dB and odd ones boost by 3 dB.
    for (int i = 0; i < 10; ++i)
        bands.push_back({zemb::EQFilterType::Peaking, 31.25f * std::pow(2.0f, float(i)), i % 2 ? 3.0f : -2.0f, 1.4f, true});
    return bands;
}

// The list must fit mainSections, as its length is used unchecked.
RuntimeControlBlock equalizer(const std::vector<zemb::EQBand>& bands, std::uint32_t enabled) {
    auto block = tallomir::windows::initRuntimeControlBlock();
    block.enabled = enabled;
    block.sampleRate = 48000;
    block.transitionMs = 5;
    // Linear gain, about -6 dB. BM_AdoptChangedRuntime compares against this exact value to toggle
    // it, so change both together.
    block.preampLinear = 0.5f;
    block.bandCount = static_cast<std::uint32_t>(bands.size());
    for (std::size_t i = 0; i < bands.size(); ++i) {
        // Coefficients hold for one sample rate only, so the design rate must equal
        // block.sampleRate.
        const auto c = zemb::designBandBiquad(bands[i], 48000.0);
        block.mainSections[i] = {float(c.b0), float(c.b1), float(c.b2), float(c.a1), float(c.a2)};
    }
    return block;
}

std::vector<float> signal() {
    std::vector<float> samples(kFrames * 2);
    // The index counts samples, not frames, so left and right take neighbouring points of one
    // sine. Each channel advances 0.02 radians per frame, about 153 Hz at 48 kHz.
    for (std::uint32_t i = 0; i < samples.size(); ++i) samples[i] = 0.25f * std::sin(0.01f * float(i));
    return samples;
}

std::unique_ptr<ProcessingState> stateWith(const RuntimeControlBlock& block, std::uint32_t channels = 2) {
    auto state = std::make_unique<ProcessingState>();
    // The format comes first, so the block is applied to a state that already has its rate and
    // channel count.
    state->configureFormat(48000, channels);
    tallomir::apo::applyRuntimeToState(*state, block);
    return state;
}

// The state must be a stereo one, because signal() supplies only 960 samples for the 480 frames.
void runPeriods(benchmark::State& bench, ProcessingState& state) {
    auto samples = signal();
    for (auto _ : bench) {
        tallomir::apo::runProcessingPipeline(state, samples.data(), kFrames);
        benchmark::DoNotOptimize(samples.data());
    }
}

void BM_PassthroughWithMeters(benchmark::State& bench) {
    auto state = stateWith(equalizer({}, 0));
    runPeriods(bench, *state);
}
BENCHMARK(BM_PassthroughWithMeters);

void BM_BareTenBandCascade(benchmark::State& bench) {
    zemb::testing::BiquadPairCascade sections;
    // These designs skip the float narrowing and the 0.5 preamp of equalizer(), so the gap to
    // BM_TenBandEqualizer includes the preamp as well as the object's own work.
    for (const auto& band : tenBands()) sections.add(zemb::designBandBiquad(band, 48000.0));
    auto samples = signal();
    for (auto _ : bench) {
        sections.run(samples.data(), kFrames);
        benchmark::DoNotOptimize(samples.data());
    }
}
BENCHMARK(BM_BareTenBandCascade);

void BM_TenBandEqualizer(benchmark::State& bench) {
    auto state = stateWith(equalizer(tenBands(), 1));
    runPeriods(bench, *state);
}
BENCHMARK(BM_TenBandEqualizer);

// Every section of every bank, the dynamics, hum removal and crossfeed, and an equalizer
// crossfade that never ends (a new cascade arrives before each period).
void BM_WorstChain(benchmark::State& bench) {
    auto block = equalizer(tenBands(), 1);
    block.bandCount = 128;
    block.leftBandCount = block.rightBandCount = 128;
    for (std::uint32_t i = 0; i < 128; ++i) {
        // Repeats the ten designed sections through the bank: index 10 takes section 0 and index
        // 127 takes section 7. Sections 0 to 9 are assigned to themselves, so the source stays
        // intact.
        block.mainSections[i] = block.mainSections[i % 10];
        block.leftSections[i] = block.rightSections[i] = block.mainSections[i % 10];
    }
    block.compressorEnabled = block.gateEnabled = block.noiseReductionEnabled = 1;
    block.humRemovalEnabled = 1;
    block.crossfeed = tallomir::windows::crossfeedConfigure(0.5f, 200.0f, 2000.0f, 48000);
    // A period lasts 10 ms, so a 250 ms transition spans 25 periods and is still running when the
    // next block arrives one period later.
    block.transitionMs = 250;
    auto state = stateWith(block);
    auto samples = signal();
    float tweak = 1.0f;
    for (auto _ : bench) {
        // The state starts with a preamp of 0.5, so the first pass must already differ: it applies
        // 0.4995, the next 0.5, and so on.
        tweak = tweak == 1.0f ? 0.999f : 1.0f;
        block.preampLinear = 0.5f * tweak;
        // Applying the block is kept out of the timing, which covers the pipeline alone.
        bench.PauseTiming();
        tallomir::apo::applyRuntimeToState(*state, block);
        bench.ResumeTiming();
        tallomir::apo::runProcessingPipeline(*state, samples.data(), kFrames);
        benchmark::DoNotOptimize(samples.data());
    }
}
BENCHMARK(BM_WorstChain);

// A changed runtime taken from the mapped file by the real-time thread and applied.
void BM_AdoptChangedRuntime(benchmark::State& bench) {
    std::vector<std::uint8_t> file(tallomir::windows::kRuntimeFileBytes);
    auto block = equalizer(tenBands(), 1);
    tallomir::windows::publishControlBlock(file.data(), file.size(), block,
                                           tallomir::windows::PitchAcknowledgementWrite::Copy);
    // One view serves the whole run because later publications rewrite the same buffer, which is
    // never resized.
    const auto view = tallomir::windows::objectRuntimeView(file.data(), file.size());
    auto state = stateWith(block);
    auto scratch = std::make_unique<RuntimeControlBlock>();
    std::uint32_t last = 0xFFFFFFFFu;
    for (auto _ : bench) {
        bench.PauseTiming();
        // Gives every publication a different payload from the last: 0.4 first, then 0.5. The
        // comparison is exact because both values come from the same literals.
        block.preampLinear = block.preampLinear == 0.5f ? 0.4f : 0.5f;
        tallomir::windows::publishControlBlock(file.data(), file.size(), block,
                                               tallomir::windows::PitchAcknowledgementWrite::Copy);
        bench.ResumeTiming();
        // The payload lands in scratch, and the state is touched only after a complete copy; with
        // another outcome it keeps its previous runtime.
        if (tallomir::windows::copyNewerRuntimePayload(view, last, *scratch) ==
            tallomir::windows::RuntimeCopyOutcome::Copied)
            tallomir::apo::applyRuntimeToState(*state, *scratch);
        benchmark::DoNotOptimize(state.get());
    }
}
BENCHMARK(BM_AdoptChangedRuntime);

// The object's whole pipeline with an equalizer of `bands` peaking bands on `channels` channels,
// alternated in every iteration with a peer on the same channels: ffmpeg's `equalizer` chain
// (peer 0) or the DSP core's bare cascade on each channel pair (peer 1), whose ratio is what the
// object adds to the cascade.
void BM_ObjectEqualizer_Vs(benchmark::State& bench) {
    const auto count = static_cast<int>(bench.range(0));
    const auto channels = static_cast<std::uint32_t>(bench.range(1));
    const bool againstFfmpeg = bench.range(2) == 0;
    std::vector<zemb::EQBand> bands;
    for (const auto& b : zemb::bench::equalizerBands(count))
        bands.push_back({zemb::EQFilterType::Peaking, float(b.frequency), float(b.gainDb), float(b.q), true});
    auto state = stateWith(equalizer(bands, 1), channels);
    std::vector<float> samples(std::size_t{kFrames} * channels);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.25f * std::sin(0.01f * float(i));
    auto ours = [&] {
        tallomir::apo::runProcessingPipeline(*state, samples.data(), kFrames);
        benchmark::DoNotOptimize(samples.data());
    };
    if (againstFfmpeg) {
        // Checked before the peer is constructed. SkipWithError does not leave the function, hence
        // the return.
        if (!zemb::bench::FfmpegEqualizerChain::available()) {
            bench.SkipWithError("ffmpeg's libavfilter is not installed (cmake/bench-packages.txt)");
            return;
        }
        zemb::bench::FfmpegEqualizerChain peer(zemb::bench::equalizerBands(count), 48000, kFrames, int(channels));
        if (!peer.ok()) {
            bench.SkipWithError("the equalizer chain could not be built");
            return;
        }
        zemb::bench::alternate(bench, "ffmpeg", kFrames, ours, [&] { peer.processBlock(); });
        return;
    }
    // One cascade per channel pair keeps the filter memories apart: 8 channels give four cascades.
    // The channel count must be even, or the last channel would have no peer.
    std::vector<zemb::testing::BiquadPairCascade> chains(channels / 2);
    std::vector<std::vector<float>> pairs(channels / 2, signal());
    for (auto& chain : chains)
        for (const auto& b : bands) chain.add(zemb::designBandBiquad(b, 48000.0));
    zemb::bench::alternate(bench, "bare_cascade", kFrames, ours, [&] {
        for (std::size_t p = 0; p < chains.size(); ++p) chains[p].run(pairs[p].data(), kFrames);
        benchmark::DoNotOptimize(pairs.data());
    });
}
// The product gives eight runs, and the names follow the order of range(0), range(1) and range(2).
BENCHMARK(BM_ObjectEqualizer_Vs)
    ->ArgNames({"bands", "channels", "peer"})
    ->ArgsProduct({{10, 20}, {2, 8}, {0, 1}});

}  // namespace

// Stands outside the unnamed namespace because it defines the program's main.
BENCHMARK_MAIN();
