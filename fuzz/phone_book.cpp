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
        parsePhoneBook(catalog, "https://graph.example/db/", parts[0], stripScriptComments(parts[1]));
        if (catalog.error.empty())
            for (const CatalogEntry& entry : catalog.entries)
                if (entry.fileStem.empty()) std::abort();
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
