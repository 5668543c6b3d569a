#include "sources/source_records.hpp"

#include "sources/json_numbers.hpp"

#include <cmath>
#include <stdexcept>

namespace zemb {

using nlohmann::json;

// ============================================================================
// Reviewer targets
// ============================================================================

ReviewerTarget readReviewerTarget(const json& value) {
    ReviewerTarget target;
    target.id = value.at("id").get<std::string>();
    target.name = value.at("name").get<std::string>();
    target.sourceUrl = canonicalSourceUrl(value.at("sourceUrl").get<std::string>());
    target.contentId = value.at("contentId").get<std::string>();
    std::string rig = "Unknown", category = "Unknown";
    readIfPresent(value, "rig", rig);
    readIfPresent(value, "category", category);
    target.rig = rigFromText(rig);
    target.category = deviceKindFromText(category);
    target.freqsHz = jsonToFloats(value.at("freqsHz"));
    target.spl = jsonToFloats(value.at("spl"));
    readIfPresent(value, "metadataOverridden", target.metadataOverridden);
    readIfPresent(value, "diffuseField", target.diffuseField);
    if (const auto it = value.find("lowerDb"); it != value.end()) target.lowerDb = jsonToFloats(*it);
    if (const auto it = value.find("upperDb"); it != value.end()) target.upperDb = jsonToFloats(*it);

    if (!hasValidFrequencyAxis(target.freqsHz, target.spl)) throw std::invalid_argument("Invalid reviewer target");
    if (target.id.empty() || target.sourceUrl.empty()) throw std::invalid_argument("Invalid reviewer target");
    if (target.lowerDb.empty() && target.upperDb.empty()) return target;
    for (const auto* bound : {&target.lowerDb, &target.upperDb})
        if (bound->size() != target.freqsHz.size() || !allFinite(*bound))
            throw std::invalid_argument("Invalid preference bounds");
    for (std::size_t i = 0; i < target.lowerDb.size(); ++i)
        if (target.lowerDb[i] > target.upperDb[i]) throw std::invalid_argument("Crossed preference bounds");
    return target;
}

json writeReviewerTarget(const ReviewerTarget& t) {
    return json{{"id", t.id},
                {"name", t.name},
                {"sourceUrl", t.sourceUrl},
                {"contentId", t.contentId},
                {"rig", rigName(t.rig)},
                {"category", deviceKindName(t.category)},
                {"freqsHz", floatsToJson(t.freqsHz)},
                {"spl", floatsToJson(t.spl)},
                {"metadataOverridden", t.metadataOverridden},
                {"diffuseField", t.diffuseField},
                {"lowerDb", floatsToJson(t.lowerDb)},
                {"upperDb", floatsToJson(t.upperDb)}};
}

ReviewerTarget copyReviewerTarget(const ReviewerTarget& target) {
    ReviewerTarget copy = target;
    if (!hasValidFrequencyAxis(copy.freqsHz, copy.spl)) return copy;
    const float at1k = interpolateLinearClamped(copy.freqsHz, copy.spl, 1000.0f);
    for (auto* values : {&copy.spl, &copy.lowerDb, &copy.upperDb})
        for (float& v : *values) v -= at1k;
    return copy;
}

bool ReviewerTarget::rebaseOnto(const ReviewerTarget& reference) {
    const std::size_t n = freqsHz.size();
    if (n < 2 || spl.size() != n || lowerDb.size() != n || upperDb.size() != n) return false;
    if (!hasValidFrequencyAxis(freqsHz, spl) || !allFinite(lowerDb) || !allFinite(upperDb)) return false;
    if (!hasValidFrequencyAxis(reference.freqsHz, reference.spl)) return false;
    if (sourceUrl != reference.sourceUrl || rig != reference.rig || category != reference.category) return false;
    if (reference.freqsHz.front() > freqsHz.front() || freqsHz.back() > reference.freqsHz.back()) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const float v = interpolateLinearClamped(reference.freqsHz, reference.spl, freqsHz[i]);
        spl[i] += v;
        lowerDb[i] += v;
        upperDb[i] += v;
    }
    contentId = fnv1a64Hex("native-bounds:1|" + contentId + "|" + reference.contentId);
    return true;
}

std::size_t findJm1Target(const std::vector<ReviewerTarget>& targets, std::string_view sourceId) {
    const std::string wanted = std::string(sourceId) + ":target:JM-1";
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (targets[i].id == wanted) return i;
    return targets.size();
}

// ============================================================================
// Source records
// ============================================================================

std::string nativeCalibrationIdentityOf(const SourceRecord& record) {
    if (record.nativeCalibrationHz.empty()) return {};
    const json recipe = json::array({"linear-Hz-endpoint-clamp-v1", floatsToJson(record.nativeCalibrationHz),
                                     floatsToJson(record.nativeCalibrationDb)});
    return fnv1a64Hex(recipe.dump());
}

std::string catalogIdentityOf(const SourceRecord& record) {
    return fnv1a64Hex(record.catalogBaseIdentity + "|" + nativeCalibrationIdentityOf(record) + "|" +
                      std::to_string(record.samples));
}

SourceRecord readSourceRecord(const json& value) {
    if (!value.is_object()) (void)value.at("url");  // the JSON library's own error for a non-object
    SourceRecord record;
    readIfPresent(value, "url", record.url);
    record.url = canonicalSourceUrl(record.url);
    readIfPresent(value, "name", record.name);
    readIfPresent(value, "dataUrl", record.dataUrl);
    readIfPresent(value, "metadataOverridden", record.metadataOverridden);
    readIfPresent(value, "channels", record.channels);
    readIfPresent(value, "samples", record.samples);
    std::string rig = "Unknown", category = "Unknown";
    readIfPresent(value, "rig", rig);
    readIfPresent(value, "category", category);
    record.rig = rigFromText(rig);
    record.category = deviceKindFromText(category);
    readIfPresent(value, "rigLabel", record.rigLabel);
    readIfPresent(value, "inferred", record.inferred);
    readIfPresent(value, "evidence", record.evidence);
    readIfPresent(value, "catalogIdentity", record.catalogIdentity);
    readIfPresent(value, "catalogBaseIdentity", record.catalogBaseIdentity);
    readIfPresent(value, "smoothingKnown", record.smoothingKnown);
    readIfPresent(value, "measurementsProtected", record.measurementsProtected);
    if (const auto it = value.find("smoothingOctaves"); it != value.end()) record.smoothingOctaves = jsonToFloat(*it);
    readIfPresent(value, "nativeCalibrationIdentity", record.nativeCalibrationIdentity);
    readIfPresent(value, "nativeCalibrationName", record.nativeCalibrationName);
    if (const auto it = value.find("nativeCalibrationHz"); it != value.end())
        record.nativeCalibrationHz = jsonToFloats(*it);
    if (const auto it = value.find("nativeCalibrationDb"); it != value.end())
        record.nativeCalibrationDb = jsonToFloats(*it);
    readIfPresent(value, "defaultTips", record.defaultTips);
    readIfPresent(value, "defaultPads", record.defaultPads);

    const std::string computed = nativeCalibrationIdentityOf(record);
    if (!record.nativeCalibrationIdentity.empty() && record.nativeCalibrationIdentity != computed)
        throw std::invalid_argument("Native calibration identity does not match its samples");
    record.nativeCalibrationIdentity = computed;
    if (!record.catalogBaseIdentity.empty() && record.catalogIdentity != catalogIdentityOf(record))
        throw std::invalid_argument("Source catalog identity does not match its recipe");
    if (record.url.empty()) throw std::invalid_argument("Invalid source metadata");
    if (!record.nativeCalibrationHz.empty() &&
        !hasValidFrequencyAxis(record.nativeCalibrationHz, record.nativeCalibrationDb))
        throw std::invalid_argument("Invalid source metadata");
    return record;
}

json writeSourceRecord(const SourceRecord& r) {
    json out{{"url", r.url},
             {"name", r.name},
             {"dataUrl", r.dataUrl},
             {"metadataOverridden", r.metadataOverridden},
             {"channels", r.channels},
             {"samples", r.samples},
             {"rig", rigName(r.rig)},
             {"rigLabel", r.rigLabel},
             {"category", deviceKindName(r.category)},
             {"inferred", r.inferred},
             {"evidence", r.evidence},
             {"catalogIdentity", r.catalogIdentity},
             {"catalogBaseIdentity", r.catalogBaseIdentity},
             {"smoothingKnown", r.smoothingKnown},
             {"smoothingOctaves", static_cast<double>(r.smoothingOctaves)},
             {"nativeCalibrationIdentity", r.nativeCalibrationIdentity},
             {"nativeCalibrationName", r.nativeCalibrationName},
             {"nativeCalibrationHz", floatsToJson(r.nativeCalibrationHz)},
             {"nativeCalibrationDb", floatsToJson(r.nativeCalibrationDb)},
             {"defaultTips", r.defaultTips},
             {"defaultPads", r.defaultPads}};
    // Written only when set, so that the documents of every other source stay as they were.
    if (r.measurementsProtected) out["measurementsProtected"] = true;
    return out;
}

bool isRawBoundsToDrop(ReviewerTarget& target, std::string_view databaseUrl, std::string_view sourceId,
                       const ReviewerTarget& reference) {
    if (target.sourceUrl != databaseUrl) return false;
    if (target.id != std::string(sourceId) + ":bounds:Preference Bounds RAW") return false;
    return !target.rebaseOnto(reference);
}

void upgradeReviewerTargetsBeforeSchema3(std::vector<ReviewerTarget>& targets, std::string_view databaseUrl) {
    const std::string sourceId = sourceIdForUrl(databaseUrl);
    for (ReviewerTarget& t : targets)
        if (t.sourceUrl == databaseUrl &&
            (t.id == sourceId + ":target:JM-1" || t.id == sourceId + ":target:Diffuse Field" ||
             t.id == sourceId + ":target:PopAvg-DF Hpcom"))
            t.diffuseField = true;
    const std::size_t jm1 = findJm1Target(targets, sourceId);
    const ReviewerTarget reference = jm1 < targets.size() ? targets[jm1] : ReviewerTarget{};
    std::erase_if(targets, [&](ReviewerTarget& t) { return isRawBoundsToDrop(t, databaseUrl, sourceId, reference); });
}

}  // namespace zemb
