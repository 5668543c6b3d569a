// Measurement-source work that grows with the size of a database or a registry: reading a
// phone book of 5,000 devices into a catalog, writing a registry document with 100 models, and
// the store's whole save of such a registry (validated, written to disk, installed).
#include "graph_databases/graph_indexing.hpp"
#include "sources/source_registry_state.hpp"
#include "sources/source_registry_store.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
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

// 100 accepted, current models of 384 points from 100 sources to one reference.
zemb::SourceRegistryState registryWith100CurrentModels() {
    using namespace zemb;
    SourceRegistryState registry;
    const std::string reference = "https://reference.example/";
    registry.sources.push_back({});
    registry.sources.back().url = reference;
    registry.sources.back().rig = RigFamily::Bk5128;
    registry.sources.back().category = DeviceKind::Iem;
    registry.sources.back().catalogIdentity = "reference-catalog";
    registry.setReference({RigFamily::Bk5128, DeviceKind::Iem, reference});
    for (int i = 0; i < 100; ++i) {
        SourceRecord source;
        source.url = "https://source" + std::to_string(i) + ".example/";
        source.rig = RigFamily::Iec711;
        source.category = DeviceKind::Iem;
        source.catalogIdentity = "catalog-" + std::to_string(i);
        CalibrationModel model;
        model.sourceUrl = source.url;
        model.referenceUrl = reference;
        model.sourceCatalogId = source.catalogIdentity;
        model.referenceCatalogId = "reference-catalog";
        model.sourceRig = RigFamily::Iec711;
        model.referenceRig = RigFamily::Bk5128;
        model.category = DeviceKind::Iem;
        model.accepted = true;
        model.pairCount = 12;
        model.rawRmse = 3.0f;
        model.correctedRmse = 1.0f;
        for (int k = 0; k < 384; ++k) {
            model.freqsHz.push_back(20.0f * static_cast<float>(k + 1));
            model.correctionDb.push_back(0.01f * static_cast<float>(k % 17));
        }
        model.supportMinDb.assign(384, -100.0f);
        model.supportMaxDb.assign(384, 100.0f);
        model.frequencyEnabled.assign(384, true);
        model.bands = {{20.0f, 3000.0f, 3.0f, 1.0f, 0.5f},
                       {3000.0f, 8000.0f, 3.0f, 1.0f, 0.5f},
                       {8000.0f, 20000.0f, 3.0f, 1.0f, 0.5f}};
        model.id = model.identity();
        registry.sources.push_back(std::move(source));
        registry.models.push_back(std::move(model));
    }
    return registry;
}

void BM_RegistryStoreSaveWith100Models(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / ("zemb-bench-registry-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    zemb::SourceRegistryStore& store = zemb::SourceRegistryStore::instance();
    std::string error;
    store.load({folder / "source-calibration.json", {}, {}},
               {std::make_shared<const zemb::SourceRegistryState>(), nullptr, nullptr}, error);
    const zemb::SourceRegistryState registry = registryWith100CurrentModels();
    for (auto _ : state) {
        if (!store.commit(registry, error)) state.SkipWithError(error.c_str());
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_RegistryStoreSaveWith100Models)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
