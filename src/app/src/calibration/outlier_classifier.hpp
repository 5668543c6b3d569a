#pragma once
// Naming the likely cause of an outlier from its residual against the consensus, by
// band heuristics: bass deficit, moved treble, tuning differences, disagreeing
// channels, or another product altogether. Pure; any thread.

#include "calibration/outlier_records.hpp"
#include "sources/calibration_model.hpp"

#include <memory>
#include <span>
#include <utility>

namespace zemb {

struct BandHeuristicSettings {
    float bassDeficitDb;
    float bassExcessDb;
    float lowMidShiftDb;
    float presenceLimitDb;
    float trebleLimitDb;
    float channelMismatchLimitDb;
    std::int32_t differentProductIndicators;
};

struct ResidualCurve {
    std::span<const float> frequenciesHz;
    std::span<const float> residualDb;  // measurement minus consensus
    float channelMismatchDb;            // NaN or infinite when unknown
};

struct OutlierClassification {
    OutlierReason reason = OutlierReason::Unknown;
    float bassMeanDb = 0.0f;     // 20-120 Hz
    float lowMidMeanDb = 0.0f;   // 120-500 Hz
    float presenceRmsDb = 0.0f;  // 2-6 kHz
    float trebleRmsDb = 0.0f;    // 6-12 kHz
};

class OutlierReasonClassifier {
public:
    virtual ~OutlierReasonClassifier() = default;
    virtual int kind() const = 0;
    virtual OutlierClassification classify(const ResidualCurve& curve) const = 0;
};

std::unique_ptr<OutlierReasonClassifier> makeBandHeuristicClassifier(const BandHeuristicSettings& settings);

// Mean and RMS of the finite residuals with lowHz <= f < highHz; (0, 0) when none.
std::pair<float, float> residualBandStats(const ResidualCurve& curve, float lowHz, float highHz);
// RMS of left minus right over lowHz <= f <= highHz; NaN without a matching right channel
// or without a finite pair in the band.
float channelDifferenceRmsDb(const CurveView& measurement, float lowHz, float highHz);

}  // namespace zemb
