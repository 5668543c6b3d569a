#pragma once
// Outlier flags: measurements of one device in one database that sit far from the
// other databases' consensus. They arrive as data inside registries and calibrations;
// nothing here decides from measurements that one is an outlier. The merge of several
// flag documents, the lookup index and the tooltip; the records and their JSON form
// live with the source registry that carries them.

#include "sources/measurement_flags.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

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
