#pragma once
// The plain average, in dB, of several measurements after each is normalised to
// 0 dB at a reference frequency, over the range all of them cover (within
// 0..25 kHz). Used for the Measurements tab's row previews. UI thread.

#include "graph/curve_sampling.hpp"
#include "measurements/measurement.hpp"

#include <memory>
#include <span>

namespace zemb {

// A new one-channel measurement with only name, frequencies and levels set; empty
// when no member is a valid curve or the members share no range.
std::shared_ptr<Measurement> averageMeasurements(std::span<const std::shared_ptr<Measurement>> members,
                                                 float referenceHz);

}  // namespace zemb
