#pragma once
// The selections of the Measurements tab's two lists: the local list's, without a limit, and the
// indexed list's, limited to what one install request may queue. UI thread only.
#include "tabs/measurements/lists/measurement_selection.hpp"

namespace zemb::measurements {

class ListSelections {
public:
    MeasurementSelection& local() { return local_; }
    const MeasurementSelection& local() const { return local_; }
    MeasurementSelection& indexed() { return indexed_; }
    const MeasurementSelection& indexed() const { return indexed_; }

private:
    MeasurementSelection local_;
    MeasurementSelection indexed_{{}, {}, MeasurementSelection::kIndexedLimit};
};

}  // namespace zemb::measurements
