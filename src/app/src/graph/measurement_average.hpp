#pragma once
// The plain average, in dB, of several measurements after each is normalised to
// 0 dB at a reference frequency, over the range all of them cover (within
// 0..25 kHz). Used for the Measurements tab's row previews. UI thread.

#include "measurements/measurement.hpp"

#include <memory>
#include <span>

namespace zemb {

// A curve's value at a frequency, linear in log10 frequency, end values held;
// 0 for an empty curve or a frequency that is not finite and above 0.
float curveValueAt(std::span<const float> frequencies, std::span<const float> values, float frequencyHz);

// A new one-channel measurement with only name, frequencies and levels set; empty
// when no member is a valid curve or the members share no range.
std::shared_ptr<Measurement> averageMeasurements(std::span<const std::shared_ptr<Measurement>> members,
                                                 float referenceHz);

} // namespace zemb
