// A graph-database site's phone book (its list of brands and devices) with the configuration
// script beside it, cut by "\n--\n". Failures come back in the catalog's error; the JSON
// library's errors pass through to the indexing job, as the indexer's contract says.
#include "fuzz_input.hpp"
#include "graph_databases/graph_indexing.hpp"
#include "graph_databases/script_scanning.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>

using namespace zemb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> parts = fuzz::inputParts(fuzz::asText(data, size), 2);
    SourceCatalog catalog;
    try {
        const std::string config = stripScriptComments(parts[1]);
        parsePhoneBook(catalog, "https://graph.example/db/", parts[0], config);
        if (catalog.error.empty())
            for (const CatalogEntry& entry : catalog.entries)
                if (entry.fileStem.empty()) std::abort();
        // A phone book that gave no entry and skipped one is refused with the reason, unless the
        // database protects its measurements (then it lists none anyway).
        std::string protection = configValue(config, "protected_measurements");
        for (char& c : protection)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const bool protects = protection == "true" || protection == "yes" || protection == "1";
        if (catalog.error.empty() && catalog.entries.empty() && !protects)
            for (const std::string& note : catalog.notes)
                if (note.rfind("Skipped ", 0) == 0) std::abort();
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
