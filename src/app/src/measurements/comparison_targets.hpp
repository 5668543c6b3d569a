#pragma once
// Bringing a reviewer target into the rig domain of the measurements it is
// compared with: the conversion a measurement from the target's source would
// receive is applied to its levels, and the same change to its preference bounds.
// Pure over an immutable registry snapshot; any thread.

#include "measurements/measurement.hpp"
#include "sources/source_registry_state_fwd.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zemb {

struct TargetPreparationOptions {
    bool normalize = false;           // 0 dB at 1 kHz before anything else
    bool calibrationEligible = true;  // false: an authored target keeps its levels
    bool calibrationBypass = false;
    std::span<const float> sourceAdjustmentDb;
    std::string_view sourceDriverType;
    std::span<const float> sourceNativeRightDb;
};

// A reviewer target after conversion; owns all its data.
struct ConvertedTarget : ReviewerTarget {
    RigFamily outputRig = RigFamily::Unknown;
    std::string label;
    std::string statusText;
    std::uint64_t key = 0;
};

// The measurement through which a target is converted.
Measurement targetAsMeasurement(const ReviewerTarget& target, const TargetPreparationOptions& options);
// Cache key of the converted target; 0 when there is nothing to convert.
std::uint64_t sourceTargetKey(const ReviewerTarget& target, const SourceRegistryState& registry,
                              const TargetPreparationOptions& options);
// Never fails; problems show in statusText and outputRig.
ConvertedTarget prepareComparisonTarget(const ReviewerTarget& target, const SourceRegistryState& registry,
                                        const TargetPreparationOptions& options);

}  // namespace zemb
