#pragma once
// The effective source registry: composed, each time anything is installed, from
// the authored registry (the base), the maker's published calibrations, the user's
// imported calibrations and the shipped training reference. Training fits nothing
// and reports nothing; precedence settles every conflict. Pure; any thread.

#include "calibration/published_calibration.hpp"

#include <string>
#include <vector>

namespace zemb {

// Where the effective registry took a model from (CalibrationModel::origin).
inline constexpr std::int32_t kModelOriginBase = 0;
inline constexpr std::int32_t kModelOriginPublished = 1;
inline constexpr std::int32_t kModelOriginImported = 2;

// Source, reference, category and driver, one per line: two models with equal keys
// convert the same thing, and training keeps the first it meets.
std::string modelSlotKey(const CalibrationModel& model);

SourceRegistryState trainSourceRegistry(const SourceRegistryState& base, const PublishedCalibration& published,
                                        const std::vector<PublishedSource>& imported,
                                        const SourceRegistryState& trainingReference);

// The user picks the coupler (Unknown, IEC 711 or B&K 5128) of a source; true when
// the registry changed. Models that name the source with another rig are dropped.
bool assignUserCoupler(SourceRegistryState& state, std::string_view url, RigFamily coupler);

}  // namespace zemb
