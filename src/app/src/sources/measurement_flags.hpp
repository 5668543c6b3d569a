#pragma once
// The outlier flags of single measurements as the source registry and the calibration
// documents carry them: the records and their JSON form (version 1).

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

enum class OutlierReason : std::int32_t {
    Unknown = 0,
    TrebleMoved = 1,
    SealLeak = 2,
    TuningVariant = 3,
    ChannelMismatch = 4,
    DifferentProduct = 5
};

std::string_view outlierReasonKey(OutlierReason reason);
std::string_view outlierReasonText(OutlierReason reason);
// Exact key match; anything else is Unknown.
OutlierReason parseOutlierReason(std::string_view key);

struct CalibrationFlag {
    std::string deviceId;
    std::string sourceUrl;  // canonical
    float residualRmsDb = 0.0f;
    std::string fileStem;  // may be empty: then found through deviceId only
    OutlierReason reason = OutlierReason::Unknown;
};

struct MeasurementFlags {
    float thresholdDb = 0.0f;
    std::vector<CalibrationFlag> flags;
};

// A value that is not an object, or a version other than 1, reads as no flags; a
// present key of the wrong type throws the JSON library's type error.
MeasurementFlags readOutlierRecords(const nlohmann::json& value);
nlohmann::json writeOutlierRecords(const MeasurementFlags& flags);

}  // namespace zemb
