#include "calibration/published_calibration.hpp"

#include "storage/atomic_file_write.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace zemb {

using nlohmann::json;

std::uint64_t readSequenceNumber(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        if (value.get<std::int64_t>() < 0) throw std::invalid_argument("Invalid calibration sequence");
        return value.get<std::uint64_t>();
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // The fraction is dropped; 2^64 itself is already out of range, and a negative value
        // would wrap to a sequence that shuts out every later set.
        if (!std::isfinite(v) || v < 0.0 || v >= 18446744073709551616.0)
            throw std::invalid_argument("Invalid calibration sequence");
        return static_cast<std::uint64_t>(v);
    }
    return value.get<std::uint64_t>();  // the library's type error
}

void readPublishedSource(const json& value, PublishedSource& source, std::string_view builtInDatabaseUrl) {
    source.sourceUrl = canonicalSourceUrl(value.at("sourceUrl").get<std::string>());
    if (source.sourceUrl.empty()) throw std::invalid_argument("A calibration names no source");
    const json& author = value.at("author");
    source.author.name = author.at("name").get<std::string>();
    source.author.role = author.at("role").get<std::string>();
    if (source.author.role != "owner" && source.author.role != "reviewer")
        throw std::invalid_argument("Unknown calibration author role");
    source.updatedUtc.clear();
    if (const auto it = value.find("updatedUtc"); it != value.end()) source.updatedUtc = it->get<std::string>();
    SourceRegistryState registry;
    readSourceRegistryState(value.at("registry"), registry, builtInDatabaseUrl);
    source.registry = std::move(registry);
    source.signedByTrustedKey = false;
    if (const auto it = value.find("signedByTrustedKey"); it != value.end())
        source.signedByTrustedKey = it->get<bool>();
    source.payloadSha256.clear();
    if (const auto it = value.find("payloadSha256"); it != value.end()) source.payloadSha256 = it->get<std::string>();
    source.signedEnvelope.clear();
    if (const auto it = value.find("signedEnvelope"); it != value.end()) source.signedEnvelope = it->get<std::string>();
}

void readPublishedCalibration(const json& document, PublishedCalibration& calibration,
                              std::string_view builtInDatabaseUrl) {
    const json& schema = document.at("schema");
    if (!schema.is_number() || schema != 1) throw std::invalid_argument("Unsupported published calibration schema");
    const std::uint64_t sequence = readSequenceNumber(document.at("sequence"));
    const json& list = document.at("sources");
    if (!list.is_array()) (void)list.get<std::vector<json>>();  // the library's type error
    std::vector<PublishedSource> sources;
    for (const json& entry : list) readPublishedSource(entry, sources.emplace_back(), builtInDatabaseUrl);
    calibration.sequence = sequence;
    calibration.sources = std::move(sources);
}

json writePublishedSource(const PublishedSource& source) {
    json entry{{"sourceUrl", source.sourceUrl},
               {"author", {{"name", source.author.name}, {"role", source.author.role}}},
               {"updatedUtc", source.updatedUtc},
               {"registry", writeSourceRegistryState(source.registry)},
               {"signedByTrustedKey", source.signedByTrustedKey},
               {"payloadSha256", source.payloadSha256}};
    if (!source.signedEnvelope.empty()) entry["signedEnvelope"] = source.signedEnvelope;
    return entry;
}

json writePublishedCalibration(const PublishedCalibration& calibration) {
    json sources = json::array();
    for (const PublishedSource& source : calibration.sources) sources.push_back(writePublishedSource(source));
    return json{{"schema", 1}, {"sequence", calibration.sequence}, {"sources", std::move(sources)}};
}

std::string compactJsonLine(const json& document) { return document.dump() + "\n"; }

std::string publishedSourcesText(const std::vector<PublishedSource>& sources) {
    json list = json::array();
    for (const PublishedSource& source : sources) list.push_back(writePublishedSource(source));
    return compactJsonLine(json{{"schema", 1}, {"sources", std::move(list)}});
}

bool writePublishedSources(const std::filesystem::path& path, const std::vector<PublishedSource>& sources,
                           std::string& error) {
    return writeFileAtomically(path, publishedSourcesText(sources), error, true);
}

}  // namespace zemb
