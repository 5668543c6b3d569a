// The processing object's stages on one period (48 kHz stereo, 480 frames): hum removal, the
// channel swap, the crossfeed, the convolution stage with a short response filtered directly and a
// one-second response through the partitioned engines, and the soundboard mixer.
#include "tallomir/windows/apo-runtime/stages/channel_swap.hpp"
#include "tallomir/windows/apo-runtime/stages/convolution_assembly.hpp"
#include "tallomir/windows/apo-runtime/stages/crossfeed.hpp"
#include "tallomir/windows/apo-runtime/stages/hum_canceller.hpp"
#include "tallomir/windows/apo-runtime/stages/soundboard_feed.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace tallomir::windows;

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kFrames = 480;

std::vector<float> noise(std::size_t n, float scale, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-scale, scale);
    std::vector<float> v(n);
    for (auto& x : v) x = uniform(random);
    return v;
}

void humRemoval(benchmark::State& state) {
    auto bank = std::make_unique<HumCancellerBank>();
    const HumSettings settings{1, 50.0f, 20, 180.0f, 15.0f};
    auto block = noise(2 * kFrames, 0.3f, 1);
    for (auto _ : state) {
        bank->run(settings, kRate, block.data(), kFrames, 2);
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(humRemoval);

void channelSwapRamp(benchmark::State& state) {
    ChannelSwap swap;
    auto block = noise(2 * kFrames, 0.3f, 2);
    float target = 1.0f;
    for (auto _ : state) {
        swap.setTarget(target, kFrames);
        target = 1.0f - target;
        swap.process(block.data(), kFrames, 2);
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(channelSwapRamp);

void crossfeed(benchmark::State& state) {
    auto processor = std::make_unique<CrossfeedProcessor>();
    processor->applySettings(crossfeedConfigure(0.7f, 100.0f, 700.0f, kRate), 0);
    auto block = noise(2 * kFrames, 0.3f, 3);
    for (auto _ : state) {
        processor->processBlock(block.data(), kFrames, 2);
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(crossfeed);

// Convolution of one period, frame by frame as the pipeline calls it; range(0) taps per channel.
void convolution(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    RuntimeControlBlock payload = initRuntimeControlBlock();
    payload.enabled = 1;
    payload.convolutionEnabled = 1;
    payload.irFrames = frames;
    payload.irChannels = 2;
    payload.partitioned = frames > kMaxDirectTaps ? 1 : 0;
    const auto response = noise(2 * static_cast<std::size_t>(frames), 0.01f, 4);
    auto stage = std::make_unique<ConvolutionStage>();
    if (!assembleConvolutionStage(*stage, kRate, 2, response.data(), response.size(), frames, 2, payload)) {
        state.SkipWithError("assembly refused");
        return;
    }
    auto block = noise(2 * kFrames, 0.3f, 5);
    for (auto _ : state) {
        for (std::uint32_t f = 0; f < kFrames; ++f) stage->processFrame(block.data() + 2 * f, 2);
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(convolution)->Arg(512)->Arg(48000);

void soundboardMixing(benchmark::State& state) {
    auto feed = std::make_unique<SoundboardFeedRecord>();
    feed->active = 1;
    feed->counterFrequency = 10'000'000;
    feed->streams[0] = {kRate, 0, 0, 1 << 30, 1 << 30};
    SoundboardFeedReader reader;
    auto block = noise(2 * kFrames, 0.3f, 6);
    std::int64_t now = 10'000'000;
    for (auto _ : state) {
        mixSoundboardFeed(feed.get(), reader, {now += 100'000, kRate}, block.data(), kFrames, 2);
        reader.readPosition = (1 << 30) - 4096;  // stays inside the written frames
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(soundboardMixing);

}  // namespace

// The program's main is the object benchmark's: both files are one benchmark program.
