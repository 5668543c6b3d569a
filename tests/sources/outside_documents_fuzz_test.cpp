// Phone books and registry documents come from outside: mutated forms of valid ones must end in
// a catalog, a sentence or the JSON library's own error, never in undefined behaviour (the
// sanitizers watch these runs).
#include "graph_databases/graph_indexing.hpp"
#include "sources/source_registry_state.hpp"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

namespace zemb {
namespace {

std::string mutated(const std::string& text, std::mt19937& random) {
    std::string out = text;
    const std::string bytes = "[]{}\",:0123456789.-eE \\ntruefalsenull\xff";
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < edits && !out.empty(); ++i) {
        const std::size_t at = random() % out.size();
        switch (random() % 3) {
            case 0: out[at] = bytes[random() % bytes.size()]; break;
            case 1: out.erase(at, 1 + random() % 8); break;
            default: out.insert(at, 1, bytes[random() % bytes.size()]); break;
        }
    }
    return out;
}

TEST(OutsideDocumentsFuzz, PhoneBooksEndInACatalogOrAnError) {
    const std::string book =
        "[{\"name\":[\"Acme\",\"A\"],\"phones\":[{\"name\":\"One\",\"file\":[\"Acme One\",\"Acme One B\"],"
        "\"suffix\":[\"(foam)\"],\"driverType\":\"Dynamic\"},{\"name\":[\"Two\"],\"file\":\"Acme Two\"}]},"
        "{\"name\":\"Zed\",\"phones\":[{\"file\":\"Zed\"}]}]";
    std::mt19937 random(11);
    int catalogs = 0;
    for (int round = 0; round < 3000; ++round) {
        SourceCatalog catalog;
        try {
            parsePhoneBook(catalog, "https://example.org/db/", mutated(book, random), "DIR = 'data/'");
            if (catalog.error.empty()) {
                ++catalogs;
                for (const CatalogEntry& entry : catalog.entries) EXPECT_FALSE(entry.fileStem.empty());
            }
        } catch (const nlohmann::json::exception&) {
            // A value of the wrong type, or names that are not UTF-8, end indexing with the
            // library's error.
        }
    }
    EXPECT_GT(catalogs, 0);
}

TEST(OutsideDocumentsFuzz, RegistryDocumentsEndInAStateOrAnError) {
    SourceRegistryState original;
    SourceRecord source;
    source.url = "https://example.org/db/";
    source.nativeCalibrationHz = {20.0f, 1000.0f};
    source.nativeCalibrationDb = {1.0f, -1.0f};
    original.sources.push_back(source);
    ReferenceSlot slot;
    slot.rig = RigFamily::Iec711;
    slot.category = DeviceKind::Iem;
    slot.sourceUrl = source.url;
    original.references.push_back(slot);
    const std::string document = writeSourceRegistryState(original).dump();
    std::mt19937 random(13);
    int states = 0;
    for (int round = 0; round < 3000; ++round) {
        const nlohmann::json parsed = nlohmann::json::parse(mutated(document, random), nullptr, false);
        if (parsed.is_discarded()) continue;
        SourceRegistryState state;
        try {
            readSourceRegistryState(parsed, state);
            ++states;
            // Whatever was accepted writes back and reads again unchanged.
            SourceRegistryState again;
            readSourceRegistryState(writeSourceRegistryState(state), again);
            EXPECT_EQ(writeSourceRegistryState(again), writeSourceRegistryState(state));
        } catch (const std::invalid_argument&) {
        } catch (const nlohmann::json::exception&) {}
    }
    EXPECT_GT(states, 0);
}

}  // namespace
}  // namespace zemb
