// A microphone's input chain for one 10 ms period (480 frames at 48 kHz, mono and stereo): hum
// removal, the preamp, ten equalizer bands, the compressor and the gate through the object's
// pipeline, beside the same stages' DSP called directly on the block (the hum canceller bank,
// the biquad cascade, then the compressor and gate per sample).
#include "dsp/biquad_design.hpp"
#include "dsp/biquad_section.hpp"
#include "tallomir/windows/apo-runtime/processing_state.hpp"
#include "tallomir/windows/apo-runtime/runtime_application.hpp"
#include "tallomir/windows/runtime_control_object.hpp"

#include "biquad_pair_cascade.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using tallomir::apo::ProcessingState;
using tallomir::windows::RuntimeControlBlock;

constexpr std::uint32_t kInputFrames = 480;

std::vector<zemb::EQBand> microphoneBands() {
    std::vector<zemb::EQBand> bands;
    bands.push_back({zemb::EQFilterType::HighPass, 80.0f, 0.0f, 0.7f, true});
    for (int i = 1; i < 10; ++i)
        bands.push_back({zemb::EQFilterType::Peaking, 62.5f * std::pow(2.0f, float(i)), i % 2 ? 2.5f : -3.0f, 1.2f, true});
    return bands;
}

// The chain the Input Correction tab publishes: hum removal first, then bands, compressor, gate.
RuntimeControlBlock inputChain(const std::vector<zemb::EQBand>& bands) {
    auto block = tallomir::windows::initRuntimeControlBlock();
    block.enabled = 1;
    block.sampleRate = 48000;
    block.transitionMs = 5;
    block.preampLinear = 0.8f;
    block.bandCount = static_cast<std::uint32_t>(bands.size());
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const auto c = zemb::designBandBiquad(bands[i], 48000.0);
        block.mainSections[i] = {float(c.b0), float(c.b1), float(c.b2), float(c.a1), float(c.a2)};
    }
    block.compressorEnabled = 1;
    block.gateEnabled = 1;
    block.stageCount = 3;
    block.stageOrder[0] = 0;
    block.stageOrder[1] = 2;
    block.stageOrder[2] = 3;
    block.humRemovalEnabled = 1;
    return block;
}

// Speech-like level with a 50 Hz hum.
std::vector<float> microphoneBlock(std::uint32_t channels) {
    std::vector<float> samples(kInputFrames * channels);
    for (std::uint32_t i = 0; i < samples.size(); ++i) {
        const float t = float(i / channels) / 48000.0f;
        samples[i] = 0.2f * std::sin(6.2831853f * 220.0f * t) + 0.05f * std::sin(6.2831853f * 50.0f * t);
    }
    return samples;
}

void BM_InputChainPipeline(benchmark::State& bench) {
    const auto channels = static_cast<std::uint32_t>(bench.range(0));
    auto state = std::make_unique<ProcessingState>();
    state->configureFormat(48000, channels);
    tallomir::apo::applyRuntimeToState(*state, inputChain(microphoneBands()));
    const auto source = microphoneBlock(channels);
    auto samples = source;
    for (auto _ : bench) {
        tallomir::apo::runProcessingPipeline(*state, samples.data(), kInputFrames);
        benchmark::DoNotOptimize(samples.data());
        // The same input every period, so the gate and hum stages keep working (both sides copy).
        std::copy(source.begin(), source.end(), samples.begin());
    }
}
BENCHMARK(BM_InputChainPipeline)->Arg(1)->Arg(2);

void BM_InputChainBareDsp(benchmark::State& bench) {
    const auto channels = static_cast<std::uint32_t>(bench.range(0));
    const RuntimeControlBlock block = inputChain(microphoneBands());
    auto state = std::make_unique<ProcessingState>();
    state->configureFormat(48000, channels);
    tallomir::apo::applyRuntimeToState(*state, block);
    const auto hum = tallomir::windows::humSettingsFromPayload(block);
    const auto bands = microphoneBands();
    std::vector<zemb::BiquadSection> mono(bands.size());
    zemb::testing::BiquadPairCascade stereo;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        mono[i].setCoefficients(zemb::designBandBiquad(bands[i], 48000.0));
        stereo.add(zemb::designBandBiquad(bands[i], 48000.0));
    }
    const auto source = microphoneBlock(channels);
    auto samples = source;
    for (auto _ : bench) {
        state->hum.run(hum, 48000, samples.data(), kInputFrames, channels);
        for (float& x : samples) x *= block.preampLinear;
        if (channels == 2)
            stereo.run(samples.data(), kInputFrames);
        else
            for (float& x : samples) {
                double y = x;
                for (auto& section : mono) y = section.process(y);
                x = static_cast<float>(y);
            }
        for (std::uint32_t f = 0; f < kInputFrames; ++f)
            for (std::uint32_t c = 0; c < channels; ++c) {
                float& x = samples[f * channels + c];
                x = state->processGate(c, state->processCompressor(c, x));
            }
        benchmark::DoNotOptimize(samples.data());
        std::copy(source.begin(), source.end(), samples.begin());
    }
}
BENCHMARK(BM_InputChainBareDsp)->Arg(1)->Arg(2);

}  // namespace
