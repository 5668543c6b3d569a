/*
 * Writes a target row as JSON and restores the list of targets from such rows. Stock rows are
 * stored without curves and get them back from the current list, while local rows carry their
 * curves and are rebuilt from them. The restored list follows the stored order, keeps one row per
 * identity and ends with the current stock rows that no stored entry covered.
 */
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "tabs/equalizer/state/document_values.hpp"
#include "tabs/equalizer/state/row_objects.hpp"

namespace zemb::equalizer {

namespace {

// The identity rule of the reader: reviewer id, else published id, else the name among rows
// that have neither.
bool sameIdentity(const TargetEntry& row, const std::string& name, const std::string& reviewerId,
                  const std::string& publishedId) {
    if (!reviewerId.empty()) return row.reviewerId == reviewerId;
    if (!publishedId.empty()) return row.reviewerId.empty() && row.publishedId == publishedId;
    // Each weaker test also requires that the row lacks the stronger ids, so an entry stored with
    // only the name "Flat" does not claim a reviewer's or a published row called "Flat".
    return row.reviewerId.empty() && row.publishedId.empty() && row.name == name;
}

bool allFinite(const std::vector<float>& values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

std::vector<float> optionalArray(const nlohmann::json& element, const char* key) {
    // The result flag is dropped on purpose: the caller judges an optional curve by its length,
    // not by whether it could be read.
    bool ok = false;
    return readFloatArray(element, key, ok);
}

// A local row rebuilt from its stored curves; false when they do not make a row.
bool rebuildTarget(const nlohmann::json& element, const std::string& name, const std::string& publishedId,
                   TargetEntry& row) {
    bool freqsOk = false;
    bool levelsOk = false;
    row.freqsHz = readFloatArray(element, "freqsHz", freqsOk);
    row.levels = readFloatArray(element, "spl", levelsOk);
    if (!freqsOk || !levelsOk) return false;
    row.name = name;
    row.sourceUrl = readMember<std::string>(element, "sourceUrl", "");
    row.rig = rigFromText(readMember<std::string>(element, "rig", "Unknown"));
    row.category = deviceKindFromText(readMember<std::string>(element, "category", "Unknown"));
    row.calibrationEligible = readMember<bool>(element, "calibrationEligible", true);
    row.calibrationBypass = readMember<bool>(element, "calibrationBypass", false);
    row.sourceAdjustmentDb = optionalArray(element, "sourceAdjustmentDb");
    row.sourceDriverType = readMember<std::string>(element, "sourceDriverType", "");
    row.sourceNativeRightDb = optionalArray(element, "sourceNativeRightDb");
    // An empty curve is fine here, but one that is present must have a finite value for each
    // level. Three levels with two adjustments reject the whole row instead of leaving the curves
    // out of step.
    for (const std::vector<float>* side : {&row.sourceNativeRightDb, &row.sourceAdjustmentDb})
        if (!side->empty() && (side->size() != row.levels.size() || !allFinite(*side))) return false;
    row.lowerDb = optionalArray(element, "lowerDb");
    row.upperDb = optionalArray(element, "upperDb");
    // The bounds only count as a pair. With 100 levels, 100 lower and 99 upper values, both are
    // cleared and the row itself stays.
    if (row.lowerDb.size() != row.levels.size() || row.upperDb.size() != row.levels.size()) {
        row.lowerDb.clear();
        row.upperDb.clear();
    }
    // Stored values beyond the limits are held at them, so a tilt of 20 comes back as 12 and an
    // offset of -80 as -60.
    row.tiltDbPerOct = std::clamp(readFiniteFloat(element, "tiltDbPerOct", 0.0f), -12.0f, 12.0f);
    row.offsetDb = std::clamp(readFiniteFloat(element, "offsetDb", 0.0f), -60.0f, 60.0f);
    row.visible = readMember<bool>(element, "visible", true);
    if (!publishedId.empty()) {
        row.publishedId = publishedId;
        row.stock = true;
    }
    // At least one point is needed, and one level for each frequency. On false the caller drops
    // the row, so the fields already filled in do not matter.
    return !row.freqsHz.empty() && row.freqsHz.size() == row.levels.size();
}

}  // namespace

nlohmann::json writeTargetRow(const TargetEntry& target) {
    nlohmann::json object = {
        {"name", target.name},
        {"stock", target.stock},
        {"reviewerId", target.reviewerId},
        {"publishedId", target.publishedId},
        {"tiltDbPerOct", target.tiltDbPerOct},
        {"offsetDb", target.offsetDb},
        {"visible", target.visible},
        {"targetSchema", 3},
        {"sourceAdjustmentDb", target.sourceAdjustmentDb},
        {"sourceDriverType", target.sourceDriverType},
        {"sourceNativeRightDb", target.sourceNativeRightDb},
        {"sourceUrl", target.sourceUrl},
        {"rig", rigName(target.rig)},
        {"category", deviceKindName(target.category)},
        {"calibrationEligible", target.calibrationEligible},
        {"calibrationBypass", target.calibrationBypass},
    };
    // A local row has no other source for its curves, so they are stored with it. The authored
    // values are written because `levels` may hold a converted curve, which would otherwise be
    // converted again after loading.
    if (!target.stock) {
        object["freqsHz"] = target.freqsHz;
        object["spl"] = target.authoredLevels();
        object["lowerDb"] = target.authoredLowerDb();
        object["upperDb"] = target.authoredUpperDb();
    }
    return object;
}

// Only stock rows of `current` can reach the result; a local row that is not in the array is gone
// after the load. Entries without a name are passed over.
std::vector<TargetEntry> readTargetRows(const nlohmann::json& array, const std::vector<TargetEntry>& current) {
    std::vector<TargetEntry> rows;
    for (const nlohmann::json& element : array) {
        if (!element.is_object()) {
            logUnreadable("a target entry that is not an object");
            continue;
        }
        const std::string name = readMember<std::string>(element, "name", "");
        const std::string reviewerId = readMember<std::string>(element, "reviewerId", "");
        const std::string publishedId = readMember<std::string>(element, "publishedId", "");
        if (name.empty()) continue;
        const auto matches = [&](const TargetEntry& row) { return sameIdentity(row, name, reviewerId, publishedId); };
        // The first usable entry of an identity wins. The test looks at accepted rows only, so an
        // entry that could not be rebuilt does not block a later one with the same identity.
        if (std::any_of(rows.begin(), rows.end(), matches)) continue;

        const auto stock = std::find_if(current.begin(), current.end(),
                                        [&](const TargetEntry& row) { return row.stock && matches(row); });
        if (stock != current.end()) {
            // Starts from the current stock row, so its curves, tilt and offset stay as they are
            // and the document adds only the choices read below.
            TargetEntry row = *stock;
            row.visible = readMember<bool>(element, "visible", true);
            row.calibrationBypass = readMember<bool>(element, "calibrationBypass", false);
            // Rows known by name alone also take their source, rig and category from the document;
            // rows with an id keep those of the current list.
            if (row.reviewerId.empty() && row.publishedId.empty()) {
                // Goes back to the unconverted curve before the rig and category change, so that a
                // later conversion does not start from converted levels.
                if (row.converted) row.levels = row.originalLevels;
                row.converted = false;
                row.sourceUrl = readMember<std::string>(element, "sourceUrl", "");
                row.rig = rigFromText(readMember<std::string>(element, "rig", "Unknown"));
                row.category = deviceKindFromText(readMember<std::string>(element, "category", "Unknown"));
                row.calibrationEligible = readMember<bool>(element, "calibrationEligible", true);
            }
            rows.push_back(std::move(row));
            continue;
        }
        TargetEntry row;
        if (rebuildTarget(element, name, publishedId, row)) rows.push_back(std::move(row));
    }
    // Stock rows the document does not mention, for instance because it was saved before they
    // existed, are added at the end with their current settings.
    for (const TargetEntry& row : current) {
        if (!row.stock) continue;
        const bool kept = std::any_of(rows.begin(), rows.end(), [&](const TargetEntry& other) {
            // Asking for `stock` as well keeps a local row with the same key from standing in for
            // the stock one.
            return targetKey(other) == targetKey(row) && other.stock;
        });
        if (!kept) rows.push_back(row);
    }
    return rows;
}

}  // namespace zemb::equalizer
