#include "calibration/outlier_classifier.hpp"

#include <cmath>
#include <limits>

namespace zemb {

namespace {

class BandHeuristicClassifier final : public OutlierReasonClassifier {
public:
    explicit BandHeuristicClassifier(const BandHeuristicSettings& settings) : s_(settings) {}
    int kind() const override { return 0; }

    OutlierClassification classify(const ResidualCurve& curve) const override {
        OutlierClassification out;
        out.bassMeanDb = residualBandStats(curve, 20.0f, 120.0f).first;
        out.lowMidMeanDb = residualBandStats(curve, 120.0f, 500.0f).first;
        out.presenceRmsDb = residualBandStats(curve, 2000.0f, 6000.0f).second;
        out.trebleRmsDb = residualBandStats(curve, 6000.0f, 12000.0f).second;
        const bool bassLow = out.bassMeanDb < s_.bassDeficitDb;
        const bool bassHigh = out.bassMeanDb > s_.bassExcessDb;
        const bool lowMid = std::fabs(out.lowMidMeanDb) > s_.lowMidShiftDb;
        const bool presence = out.presenceRmsDb > s_.presenceLimitDb;
        const bool treble = out.trebleRmsDb > s_.trebleLimitDb;
        const int count = ((bassLow || bassHigh) ? 1 : 0) + lowMid + presence + treble;
        if (std::isfinite(curve.channelMismatchDb) && curve.channelMismatchDb > s_.channelMismatchLimitDb)
            out.reason = OutlierReason::ChannelMismatch;
        else if (count >= s_.differentProductIndicators)
            out.reason = OutlierReason::DifferentProduct;
        else if (bassLow)
            out.reason = OutlierReason::SealLeak;
        else if (treble)
            out.reason = OutlierReason::TrebleMoved;
        else if (bassHigh || lowMid || presence)
            out.reason = OutlierReason::TuningVariant;
        else
            out.reason = OutlierReason::DifferentProduct;
        return out;
    }

private:
    BandHeuristicSettings s_;
};

}  // namespace

std::unique_ptr<OutlierReasonClassifier> makeBandHeuristicClassifier(const BandHeuristicSettings& settings) {
    return std::make_unique<BandHeuristicClassifier>(settings);
}

std::pair<float, float> residualBandStats(const ResidualCurve& curve, float lowHz, float highHz) {
    const std::size_t n = std::min(curve.frequenciesHz.size(), curve.residualDb.size());
    double sum = 0.0, squares = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float f = curve.frequenciesHz[i], r = curve.residualDb[i];
        if (!(lowHz <= f && f < highHz) || !std::isfinite(r)) continue;
        sum += r;
        squares += static_cast<double>(r) * r;
        ++count;
    }
    if (count == 0) return {0.0f, 0.0f};
    const auto c = static_cast<double>(count);
    return {static_cast<float>(sum / c), static_cast<float>(std::sqrt(squares / c))};
}

float channelDifferenceRmsDb(const CurveView& m, float lowHz, float highHz) {
    const std::size_t n = m.levelsDb.size();
    const float none = std::numeric_limits<float>::quiet_NaN();
    if (n == 0 || m.rightLevelsDb.size() != n || m.frequencies.size() != n) return none;
    double squares = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float f = m.frequencies[i], l = m.levelsDb[i], r = m.rightLevelsDb[i];
        if (!(lowHz <= f && f <= highHz) || !std::isfinite(l) || !std::isfinite(r)) continue;
        const double d = static_cast<double>(l) - r;
        squares += d * d;
        ++count;
    }
    return count == 0 ? none : static_cast<float>(std::sqrt(squares / static_cast<double>(count)));
}

}  // namespace zemb
