// Graph-database indexing.
//
// Index: phone book and source facts · indexing steps · merging into a registry
#include "graph_databases/graph_indexing.hpp"

#include "graph_databases/graph_site_discovery.hpp"
#include "graph_databases/graph_targets.hpp"
#include "graph_databases/phone_book_reading.hpp"
#include "measurements/measurement_text.hpp"
#include "sources/source_identity.hpp"
#include "sources/source_registry_store.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace zemb {

namespace {

const char* const kProtectedNote =
    "This database protects its measurements, so they are not listed. Its targets are still available.";

// The main site of the directory's host and the built-in in-ear database measured on a B&K 5128
// rig carry facts of their own.
constexpr const char* kMainSiteName = "Squiglink";
constexpr const char* kBuiltIn5128Name = "B&K 5128 in-ear database";
constexpr const char* kBuiltIn5128Evidence = "Built-in facts of the B&K 5128 in-ear database";

// A database marks its measurement files as protected in its configuration script.
bool declaresProtectedMeasurements(const std::string& config) {
    const std::string value = lowercaseAscii(configValue(config, "protected_measurements"));
    return value == "true" || value == "yes" || value == "1";
}

bool sameFloats(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i])) return false;
    }
    return true;
}

// num_samples as declared, clamped to 1..16. A count past the 32-bit range is no count at all:
// it ends the index with the conversion's error.
int declaredSamples(const std::string& digits) {
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return 1;
    const std::string significant = digits.substr(first);
    constexpr std::string_view kLargest = "2147483647";
    if (significant.size() > kLargest.size() || (significant.size() == kLargest.size() && significant > kLargest))
        throw std::out_of_range("stoi argument out of range");
    return std::clamp(std::stoi(significant), 1, 16);
}

}  // namespace

std::string builtIn5128DatabaseUrl() { return "https://" + lowercaseAscii(graphDirectorySettings().host) + "/5128/"; }

// ---------------------------------------------------------------------------------------------
// Phone book and source facts
// ---------------------------------------------------------------------------------------------

std::vector<std::string> jsonStringList(const nlohmann::json& value) {
    std::vector<std::string> out;
    if (value.is_string()) {
        out.push_back(value.get<std::string>());
    } else if (value.is_array()) {
        for (const nlohmann::json& element : value) {
            if (element.is_string()) out.push_back(element.get<std::string>());
        }
    }
    return out;
}

std::string encodePathSegment(const std::string& name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

MeasurementReadOptions dataFileReadOptions(bool preserveLevels) {
    MeasurementReadOptions options;
    options.preserveLevels = preserveLevels;
    options.maxPoints = 16384;
    options.prepareForRegistry = false;
    options.allowExtraColumn = true;  // strict rows: at most one further number
    return options;
}

TextFetchResult fetchDataFile(const TextFetcher& fetcher, const std::string& url) {
    TextFetchRequest request;
    request.url = url;
    return fetcher(request);
}

void parsePhoneBook(SourceCatalog& catalog, const std::string& siteUrl, const std::string& phoneBookText,
                    const std::string& configText) {
    catalog = SourceCatalog{};
    SourceRecord& source = catalog.source;
    source.url = canonicalSourceUrl(siteUrl);
    source.name = configValue(configText, "siteTitle");
    if (source.name.empty()) source.name = siteUrl;

    source.rigLabel = configValue(configText, "rig_description");
    source.rig = rigFromText(source.rigLabel);
    source.inferred = source.rigLabel.empty();
    source.evidence = source.rigLabel.empty() ? "Rig not declared by source" : "Source rig_description";
    if (source.rig == RigFamily::Unknown) {
        if (const auto statement = measurementRigStatement(configText);
            statement && rigFromText(*statement) != RigFamily::Unknown) {
            source.rig = rigFromText(*statement);
            source.rigLabel = *statement;
            source.evidence = "Source's explicit measurement-rig statement";
            source.inferred = false;
        }
    }
    if (source.rig == RigFamily::Unknown) {
        const std::string watermark = configValue(configText, "watermark_text");
        if (rigFromText(watermark) != RigFamily::Unknown) {
            source.rig = rigFromText(watermark);
            source.rigLabel = watermark;
            source.evidence = "Rig inferred from source watermark";
        }
    }
    source.category = siteUrl.find("headphone") != std::string::npos ? DeviceKind::Headphone : DeviceKind::Unknown;

    const std::string site = canonicalSourceUrl(siteUrl);
    if (site == canonicalSourceUrl("https://" + graphDirectorySettings().host + "/")) {
        source.name = kMainSiteName;
        source.category = DeviceKind::Iem;
    } else if (site == builtIn5128DatabaseUrl()) {
        if (source.name == siteUrl) source.name = kBuiltIn5128Name;
        source.rig = RigFamily::Bk5128;
        source.rigLabel = "B&K 5128 (4620)";
        source.category = DeviceKind::Iem;
        source.inferred = false;
        source.evidence = kBuiltIn5128Evidence;
    }
    if (siteUrl.find("/iem/") != std::string::npos || siteUrl.find("iem.html") != std::string::npos) {
        source.category = DeviceKind::Iem;
    }
    if (source.category == DeviceKind::Unknown) {
        const std::string description = lowercaseAscii(configValue(configText, "page_description"));
        const DeviceKind before = source.category;
        if (description.find("iem") != std::string::npos || description.find("earphone") != std::string::npos) {
            if (description.find("headphone") == std::string::npos) source.category = DeviceKind::Iem;
        } else if (description.find("headphone") != std::string::npos) {
            source.category = DeviceKind::Headphone;
        }
        if (source.category != before) source.evidence += "; category from source page description";
    }
    source.nativeCalibrationName = configValue(configText, "measurement_calibration_file");
    source.defaultTips = configValue(configText, "default_tips");
    source.defaultPads = configValue(configText, "default_pads");
    if (source.defaultTips.empty()) {
        if (const auto tips = tipsNamedIn(source.rigLabel)) source.defaultTips = lowercaseAscii(trimWhitespace(*tips));
    }

    std::string firstSkipped;
    if (!readPhoneBookEntries(phoneBookText, catalog.entries, catalog.notes, &firstSkipped)) {
        catalog.error = "Source phone_book.json is not a valid catalog";
        return;
    }
    // A phone book of which nothing could be read is no catalog either: an empty one would be
    // listed as a database without phones and without a reason. A database that protects its
    // measurements lists none anyway, and is still read for its targets.
    if (catalog.entries.empty() && !firstSkipped.empty() && !declaresProtectedMeasurements(configText)) {
        catalog.error = "No phone could be read from the phone book. " + firstSkipped;
        return;
    }
    // A declared value that is not valid UTF-8 cannot be written: the JSON writer's error ends
    // the index.
    source.catalogBaseIdentity = fnv1a64Hex(catalogBaseText(catalog, configValue(configText, "DIR")));
    source.catalogIdentity = catalogIdentityOf(source);
}

// ---------------------------------------------------------------------------------------------
// Indexing steps
// ---------------------------------------------------------------------------------------------

namespace {

// A real database's page, scripts, phone book, calibration and targets come to a few megabytes;
// the budget keeps a broken or hostile site from making one index download without end.
constexpr std::uint64_t kIndexByteBudget = 64ull * 1024 * 1024;

SourceCatalog indexSteps(const std::string& siteUrl, const TextFetcher& fetcher) {
    SourceCatalog catalog;
    const std::string site = canonicalSourceUrl(siteUrl);
    if (site.empty()) {
        catalog.error = "Invalid source URL";
        return catalog;
    }
    std::string pageText, pageError;
    std::vector<std::string> discoveryNotes;
    const std::string config =
        stripScriptComments(discoverGraphConfig(site, fetcher, pageText, pageError, &discoveryNotes));
    if (!pageError.empty()) {
        catalog.source.url = site;
        catalog.error = "Cannot inspect source graph loader: " + pageError;
        return catalog;
    }
    const std::string declaredDir = configValue(config, "DIR");
    const std::string dataFolder = resolveRelativeUrl(site, declaredDir.empty() ? "data/" : declaredDir);
    const std::string declaredBook = configValue(config, "PHONE_BOOK");
    const std::string bookUrl =
        declaredBook.empty() ? dataFolder + "phone_book.json" : resolveRelativeUrl(site, declaredBook);
    const TextFetchResult book = fetchDataFile(fetcher, bookUrl);
    if (!book.error.empty()) {
        catalog.source.url = site;
        catalog.error = book.error;
        return catalog;
    }
    parsePhoneBook(catalog, site, book.text, config);
    if (!catalog.error.empty()) return catalog;
    catalog.notes.insert(catalog.notes.begin(), discoveryNotes.begin(), discoveryNotes.end());

    SourceRecord& source = catalog.source;
    source.dataUrl = dataFolder;
    std::string measurementFolder = configValue(config, "PHONE_MEASUREMENT");
    if (!measurementFolder.empty()) {
        if (measurementFolder.back() != '/') measurementFolder += '/';
        source.dataUrl = resolveRelativeUrl(site, measurementFolder);
    }
    if (declaresProtectedMeasurements(config)) {
        source.measurementsProtected = true;
        catalog.entries.clear();
        catalog.notes.emplace_back(kProtectedNote);
    }
    if (const auto list = bracketedListOf(config, "default_channels")) {
        const std::vector<std::string> channels = quotedStrings(*list);
        const bool usable =
            !channels.empty() && channels.size() <= 8 &&
            std::all_of(channels.begin(), channels.end(), [](const std::string& c) { return c == "L" || c == "R"; });
        if (usable) source.channels = channels;
    }
    if (source.category == DeviceKind::Unknown) {
        const auto current = SourceRegistryStore::instance().current();
        for (const SourceRecord& known : current->sources) {
            if (known.url == site) {
                source.category = known.category;
                break;
            }
        }
    }
    if (source.category == DeviceKind::Unknown) {
        std::string ignored;
        for (const SourceRecord& listed : readSiteDirectory(ignored, fetcher)) {
            if (listed.url == site) {
                source.category = listed.category;
                break;
            }
        }
    }
    if (const auto digits = digitsAfter(config, "num_samples")) source.samples = declaredSamples(*digits);
    if (!source.nativeCalibrationName.empty()) {
        const TextFetchResult file =
            fetchDataFile(fetcher, dataFolder + encodePathSegment(source.nativeCalibrationName + ".txt"));
        const auto curve = file.error.empty()
                               ? parseMeasurementText(file.text, "native calibration", dataFileReadOptions(true))
                               : nullptr;
        if (curve) {
            source.nativeCalibrationHz = curve->frequencies;
            source.nativeCalibrationDb = curve->levelsDb;
            for (float& level : source.nativeCalibrationDb) level = -level;
            source.nativeCalibrationIdentity = nativeCalibrationIdentityOf(source);
        } else {
            catalog.notes.emplace_back("Native source calibration could not be downloaded");
        }
    }
    readGraphTargets(catalog, site, dataFolder, config, fetcher);
    source.catalogIdentity = catalogIdentityOf(source);
    return catalog;
}

}  // namespace

SourceCatalog indexGraphDatabase(const std::string& siteUrl, TextFetcher fetcher) {
    // A value of the wrong kind in the site's files raises the JSON library's error, which ends
    // the index and reaches the caller with its message.
    return indexSteps(siteUrl, budgetedFetcher(std::move(fetcher), kIndexByteBudget));
}

// ---------------------------------------------------------------------------------------------
// Merging into a registry
// ---------------------------------------------------------------------------------------------

TargetRefreshCounts upsertSourceRecord(SourceRegistryState& state, const SourceCatalog& catalog) {
    TargetRefreshCounts counts;
    if (!catalog.error.empty()) return counts;
    const std::string key = canonicalSourceUrl(catalog.source.url);
    SourceRecord record = catalog.source;
    const auto existing = std::find_if(state.sources.begin(), state.sources.end(),
                                       [&key](const SourceRecord& s) { return s.url == key; });
    if (existing == state.sources.end()) {
        state.sources.push_back(record);
    } else {
        const SourceRecord& previous = *existing;
        if (record.rig == RigFamily::Unknown || previous.metadataOverridden) {
            record.rig = previous.rig;
            record.rigLabel = previous.rigLabel;
            record.evidence = previous.evidence;
            record.inferred = previous.inferred;
        }
        if (record.category == DeviceKind::Unknown || previous.metadataOverridden) record.category = previous.category;
        record.metadataOverridden = previous.metadataOverridden;
        if (!record.nativeCalibrationName.empty() && record.nativeCalibrationHz.empty() &&
            record.nativeCalibrationName == previous.nativeCalibrationName) {
            record.nativeCalibrationHz = previous.nativeCalibrationHz;
            record.nativeCalibrationDb = previous.nativeCalibrationDb;
            record.nativeCalibrationIdentity = previous.nativeCalibrationIdentity;
        }
        if (!record.catalogBaseIdentity.empty()) record.catalogIdentity = catalogIdentityOf(record);
        const bool unchanged = record.catalogIdentity == previous.catalogIdentity &&
                               sameFloats(record.nativeCalibrationHz, previous.nativeCalibrationHz) &&
                               sameFloats(record.nativeCalibrationDb, previous.nativeCalibrationDb) &&
                               record.rig == previous.rig && record.category == previous.category;
        if (!unchanged) {
            // The source's catalog changed, so the models trained on it no longer apply.
            std::erase_if(state.models,
                          [&key](const CalibrationModel& m) { return m.sourceUrl == key || m.referenceUrl == key; });
        }
        *existing = record;
    }
    for (ReviewerTarget target : catalog.targets) {
        target.rig = record.rig;
        target.category = record.category;
        const auto found = std::find_if(state.targets.begin(), state.targets.end(),
                                        [&target](const ReviewerTarget& t) { return t.id == target.id; });
        if (found == state.targets.end()) {
            state.targets.push_back(std::move(target));
            ++counts.added;
        } else if (found->contentId != target.contentId || found->diffuseField != target.diffuseField) {
            if (found->metadataOverridden) {
                target.metadataOverridden = true;
                target.rig = found->rig;
                target.category = found->category;
            }
            *found = std::move(target);
            ++counts.updated;
        }
    }
    return counts;
}

}  // namespace zemb
