/*
 * Converts the measurement library between its JSON document and the lists held in memory, and
 * passes the origin of installed files to the source registry. Loading parses the file, then
 * builds each source and entry through small member readers that put a default in place of a bad
 * value. Saving builds the same members from a snapshot, so a key renamed on one side must be
 * renamed on the other. No state is kept between calls.
 */
#include "tabs/measurements/library/library_document.hpp"

#include <system_error>
#include <utility>

#include "measurements/measurement.hpp"
#include "measurements/source_preparation.hpp"
#include "sources/source_registry_store.hpp"
#include "storage/json_files.hpp"

namespace zemb {
namespace {

using nlohmann::json;

// A member of the wrong type takes its default instead of ending the program.
std::string textMember(const json& object, const char* key, const char* fallback = "") {
    // The end test must precede the type test, as a missing member has no value to inspect. A name
    // stored as the number 5 gives the fallback.
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// Only a JSON true counts: the number 1 and the text "true" both read as false.
bool boolMember(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::int32_t intMember(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return 0;
    // Read as 64 bits so that a value too large for the result is noticed before narrowing.
    // 3000000000 gives 0; it is neither wrapped nor clamped to the maximum.
    const auto value = it->get<std::int64_t>();
    return value < INT32_MIN || value > INT32_MAX ? 0 : static_cast<std::int32_t>(value);
}

// A missing or mistyped member becomes empty text and so an empty path, which
// rememberEntryProvenance skips.
std::filesystem::path pathMember(const json& object, const char* key) {
    try {
        return utf8ToPath(textMember(object, key));
    } catch (const std::system_error&) {
        return {};  // not UTF-8: as if nothing were installed
    }
}

MeasurementSourceEntry readSource(const json& object) {
    MeasurementSourceEntry source;
    source.id = textMember(object, "id");
    source.name = textMember(object, "name");
    source.url = textMember(object, "url");
    // Only the exact text "local" makes a local source. A missing, mistyped or unknown type reads
    // as web.
    source.kind =
        textMember(object, "type", "web") == "local" ? MeasurementSourceEntry::kLocal : MeasurementSourceEntry::kWeb;
    source.indexedCount = intMember(object, "indexedCount");
    return source;
}

MeasurementLibraryEntry readEntry(const json& object) {
    MeasurementLibraryEntry entry;
    entry.id = textMember(object, "id");
    entry.name = textMember(object, "name");
    entry.sourceId = textMember(object, "sourceId");
    entry.sourceName = textMember(object, "sourceName");
    entry.sourceUrl = textMember(object, "sourceUrl");
    entry.fileStem = textMember(object, "fileStem");
    entry.variantLabel = textMember(object, "variantLabel");
    // The one text member of an entry whose default is not empty.
    entry.driverType = textMember(object, "driverType", "Unknown");
    entry.localPath = pathMember(object, "localPath");
    entry.indexed = boolMember(object, "indexed");
    entry.installed = boolMember(object, "installed");
    return entry;
}

// The kind is stored as a word and not as its number, and readSource maps it back. A kind other
// than kLocal is written as "web".
json sourceObject(const MeasurementSourceEntry& source) {
    return json{{"id", source.id},
                {"name", source.name},
                {"url", source.url},
                {"type", source.kind == MeasurementSourceEntry::kLocal ? "local" : "web"},
                {"indexedCount", source.indexedCount}};
}

// The path conversion can throw, and writeLibraryDocument turns that into an error message.
json entryObject(const MeasurementLibraryEntry& entry) {
    return json{{"id", entry.id},
                {"name", entry.name},
                {"sourceId", entry.sourceId},
                {"sourceName", entry.sourceName},
                {"sourceUrl", entry.sourceUrl},
                {"fileStem", entry.fileStem},
                {"variantLabel", entry.variantLabel},
                {"driverType", entry.driverType},
                {"localPath", pathToUtf8(entry.localPath)},
                {"indexed", entry.indexed},
                {"installed", entry.installed}};
}

}  // namespace

json writeLibrary(const LibrarySnapshot& snapshot) {
    json document = json::object();
    json& sources = document["sources"] = json::array();
    for (const auto& source : snapshot.sources) sources.push_back(sourceObject(source));
    // The sources are complete before this second key is added, so the first reference is not used
    // after the document grows.
    json& measurements = document["measurements"] = json::array();
    for (const auto& entry : snapshot.entries) measurements.push_back(entryObject(entry));
    return document;
}

LibraryContent readLibrary(const json& document) {
    LibraryContent content;
    if (!document.is_object()) return content;
    // Each list is read independently: if "sources" is missing or not an array, the measurements
    // are still loaded.
    if (const auto it = document.find("sources"); it != document.end() && it->is_array()) {
        for (const auto& element : *it) {
            if (!element.is_object()) continue;
            auto source = readSource(element);
            // The source is built before its id is tested, so a mistyped id counts as missing:
            // {"id": 7, "name": "A"} is dropped. Kept elements stay in document order, and
            // repeated ids are not merged.
            if (!source.id.empty()) content.sources.push_back(std::move(source));
        }
    }
    if (const auto it = document.find("measurements"); it != document.end() && it->is_array()) {
        for (const auto& element : *it) {
            if (!element.is_object()) continue;
            auto entry = readEntry(element);
            if (!entry.id.empty()) content.entries.push_back(std::move(entry));
        }
    }
    return content;
}

LibraryLoad loadLibraryDocument(const std::filesystem::path& path) {
    LibraryLoad load;
    JsonDocumentRead read = readJsonDocument(path);
    // Valid JSON is not enough. A file holding just [] parses, but it falls through to be kept
    // aside like a damaged one.
    if (read.status == JsonReadStatus::Ok && read.value.is_object()) {
        load.content = readLibrary(read.value);
        return load;
    }
    std::error_code ec;
    // A missing file, or a folder standing at the path, is nothing of ours to keep.
    if (!std::filesystem::is_regular_file(path, ec)) return load;
    // An Ok status reaches this point only when the value was not an object, and the reader has no
    // error text for that case.
    const std::string reason =
        read.status == JsonReadStatus::Ok ? std::string("the document is not a JSON object") : read.error;
    // Stays true even when the move succeeds. Callers must look at keptAside too: if it is empty,
    // the old file is still at the path and must not be overwritten.
    load.unreadable = true;
    // The move comes before the notice because its outcome decides which sentence the user sees.
    load.keptAside = moveCorruptDocumentAside(path, reason);
    if (!load.keptAside.empty()) {
        load.notice = "The measurement library could not be read (" + reason + "); it was kept as " +
                      load.keptAside.filename().string() + " and a new library was started.";
    } else {
        load.notice = "The measurement library could not be read (" + reason +
                      ") and could not be kept aside; it will not be overwritten.";
    }
    return load;
}

void rememberEntryProvenance(SourceRegistryStore& store, const MeasurementLibraryEntry& entry) {
    if (!entry.installed || entry.localPath.empty() || entry.sourceUrl.empty()) return;
    // Serves only as a carrier for the source fields. It holds no curve, and the registry call
    // pairs it with the entry's local path.
    Measurement facts;
    facts.sourceUrl = entry.sourceUrl;
    facts.sourceId = entry.sourceId;
    facts.sourceFileStem = entry.fileStem;
    facts.variantLabel = entry.variantLabel;
    facts.driverType = entry.driverType;
    rememberMeasurementSource(store, entry.localPath, facts);
}

// Entries without an installed file or a source address are skipped by the call itself, so the
// full list can be passed.
void announceLibraryProvenance(SourceRegistryStore& store, const std::vector<MeasurementLibraryEntry>& entries) {
    for (const auto& entry : entries) rememberEntryProvenance(store, entry);
}

bool writeLibraryDocument(const std::filesystem::path& path, const LibrarySnapshot& snapshot, std::string& error) {
    // Cleared first so that a message from an earlier attempt does not survive a successful save.
    error.clear();
    try {
        // The document is built inside the try as well, since converting an entry's path can throw
        // before anything is written.
        return writeJsonFile(path, writeLibrary(snapshot), error, /*replaceExisting=*/true);
    } catch (const std::exception& e) {
        // A path that is not UTF-8 cannot be written into the document.
        error = "Cannot write " + path.string() + ": " + e.what();
        return false;
    }
}

}  // namespace zemb
