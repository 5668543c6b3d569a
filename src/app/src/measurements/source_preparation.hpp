#pragma once
// Preparing a measurement for the source registry: its levels are re-derived from
// the original samples through the conversion that applies (native calibration,
// calibration models), the user's authored adjustments are added back, and a key
// of everything that went into it is stored so that unchanged inputs are not
// prepared again. The member functions of Measurement for this live here too.

#include "measurements/measurement.hpp"
#include "sources/source_registry_store.hpp"

#include <filesystem>
#include <string>

namespace zemb {

// Adds a source's own calibration to both channels and re-centres them; nothing
// when the source's calibration curve is not valid.
void applyNativeCalibration(Measurement& measurement, const SourceRecord& source);

// The preparation and its key against the store's current snapshot.
std::uint64_t prepareWithCurrentRegistry(Measurement& measurement);
std::uint64_t preparationKeyWithCurrentRegistry(const Measurement& measurement);

// Remembers, for the time the program runs, which source the measurement saved at
// `path` came from (its source fields, without its curves).
void rememberMeasurementSource(SourceRegistryStore& store, const std::filesystem::path& path,
                               const Measurement& measurement);
// When the measurement has no source address and facts were remembered for this
// file, fills the source fields from them.
void recallMeasurementSource(const SourceRegistryStore& store, const std::filesystem::path& path,
                             Measurement& measurement);

// The display label of the measurement's source: the registered source's name (or
// address), else its address, else "Unknown source" for a source identity nothing
// registered produces, "Local file" for a local one, or the identity itself.
std::string sourceLabel(const Measurement& measurement, const SourceRegistryState& registry);

}  // namespace zemb
