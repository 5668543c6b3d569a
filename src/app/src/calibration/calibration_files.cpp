#include "calibration/calibration_files.hpp"

#include "platform/crypto.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace zemb {

using nlohmann::json;

namespace {

bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool hasModelFor(const std::vector<CalibrationModel>& models, const std::string& url) {
    return std::any_of(models.begin(), models.end(), [&](const CalibrationModel& m) { return m.sourceUrl == url; });
}

bool memberEquals(const json& object, const char* key, const json& wanted, const json& missing) {
    const auto it = object.find(key);
    const json& value = it == object.end() ? missing : *it;
    return value.type() == wanted.type() || (value.is_number() && wanted.is_number()) ? value == wanted : false;
}

}  // namespace

std::string calibrationPayloadSha256(std::string_view payload) { return platform::toHex(platform::sha256(payload)); }

bool parseCalibrationFile(std::string_view payload, PublishedSource& source, std::string& error,
                          std::string_view builtInDatabaseUrl) {
    const json document = json::parse(payload, nullptr, false);
    const bool recognised = document.is_object() && memberEquals(document, "schema", 1, 0) &&
                            memberEquals(document, "kind", "zembroline-source-calibration", "") &&
                            memberEquals(document, "product", "zembroline", "") && document.contains("sourceUrl") &&
                            document["sourceUrl"].is_string() && document.contains("author") &&
                            document.contains("registry");
    if (!recognised) {
        error = "Not an Zembroline source calibration";
        return false;
    }
    json entry{{"sourceUrl", document["sourceUrl"]},
               {"author", document["author"]},
               {"updatedUtc", ""},
               {"registry", document["registry"]}};
    if (const auto issued = document.find("issuedUtc"); issued != document.end()) entry["updatedUtc"] = *issued;
    PublishedSource read;
    try {
        readPublishedSource(entry, read, builtInDatabaseUrl);
    } catch (const std::exception& e) {
        error = std::string("Unreadable calibration: ") + e.what();
        return false;
    }
    if (!hasModelFor(read.registry.models, read.sourceUrl) &&
        !hasModelFor(read.registry.universalModels, read.sourceUrl)) {
        error = "The calibration has no model for " + read.sourceUrl;
        return false;
    }
    source = std::move(read);
    return true;
}

CalibrationVerification verifyCalibrationSignature(std::string_view text, std::span<const TrustedFeedKey> keys,
                                                   bool acceptDevelopmentKeys, std::string_view builtInDatabaseUrl) {
    CalibrationVerification result;
    const json document = json::parse(text, nullptr, false);
    if (!document.is_object()) {
        result.error = "Not a calibration file";
        return result;
    }
    std::string payload(text);
    if (document.contains("payloadBase64")) {
        SignedEnvelopeResult envelope = parseSignedEnvelope(text, keys, acceptDevelopmentKeys);
        if (envelope.code != 0) {
            result.error = "The calibration's signature does not verify: " + envelope.message;
            return result;
        }
        payload = std::move(envelope.payload);
        result.signedByTrustedKey = true;
    }
    if (!parseCalibrationFile(payload, result.source, result.error, builtInDatabaseUrl)) return result;
    result.source.signedByTrustedKey = result.signedByTrustedKey;
    if (result.signedByTrustedKey) result.source.signedEnvelope = std::string(text);
    result.payloadSha256 = calibrationPayloadSha256(payload);
    result.source.payloadSha256 = result.payloadSha256;
    result.ok = true;
    return result;
}

CalibrationImportVerdict importCalibrationFile(const CalibrationVerification& verification,
                                               std::string_view chosenSourceUrl) {
    if (!verification.ok)
        return {CalibrationImportStatus::Refuse,
                verification.error.empty() ? std::string("Not a calibration file") : verification.error};
    const std::string chosen = canonicalSourceUrl(chosenSourceUrl);
    if (chosen != verification.source.sourceUrl)
        return {CalibrationImportStatus::Refuse,
                "This calibration is for " + verification.source.sourceUrl + ", not " + chosen + "."};
    if (!verification.signedByTrustedKey)
        return {CalibrationImportStatus::Confirm,
                "This calibration was not published by the Zembroline team. Import it anyway?"};
    return {CalibrationImportStatus::Import, "Imported the calibration for " + chosen + "."};
}

bool isPublishedCalibrationLink(std::string_view text, std::string_view downloadOrigin, std::string& link) {
    while (!text.empty() && isCSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isCSpace(text.back())) text.remove_suffix(1);
    if (std::any_of(text.begin(), text.end(), isCSpace)) return false;
    const std::string folder = std::string(downloadOrigin) + "/calibration/";
    constexpr std::string_view kExtension = ".zembcal";
    if (downloadOrigin.empty() || text.size() <= folder.size() + kExtension.size()) return false;
    if (!text.starts_with(folder) || !text.ends_with(kExtension)) return false;
    link = std::string(text);
    return true;
}

}  // namespace zemb
