#pragma once
// The provenance object of a measurement: where it came from, its original
// samples and authored adjustments, and optionally its identity. Stored on the
// "# metadata: " line of the text format and in the Equalizer tab's state.

#include "measurements/measurement.hpp"

#include <nlohmann/json_fwd.hpp>

namespace zemb {

// The object (schema 3); identity adds "id", "name" and "sourceId".
nlohmann::json writeMeasurementProvenance(const Measurement& measurement, bool withIdentity);

// Applies the object to the record. Throws std::invalid_argument with the refusal,
// or the JSON library's error for a key of the wrong type. On any throw the record
// is left exactly as it was.
void readMeasurementProvenance(const nlohmann::json& object, Measurement& measurement, bool withIdentity);

}  // namespace zemb
