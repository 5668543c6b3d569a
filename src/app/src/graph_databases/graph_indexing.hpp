#pragma once
// Indexing one online graph database into a catalog: the database's source record (name, rig,
// category and the evidence for them, data folder, channel and sample layout, its own
// calibration curve, the catalog's identities) and its measured devices from the phone book.
// Nothing is stored here; a completed catalog is merged into a registry with
// `upsertSourceRecord` inside the store's update.

#include "measurements/measurement_text.hpp"
#include "sources/source_records.hpp"
#include "sources/source_registry_state_fwd.hpp"
#include "sources/text_fetch.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zemb {

// One measured device variant.
struct CatalogEntry {
    std::string name;  // brand, model and variant label joined by blanks, trimmed
    std::string brand;
    std::string model;
    std::string fileStem;  // the measurement file name without channel suffix and extension
    std::string variantLabel;
    std::string modelKey;  // brand and model, trimmed and lower-cased
    DriverType driverType = DriverType::Unknown;
};

struct SourceCatalog {
    SourceRecord source;
    std::vector<CatalogEntry> entries;
    std::vector<ReviewerTarget> targets;
    std::vector<std::string> notes;
    std::string error;  // empty when indexing succeeded
};

struct TargetRefreshCounts {
    std::int32_t added = 0;
    std::int32_t updated = 0;
    std::int32_t removed = 0;  // left at 0 by upsertSourceRecord
};

// The built-in in-ear database measured on a B&K 5128, on the directory's host: the address the
// registry seeds as the B&K 5128 / IEM reference and upgrades older registry documents for.
std::string builtIn5128DatabaseUrl();

// Reads the database at `siteUrl`. Database failures come back in `error`; exceptions of the
// fetcher (a cancelled job) and of the JSON library pass through.
SourceCatalog indexGraphDatabase(const std::string& siteUrl, TextFetcher fetcher);

// Resets `catalog`, then fills its source facts and entries from the phone book and the
// comment-free configuration text.
void parsePhoneBook(SourceCatalog& catalog, const std::string& siteUrl, const std::string& phoneBookText,
                    const std::string& configText);

// A text gives one entry, an array its text elements, anything else none.
std::vector<std::string> jsonStringList(const nlohmann::json& value);

// Merges a completed catalog's source and targets into `state`; never fails.
TargetRefreshCounts upsertSourceRecord(SourceRegistryState& state, const SourceCatalog& catalog);

// A file name as one path segment of an address (every byte but letters, digits and "-._~"
// percent-encoded, "/" included).
std::string encodePathSegment(const std::string& name);

// How the database's data files are read: at most 16384 points, strict rows, no registry
// preparation; preserve-levels mode for curves (targets, bounds, native calibration), plain
// reading for measurement files.
MeasurementReadOptions dataFileReadOptions(bool preserveLevels);

// The data file at `url` through the fetcher (no form body, no referer).
TextFetchResult fetchDataFile(const TextFetcher& fetcher, const std::string& url);

}  // namespace zemb
