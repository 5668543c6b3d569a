// Measurement-source work that grows with the size of a database or a registry: reading a
// phone book of 5,000 devices into a catalog, and writing a registry document with 100 models.
#include "graph_databases/graph_indexing.hpp"
#include "sources/source_registry_state.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string phoneBookOf(int devices) {
    std::string book = "[";
    for (int brand = 0; brand * 50 < devices; ++brand) {
        if (brand > 0) book += ",";
        book += "{\"name\":\"Brand " + std::to_string(brand) + "\",\"phones\":[";
        for (int phone = 0; phone < 50 && brand * 50 + phone < devices; ++phone) {
            if (phone > 0) book += ",";
            const std::string model = "Model " + std::to_string(phone);
            book += "{\"name\":\"" + model + "\",\"file\":[\"Brand " + std::to_string(brand) + " " + model +
                    "\",\"Brand " + std::to_string(brand) + " " + model +
                    " foam\"],\"suffix\":[\"\",\"(foam)\"],"
                    "\"driverType\":\"Dynamic\"}";
        }
        book += "]}";
    }
    return book + "]";
}

void BM_IndexPhoneBookOf5000Devices(benchmark::State& state) {
    const std::string book = phoneBookOf(5000);
    const std::string config = "const DIR = 'data/'; siteTitle = 'Bench'; rig_description = 'IEC 711 using foam tips';";
    for (auto _ : state) {
        zemb::SourceCatalog catalog;
        zemb::parsePhoneBook(catalog, "https://bench.example/iem/", book, config);
        benchmark::DoNotOptimize(catalog.entries.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(book.size()));
}
BENCHMARK(BM_IndexPhoneBookOf5000Devices)->Unit(benchmark::kMillisecond);

void BM_RegistryWriteWith100Models(benchmark::State& state) {
    zemb::SourceRegistryState registry;
    for (int i = 0; i < 100; ++i) {
        zemb::CalibrationModel model;
        model.id = "model-" + std::to_string(i);
        model.sourceUrl = "https://source" + std::to_string(i) + ".example/";
        model.referenceUrl = "https://reference.example/";
        for (int k = 0; k < 384; ++k) {
            model.freqsHz.push_back(20.0f * static_cast<float>(k + 1));
            model.correctionDb.push_back(0.01f * static_cast<float>(k % 17));
        }
        registry.models.push_back(std::move(model));
    }
    for (auto _ : state) {
        const std::string text = zemb::writeSourceRegistryState(registry).dump();
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_RegistryWriteWith100Models)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
