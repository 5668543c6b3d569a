#pragma once
// The measurement rows of the list, the row the preset is attached to (the measurement AutoEQ
// fits and the graph shows with EQ) and the row shown flat. The tab's row operations (rows/)
// insert, remove and reindex them. UI thread only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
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

    // A changed copy takes the row's place (a shared measurement never changes in place, so its
    // other holders keep the old one); the list remembers which copy followed which.
    void replaceMeasurement(std::size_t row, std::shared_ptr<Measurement> changed);
    // The measurement that stands in a row for `measurement` now, after the copies that replaced
    // it: how an undo step that names rows by their measurement still finds a renamed row.
    std::shared_ptr<Measurement> currentFor(const std::shared_ptr<Measurement>& measurement) const;

private:
    std::vector<MeasurementRow> measurements_{};
    std::int32_t attachedMeasIdx_ = -1;
    std::int32_t flatMeasurementIdx_ = -1;
    // Each replaced measurement and the copy that stands for it now; neither is kept alive here.
    std::vector<std::pair<std::weak_ptr<Measurement>, std::weak_ptr<Measurement>>> replacements_;
};

}  // namespace zemb::equalizer
