// Cost of one log call (format, lock, write, flush) from one thread and from eight at once.
#include "logging/logger.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <mutex>
#include <string>

namespace {

void openBenchLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        const auto folder = std::filesystem::temp_directory_path() / "zemb-bench-logging";
        std::filesystem::remove_all(folder);
        zemb::LogSink::instance().open({folder / "zembroline.log"});
    });
}

void BM_LogCall(benchmark::State& state) {
    openBenchLog();
    const std::string message = "Preset applied to endpoint {0.0.0.00000000}.{4c5f} in 12 ms";
    for (auto _ : state) zemb::logging::write(zemb::LogLevel::Info, "bench", message);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogCall)->Threads(1)->Threads(8)->UseRealTime();

void BM_FormatLineOnly(benchmark::State& state) {
    for (auto _ : state) {
        auto line = zemb::logging::formatLine(zemb::logging::timestampNow(), zemb::LogLevel::Info, 88, "bench",
                                              "Preset applied to endpoint in 12 ms");
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_FormatLineOnly);

}  // namespace

BENCHMARK_MAIN();
