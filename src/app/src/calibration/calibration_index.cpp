#include "calibration/calibration_index.hpp"

#include "calibration/calibration_files.hpp"

#include <nlohmann/json.hpp>

#include <set>

namespace zemb {

using nlohmann::json;

namespace {

std::string hostOf(std::string_view origin) {
    if (const auto scheme = origin.find("://"); scheme != std::string_view::npos) origin.remove_prefix(scheme + 3);
    return std::string(origin.substr(0, origin.find('/')));
}

}  // namespace

std::string updateCalibrationsFromIndex(const CalibrationIndexSettings& settings, const OriginFetch& fetch,
                                        FetchCancellation& cancellation) {
    if (settings.registry == nullptr || !fetch) return "Calibrations unavailable";
    const PublishedCalibration current = settings.registry->publishedCalibration();
    IndexContract contract;
    contract.url = settings.origin + "/updates/calibration/zembroline/index.json";
    contract.maxBytes = kCalibrationDownloadLimit;
    contract.kind = "zembroline-calibration-index";
    contract.trustedKeys = settings.trustedKeys;
    contract.acceptDevelopmentKeys = settings.acceptDevelopmentKeys;
    contract.statePath = settings.statePath;
    contract.currentSequence = current.sequence;
    const IndexContractResult index = checkIndexContract(contract, fetch, cancellation);
    switch (index.code) {
        case 0: return "Calibrations unavailable: " + index.message;
        case 1: return "Calibrations refused: " + index.message;
        case 2: return "Calibrations up to date (" + std::to_string(current.sources.size()) + " sources)";
        default: break;
    }
    const json payload = json::parse(index.payload, nullptr, false);
    if (!payload.is_object() || !payload.contains("sources") || !payload["sources"].is_array())
        return "Calibrations refused: the index is not what the contract says";

    PublishedCalibration next;
    next.sequence = index.sequence;
    std::set<std::string> seen;
    for (const json& entry : payload["sources"]) {
        const bool complete = entry.is_object() && entry.contains("sourceUrl") && entry["sourceUrl"].is_string() &&
                              entry.contains("url") && entry["url"].is_string() && entry.contains("sha256") &&
                              entry["sha256"].is_string();
        if (!complete) return "Calibrations refused: an index entry is incomplete";
        const std::string address = canonicalSourceUrl(entry["sourceUrl"].get<std::string>());
        if (!seen.insert(address).second) return "Calibrations refused: " + address + " is listed twice";
        std::string link;
        if (!isPublishedCalibrationLink(entry["url"].get<std::string>(), settings.downloadOrigin, link))
            return "Calibrations refused: " + address + " is not served from " + hostOf(settings.downloadOrigin);
        const std::string sha = entry["sha256"].get<std::string>();
        const auto unchanged =
            std::find_if(current.sources.begin(), current.sources.end(), [&](const PublishedSource& s) {
                return s.sourceUrl == address && !s.payloadSha256.empty() && s.payloadSha256 == sha;
            });
        if (unchanged != current.sources.end()) {
            next.sources.push_back(*unchanged);
            continue;
        }
        std::string body, error;
        const std::string url = settings.origin + link.substr(settings.downloadOrigin.size());
        if (!fetch(url, kCalibrationDownloadLimit, std::nullopt, body, {}, cancellation, error))
            return "Calibrations unavailable: " + error;
        CalibrationVerification verified =
            verifyCalibrationSignature(body, settings.trustedKeys, settings.acceptDevelopmentKeys,
                                       settings.builtInDatabaseUrl);
        if (!verified.ok || !verified.signedByTrustedKey)
            return "Calibrations refused: " + address + ": " +
                   (verified.error.empty() ? std::string("not signed") : verified.error);
        if (verified.payloadSha256 != sha || verified.source.sourceUrl != address)
            return "Calibrations refused: " + address + " does not match the index";
        verified.source.signedEnvelope.clear();  // the published set is trusted through the index
        next.sources.push_back(std::move(verified.source));
    }
    const std::size_t count = next.sources.size();
    std::string error;
    if (!settings.registry->installPublishedCalibration(std::move(next), error))
        return "Calibrations not saved: " + error;
    (void)writeContentHighWater(settings.statePath, index.sequence);
    return "Calibrations updated (" + std::to_string(count) + " sources)";
}

std::string runContentUpdates(const CalibrationIndexSettings& calibrations, const TargetIndexSettings& targets,
                              const OriginFetch& fetch, FetchCancellation& cancellation) {
    const std::string targetStatus = updateTargetsFromIndex(targets, fetch, cancellation);
    const std::string calibrationStatus = updateCalibrationsFromIndex(calibrations, fetch, cancellation);
    return calibrationStatus + ". " + targetStatus;
}

}  // namespace zemb
