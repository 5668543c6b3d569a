// The binaural render node with 30 routes: preparation time, real-time cost per 256-frame block
// with the head still and with the head turning (every route moves, the update budget applies),
// and the node's memory.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "binaural_node_setup.hpp"
#include "dsp/binaural/binaural_render_node.hpp"

namespace {

using namespace zemb;

constexpr std::uint32_t kBlock = 256;
constexpr std::uint32_t kChannels = 8;

// 8 channels encoded with 1024-tap filters, 30 routes each fed through 2048 taps, a table of 48
// directions with 512-tap responses.
testing::BinauralNodeSetup& setup() {
    static testing::BinauralNodeSetup s = [] {
        std::mt19937 rng(30);
        return testing::BinauralNodeSetup::busy(30, kChannels, 512, 1024, 2048, rng);
    }();
    return s;
}

void BM_BinauralNode30Routes_Prepare(benchmark::State& state) {
    const BinauralRenderConfig config = setup().config();
    for (auto _ : state) {
        BinauralRenderHolder node;
        if (BinauralRenderNode::prepare(node, config, kBlock) != kBinauralPrepared) state.SkipWithError("prepare");
        benchmark::DoNotOptimize(node.get());
    }
}
BENCHMARK(BM_BinauralNode30Routes_Prepare)->Unit(benchmark::kMillisecond);

void BM_BinauralNode30Routes_Block256(benchmark::State& state) {
    const bool turning = state.range(0) != 0;
    BinauralRenderHolder node;
    if (BinauralRenderNode::prepare(node, setup().config(), kBlock) != kBinauralPrepared) {
        state.SkipWithError("prepare");
        return;
    }
    std::mt19937 random(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<std::vector<float>> input(kChannels, std::vector<float>(kBlock * 64));
    for (auto& channel : input)
        for (float& x : channel) x = d(random);
    std::vector<float> left(kBlock), right(kBlock);
    std::vector<const float*> pointers(kChannels);
    std::size_t block = 0;
    std::uint64_t updates = 0;
    for (auto _ : state) {
        for (std::uint32_t c = 0; c < kChannels; ++c) pointers[c] = input[c].data() + (block % 64) * kBlock;
        // One degree per block about a tilted axis: every route moves past the update threshold.
        const double angle = turning ? 0.5 * static_cast<double>(block) * 3.141592653589793 / 180.0 : 0.0;
        const double q[4] = {std::cos(angle), 0.3 * std::sin(angle), 0.9 * std::sin(angle),
                             0.316227766 * std::sin(angle)};
        BinauralRenderNode::process(node, pointers.data(), kChannels, left.data(), right.data(), kBlock, q);
        updates += node->lastBlockUpdates();
        benchmark::DoNotOptimize(left.data());
        ++block;
    }
    state.counters["routeUpdatesPerBlock"] = static_cast<double>(updates) / static_cast<double>(block);
    state.counters["nodeMiB"] = static_cast<double>(BinauralRenderNode::memoryBytes(node)) / 1048576.0;
}
BENCHMARK(BM_BinauralNode30Routes_Block256)->Arg(0)->Arg(1)->ArgNames({"turning"})->Unit(benchmark::kMicrosecond);

}  // namespace
