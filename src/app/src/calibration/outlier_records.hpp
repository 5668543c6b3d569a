#pragma once
// Outlier flags: measurements of one device in one database that sit far from the
// other databases' consensus. They arrive as data inside registries and calibrations;
// nothing here decides from measurements that one is an outlier. The records, their
// JSON form, the merge of several flag documents, the lookup index and the tooltip.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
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
// In precedence order (null entries skipped): every flag of a database comes from the
// first document that flags that database at all.
MeasurementFlags mergeOutlierRecords(const std::vector<const MeasurementFlags*>& documents);

// Canonical address, a line feed, then the second part.
std::string outlierKey(std::string_view sourceUrl, std::string_view part);

// Lookup by file stem, then by device identity. Built and queried on one thread.
class OutlierIndex {
public:
    OutlierIndex() = default;
    explicit OutlierIndex(const MeasurementFlags& document);
    // Points into the index's own copy; null when nothing matches.
    const CalibrationFlag* find(std::string_view sourceUrl, std::string_view fileStem, std::string_view deviceId) const;

private:
    std::vector<CalibrationFlag> flags_;
    std::map<std::string, std::size_t> byStem_;
    std::map<std::string, std::size_t> byDevice_;
};

// The tooltip of a flagged measurement.
std::string outlierMessage(const CalibrationFlag& flag);

}  // namespace zemb
