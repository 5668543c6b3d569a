// The widget gallery frame: building it with the widget library and drawing it with the CPU
// rasterizer, and the allocations of a steady gallery frame (operator new and the UI library's
// allocator together).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "gallery.hpp"
#include "ui/ui_rasterizer.hpp"

// The replacements pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> gAllocations{0};
void* countedImGuiAlloc(size_t size, void*) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size);
}
void imGuiFree(void* p, void*) { std::free(p); }
}  // namespace

void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zemb {
namespace {

testing::WidgetGallery& gallery() {
  static testing::WidgetGallery* g = [] {
    ImGui::SetAllocatorFunctions(countedImGuiAlloc, imGuiFree);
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
  const long before = gAllocations.load();
  g.buildFrame();
  const long steady = gAllocations.load() - before;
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
