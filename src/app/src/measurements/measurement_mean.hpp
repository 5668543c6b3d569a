#pragma once
// The mean of several readings of one device (channels or samples of a database, or several
// databases) over the range all of them cover. Pure; any thread.

#include "measurements/measurement.hpp"

#include <memory>
#include <vector>

namespace zemb {

// A copy of the first reading (identity and source facts included) whose levels are the mean,
// in dB, of all readings at the first one's frequencies within the shared range; no right
// channel, raw samples or adjustments. Null for an empty list, a reading without a valid
// curve, or fewer than 2 shared frequencies.
std::shared_ptr<Measurement> averageMeasurements(const std::vector<std::shared_ptr<Measurement>>& readings);

}  // namespace zemb
