#pragma once
// Whether a measurement can be fitted: at least two points, as many levels as frequencies, the
// frequencies finite, positive and strictly rising, the levels finite.
#include "measurements/measurement.hpp"

namespace zemb {

bool isUsableMeasurementCurve(const Measurement& measurement);

}  // namespace zemb
