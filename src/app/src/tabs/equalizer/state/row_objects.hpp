#pragma once
// The state document's objects for measurement rows and target rows.
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tabs/equalizer/model/measurement_row.hpp"
#include "tabs/equalizer/model/target_entry.hpp"

namespace zemb::equalizer {

// The row's object; curves are written inline when no readable file stands behind the row.
nlohmann::json writeMeasurementRow(const MeasurementRow& row);
// The row an element describes, or false when the element is skipped. `markDirty` is set when
// the document must be written again (a measurement that became calibration-eligible).
bool readMeasurementRow(const nlohmann::json& element, MeasurementRow& row, bool& markDirty);

nlohmann::json writeTargetRow(const TargetEntry& target);
// The new target list from the document's array: stock rows of `current` are matched by
// identity, other rows rebuilt from their stored curves, unmatched stock rows appended.
std::vector<TargetEntry> readTargetRows(const nlohmann::json& array, const std::vector<TargetEntry>& current);

}  // namespace zemb::equalizer
