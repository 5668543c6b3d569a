#pragma once
// How far a measurement shown in another rig's domain can be trusted: which
// conversion applies and why, the held-out disagreement of its models in three
// bands, the ranges outside what the models were fitted and validated on, a
// prominent upper-midrange peak, and, with a reviewer target, the distance to the
// target once both read 0 dB at 1 kHz. Pure over an immutable registry snapshot.

#include "calibration/calibration_correction.hpp"
#include "measurements/measurement.hpp"
#include "sources/source_registry_state_fwd.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zemb {

struct AnalysisBand {
    float lowHz = 0.0f;
    float highHz = 0.0f;
    float heldOutResidualDb = 0.0f;
    float correctionMinDb = 0.0f;
    float correctionMaxDb = 0.0f;
    float outsideFitFraction = 0.0f;
    float unsupportedFraction = 0.0f;
    bool hasResidual = false;
    bool review = false;
    bool targetCompared = false;
    float rmsDistanceDb = 0.0f;
    float maxAboveTargetDb = 0.0f;
};

struct AnalysisFlag {
    float lowHz = 0.0f;
    float highHz = 0.0f;
    std::string text;
};

struct MeasurementAnalysis {
    std::string status;
    std::string sourceName;
    std::string outputAnchorUrl;
    std::string compensationLabel;
    std::string targetStatus;
    RigFamily inputRig = RigFamily::Unknown;
    RigFamily outputRig = RigFamily::Unknown;
    DeviceKind category = DeviceKind::Unknown;
    std::int32_t validationDevices = 0;
    bool converted = false;
    bool targetCompared = false;
    ProminentPeak peak;
    std::vector<AnalysisBand> bands;
    std::vector<AnalysisFlag> flags;
};

// The callers pass a threshold of 2 dB.
MeasurementAnalysis analyzeMeasurement(const Measurement& measurement, const SourceRegistryState& registry,
                                       const ReviewerTarget* target, float thresholdDb);

// Flags for the runs of set entries of a model-grid flag set, within [lowHz, highHz].
void appendSupportFlags(std::vector<AnalysisFlag>& flags, const std::vector<bool>& set, const CalibrationModel& model,
                        const std::string& text, float lowHz, float highHz);

}  // namespace zemb
