#pragma once
// Measurement files that the user drops on the window or chooses in a dialog are read with the
// same fixed ceilings as every other reader: a file that is too large or too long is refused with
// a sentence, and nothing is changed.
#include "measurements/measurement.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace zemb {

inline constexpr std::uint64_t kDroppedMeasurementMaxBytes = 1048576;
inline constexpr std::uint64_t kDroppedMeasurementMaxPoints = 4096;

// The measurement, or null with the reason in `failure`.
std::shared_ptr<Measurement> loadDroppedMeasurementFile(const std::filesystem::path& path, std::string* failure);

}  // namespace zemb
