// The reference graph of the graph tests (two measurements, a target with its range, ten bands with
// their combined curve, handles and legend): one whole frame built and rasterised on the CPU, one
// frame after a band changed (the EQ curve and the band's curve are computed again), and a steady
// frame, whose allocations are counted.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "allocation_counter.hpp"
#include "graph_picture.hpp"
#include "ui/ui_rasterizer.hpp"

namespace zemb {
namespace {

constexpr int kWidth = 960, kHeight = 540;

struct Fixture {
    testing::GraphPicture picture{kWidth, kHeight};
    testing::ReferenceGraph reference;
    void frame() {
        picture.buildFrame([&](Scene2D& s) { reference.draw(s, kWidth, kHeight); });
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture;
    return *f;
}

void BM_GraphFrameBuildAndRaster(benchmark::State& state) {
    Fixture& f = fixture();
    UiRasterizer rasterizer(-1);
    for (auto _ : state) {
        rasterizer.invalidate();
        f.frame();
        benchmark::DoNotOptimize(rasterizer.render(*ImGui::GetDrawData(), 1, 1, kWidth, kHeight, f.picture.ui.atlas));
    }
}
BENCHMARK(BM_GraphFrameBuildAndRaster)->Unit(benchmark::kMillisecond);

void BM_GraphFrameAfterOneBandChange(benchmark::State& state) {
    Fixture& f = fixture();
    float step = 0.5f;
    for (auto _ : state) {
        f.reference.bands[5].gainDb += step;
        step = -step;
        f.frame();
    }
}
BENCHMARK(BM_GraphFrameAfterOneBandChange)->Unit(benchmark::kMicrosecond);

void BM_GraphSteadyFrame(benchmark::State& state) {
    Fixture& f = fixture();
    f.frame();
    for (auto _ : state) f.frame();
    // Allocations inside the graph's drawing alone, once without and once with the frequency labels
    // (whose placement is laid out afresh every frame).
    long counts[2] = {0, 0};
    for (int labels = 0; labels < 2; ++labels) {
        f.reference.frequencyLabels = labels == 1;
        f.frame();
        f.picture.buildFrame([&](Scene2D& s) {
            const long before = testing::allocationCount.load();
            f.reference.draw(s, kWidth, kHeight);
            counts[labels] = testing::allocationCount.load() - before;
        });
    }
    state.counters["allocsSteady"] = double(counts[0]);
    state.counters["allocsSteadyWithLabels"] = double(counts[1]);
    static bool printed = false;
    if (!printed)
        std::printf("graph: %ld allocations in a steady frame's drawing (%ld with frequency labels)\n", counts[0],
                    counts[1]);
    printed = true;
}
BENCHMARK(BM_GraphSteadyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zemb

BENCHMARK_MAIN();
