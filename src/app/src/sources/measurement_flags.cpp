#include "sources/measurement_flags.hpp"

#include "sources/json_numbers.hpp"
#include "sources/source_identity.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>

namespace zemb {

using nlohmann::json;

namespace {

struct ReasonRow {
    OutlierReason code;
    std::string_view key;
    std::string_view text;
};

constexpr std::array<ReasonRow, 6> kReasonRows{{
    {OutlierReason::Unknown, "unknown", "no reason recorded"},
    {OutlierReason::TrebleMoved, "treble-moved", "treble moved (insertion depth or tips)"},
    {OutlierReason::SealLeak, "seal-leak", "seal leak (bass deficit)"},
    {OutlierReason::TuningVariant, "tuning-variant", "a tuning variant (switch, filter or revision)"},
    {OutlierReason::ChannelMismatch, "channel-mismatch", "left and right channels disagree"},
    {OutlierReason::DifferentProduct, "different-product", "a different product with the same name"},
}};

const ReasonRow& rowOf(OutlierReason reason) {
    for (const ReasonRow& row : kReasonRows)
        if (row.code == reason) return row;
    return kReasonRows[0];
}

double roundThreeDecimals(float value) { return std::round(static_cast<double>(value) * 1000.0) / 1000.0; }

template <typename T>
T memberOr(const json& object, const char* key, T fallback) {
    const auto it = object.find(key);
    return it == object.end() ? fallback : it->get<T>();
}

float floatMemberOr(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? 0.0f : jsonToFloat(*it);
}

}  // namespace

std::string_view outlierReasonKey(OutlierReason reason) { return rowOf(reason).key; }
std::string_view outlierReasonText(OutlierReason reason) { return rowOf(reason).text; }

OutlierReason parseOutlierReason(std::string_view key) {
    for (const ReasonRow& row : kReasonRows)
        if (row.key == key) return row.code;
    return OutlierReason::Unknown;
}

MeasurementFlags readOutlierRecords(const json& value) {
    MeasurementFlags document;
    if (!value.is_object()) return document;
    const auto version = value.find("version");
    if (version == value.end() || jsonToInt32(*version) != 1) return document;
    document.thresholdDb = floatMemberOr(value, "thresholdDb");
    const auto flags = value.find("flags");
    if (flags == value.end() || !flags->is_structured()) return document;
    for (const json& element : *flags) {  // an object's member values are visited too
        if (!element.is_object()) continue;
        CalibrationFlag flag;
        flag.sourceUrl = canonicalSourceUrl(memberOr<std::string>(element, "sourceUrl", {}));
        flag.deviceId = memberOr<std::string>(element, "deviceId", {});
        flag.fileStem = memberOr<std::string>(element, "fileStem", {});
        flag.residualRmsDb = floatMemberOr(element, "residualRmsDb");
        flag.reason = parseOutlierReason(memberOr<std::string>(element, "reason", {}));
        if (flag.sourceUrl.empty() || (flag.fileStem.empty() && flag.deviceId.empty())) continue;
        document.flags.push_back(std::move(flag));
    }
    return document;
}

json writeOutlierRecords(const MeasurementFlags& document) {
    json flags = json::array();
    for (const CalibrationFlag& flag : document.flags) {
        json object{{"sourceUrl", flag.sourceUrl},
                    {"deviceId", flag.deviceId},
                    {"residualRmsDb", roundThreeDecimals(flag.residualRmsDb)},
                    {"reason", outlierReasonKey(flag.reason)}};
        if (!flag.fileStem.empty()) object["fileStem"] = flag.fileStem;
        flags.push_back(std::move(object));
    }
    return json{{"version", 1}, {"thresholdDb", roundThreeDecimals(document.thresholdDb)}, {"flags", flags}};
}

}  // namespace zemb
