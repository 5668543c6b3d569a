#include "measurements/dropped_measurement.hpp"

#include "measurements/measurement_text.hpp"

namespace zemb {

std::shared_ptr<Measurement> loadDroppedMeasurementFile(const std::filesystem::path& path, std::string* failure) {
    MeasurementReadOptions options;
    options.maxBytes = kDroppedMeasurementMaxBytes;
    options.maxPoints = kDroppedMeasurementMaxPoints;
    options.prepareForRegistry = true;
    return loadMeasurementFile(path, options, failure);
}

}  // namespace zemb
