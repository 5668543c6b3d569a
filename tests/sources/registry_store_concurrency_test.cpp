// The process-wide registry store under concurrent readers: every reader sees whole snapshots
// in the order they were installed, and a snapshot it holds never changes under it.
#include "graph_databases/graph_indexing.hpp"
#include "sources/source_registry_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zemb {
namespace {

TEST(RegistryStoreConcurrency, ReadersSeeWholeSnapshotsInInstallOrder) {
    SourceRegistryStore& store = SourceRegistryStore::instance();
    const auto saved = store.current();
    store.install(std::make_shared<const SourceRegistryState>());
    constexpr int kInstalls = 300;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            std::size_t lastSize = 0;
            std::uint64_t lastRevision = 0;
            while (!done.load()) {
                const std::uint64_t revision = store.revision();
                const auto snapshot = store.current();
                const std::size_t size = snapshot->sources.size();
                // Each snapshot holds sources 0..size-1, written before it was installed.
                for (std::size_t i = 0; i < size; ++i) {
                    if (snapshot->sources[i].name != std::to_string(i)) failures.fetch_add(1);
                }
                if (size < lastSize || revision < lastRevision) failures.fetch_add(1);
                lastSize = size;
                lastRevision = revision;
                if (snapshot->sources.size() != size) failures.fetch_add(1);  // held snapshots never change
            }
        });
    }

    const std::uint64_t startRevision = store.revision();
    for (int i = 0; i < kInstalls; ++i) {
        // Writers copy the current snapshot, change the copy and install it whole.
        auto next = std::make_shared<SourceRegistryState>(*store.current());
        SourceCatalog catalog;
        catalog.source.url = "https://db" + std::to_string(i) + ".example/";
        catalog.source.name = std::to_string(next->sources.size());
        upsertSourceRecord(*next, catalog);
        store.install(std::move(next));
    }
    done.store(true);
    for (std::thread& reader : readers) reader.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(store.revision(), startRevision + kInstalls);
    store.install(saved);
}

}  // namespace
}  // namespace zemb
