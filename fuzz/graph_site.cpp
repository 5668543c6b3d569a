// A graph-database site as the indexer downloads it: its page, configuration scripts, phone book,
// calibration and target files, and the public directory of sites. The input holds the site's
// texts cut by "\n--\n" (page, script, phone book, data file, directory); a fetcher hands each
// address the text of its kind. Failures come back in the catalog's error; the JSON library's
// errors pass through to the indexing job, as the indexer's contract says.
#include "fuzz_input.hpp"
#include "graph_databases/graph_indexing.hpp"
#include "graph_databases/graph_site_discovery.hpp"
#include "graph_databases/script_scanning.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

using namespace zemb;

namespace {

bool endsWith(const std::string& text, std::string_view end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The most lists and objects the text opens inside one another (outside its texts).
std::size_t nesting(const std::string& text) {
    std::size_t open = 0, most = 0;
    bool quoted = false, escaped = false;
    for (const char c : text) {
        if (quoted) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '[' || c == '{') {
            most = std::max(most, ++open);
        } else if ((c == ']' || c == '}') && open > 0) {
            --open;
        }
    }
    return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> parts = fuzz::inputParts(fuzz::asText(data, size), 5);
    const std::string& page = parts[0];
    const std::string& script = parts[1];
    const std::string& book = parts[2];
    const std::string& file = parts[3];
    const std::string& directory = parts[4];
    const std::string directoryUrl = graphDirectorySettings().directoryUrl;
    int requests = 0;
    const TextFetcher fetcher = [&](const TextFetchRequest& request) {
        TextFetchResult result;
        if (++requests > 64) {
            result.error = "Too many requests.";
            return result;
        }
        const std::string& url = request.url;
        if (url == directoryUrl) result.text = directory;
        else if (endsWith(url, ".js")) result.text = script;
        else if (endsWith(url, ".json")) result.text = book;
        else if (endsWith(url, ".txt")) result.text = file;
        else if (endsWith(url, "/")) result.text = page;
        else result.error = "Not found.";
        if (result.error.empty() && result.text.empty()) {
            result.error = "Not found.";
            result.httpStatus = 404;
        } else {
            result.httpStatus = 200;
        }
        return result;
    };
    try {
        const SourceCatalog catalog = indexGraphDatabase("https://graph.example/site/", fetcher);
        if (catalog.error.empty())
            for (const CatalogEntry& entry : catalog.entries)
                if (entry.fileStem.empty()) std::abort();
    } catch (const nlohmann::json::exception&) {
    } catch (const std::out_of_range&) {  // a declared count past the 32-bit range
    }

    std::string error;
    try {
        const std::vector<SourceRecord> records = readSiteDirectory(error, fetcher);
        // A directory past the size, or nesting past the depth, is refused whole, with its reason.
        const bool overLimits =
            directory.size() > kMaxSiteDirectoryBytes || nesting(directory) > kMaxSiteDocumentDepth;
        if (overLimits && (error.empty() || !records.empty())) std::abort();
    } catch (const nlohmann::json::exception&) {
    }
    // The script scanner's pieces on the page and script alone.
    (void)configScriptReferences(page);
    const std::string stripped = stripScriptComments(script);
    (void)configValue(stripped, "DIR");
    (void)bracketedListOf(stripped, "default_channels");
    (void)bracketedListsAfterColon(stripped, "targets");
    (void)diffuseFieldLists(stripped);
    (void)digitsAfter(stripped, "num_samples");
    (void)measurementRigStatement(stripped);
    (void)tipsNamedIn(stripped);
    (void)resolveRelativeUrl("https://graph.example/site/", page.substr(0, 200));
    return 0;
}
