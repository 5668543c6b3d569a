#pragma once
// The measurement rows of the list, the row the preset is attached to (the measurement AutoEQ
// fits and the graph shows with EQ) and the row shown flat. The tab's row operations (rows/)
// insert, remove and reindex them. UI thread only.
#include <cstdint>
#include <vector>

#include "tabs/equalizer/model/measurement_row.hpp"

namespace zemb::equalizer {

class RowList {
public:
    std::vector<MeasurementRow>& measurements() { return measurements_; }
    const std::vector<MeasurementRow>& measurements() const { return measurements_; }
    std::int32_t& attachedMeasIdx() { return attachedMeasIdx_; }
    std::int32_t attachedMeasIdx() const { return attachedMeasIdx_; }
    std::int32_t& flatMeasurementIdx() { return flatMeasurementIdx_; }
    std::int32_t flatMeasurementIdx() const { return flatMeasurementIdx_; }

private:
    std::vector<MeasurementRow> measurements_{};
    std::int32_t attachedMeasIdx_ = -1;
    std::int32_t flatMeasurementIdx_ = -1;
};

}  // namespace zemb::equalizer
