// The widget gallery frame: building it with the widget library and drawing it with the CPU
// rasterizer, and the allocations of a steady gallery frame (operator new and the UI library's
// allocator together).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "allocation_counter.hpp"
#include "gallery.hpp"
#include "ui/ui_rasterizer.hpp"

namespace zemb {
namespace {

testing::WidgetGallery& gallery() {
    static testing::WidgetGallery* g = [] {
        testing::countUiAllocations();
        return new testing::WidgetGallery(1700, 900, 1.0f, Theme{});
    }();
    return *g;
}

void BM_GalleryFrameBuildAndRaster(benchmark::State& state) {
    testing::WidgetGallery& g = gallery();
    UiRasterizer rasterizer(-1);
    for (auto _ : state) {
        rasterizer.invalidate();
        ImDrawData* data = g.buildFrame();
        benchmark::DoNotOptimize(rasterizer.render(*data, 1, 1, g.ui.width, g.ui.height, g.ui.atlas).size());
    }
    g.buildFrame();
    const long before = testing::allocationCount.load();
    g.buildFrame();
    const long steady = testing::allocationCount.load() - before;
    state.counters["allocsPerSteadyFrame"] = double(steady);
    static bool printed = false;
    if (!printed) std::printf("gallery: %ld allocations in a steady frame (UI build only)\n", steady);
    printed = true;
}
BENCHMARK(BM_GalleryFrameBuildAndRaster)->Unit(benchmark::kMillisecond);

void BM_GalleryFrameBuildOnly(benchmark::State& state) {
    testing::WidgetGallery& g = gallery();
    for (auto _ : state) benchmark::DoNotOptimize(g.buildFrame());
}
BENCHMARK(BM_GalleryFrameBuildOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zemb
