// Library folder scan and search: reading and indexing 5000 measurement files,
// and filtering that index once per keystroke of a typed query.

#include "measurements/measurement_library.hpp"
#include "measurements/measurement_text.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace zemb;

constexpr int kFileCount = 5000;
const char* const brands[] = {"Sennheiser",   "Moondrop", "Etymotic", "Audeze",
                              "Beyerdynamic", "AKG",      "Sony",     "Truthear"};

// A folder of generated files: 200-point curves in the plain two-column form,
// spread over subfolders like a real library.
const fs::path& libraryFolder() {
    static const fs::path folder = [] {
        const fs::path root = fs::temp_directory_path() / "zemb-bench-measurement-library";
        fs::remove_all(root);
        for (int i = 0; i < kFileCount; ++i) {
            const fs::path sub = root / brands[i % 8];
            fs::create_directories(sub);
            std::ofstream out(sub / (std::string(brands[i % 8]) + " Model " + std::to_string(i) + ".txt"));
            out << "# generated\n";
            for (int k = 0; k < 200; ++k) {
                const double f = 20.0 * std::pow(1000.0, k / 199.0);
                out << f << ' ' << 5.0 * std::sin(k * 0.1 + i) << '\n';
            }
        }
        return root;
    }();
    return folder;
}

void BM_ScanAndIndexLibraryFolder(benchmark::State& state) {
    const fs::path& folder = libraryFolder();
    for (auto _ : state) {
        std::vector<MeasurementLibraryEntry> entries;
        scanLocalMeasurementFolder(entries, folder);
        std::vector<LibraryIndexRecord> records;
        records.reserve(entries.size());
        for (const auto& e : entries)
            records.push_back({e.name, e.sourceName, e.fileStem, e.indexed, e.installed, e.sourceId});
        MeasurementLibraryIndex index;
        index.rebuild(records, {"db-a", "db-b"});
        benchmark::DoNotOptimize(index.filter(0, "", "").size());
    }
    state.counters["files"] = kFileCount;
}
BENCHMARK(BM_ScanAndIndexLibraryFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SearchPerKeystroke(benchmark::State& state) {
    std::vector<LibraryIndexRecord> records;
    for (int i = 0; i < kFileCount; ++i)
        records.push_back(
            {std::string(brands[i % 8]) + " Model " + std::to_string(i), "Local file", "", false, true, "local"});
    MeasurementLibraryIndex index;
    index.rebuild(records, {});
    const std::string query = "moondrop model 12";
    std::size_t keystroke = 0;
    for (auto _ : state) {
        // One keystroke: the query grows by a character (and starts again when typed out).
        keystroke = keystroke % query.size() + 1;
        benchmark::DoNotOptimize(index.filter(0, query.substr(0, keystroke), "").size());
    }
}
BENCHMARK(BM_SearchPerKeystroke)->Unit(benchmark::kMicrosecond);

void BM_ReadMeasurementFile(benchmark::State& state) {
    const fs::path file = libraryFolder() / "Moondrop" / "Moondrop Model 1.txt";
    for (auto _ : state) benchmark::DoNotOptimize(loadMeasurementFileDefaults(file));
}
BENCHMARK(BM_ReadMeasurementFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
