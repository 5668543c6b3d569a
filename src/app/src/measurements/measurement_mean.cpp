#include "measurements/measurement_mean.hpp"

#include "sources/curve_interpolation.hpp"

#include <algorithm>

namespace zemb {

std::shared_ptr<Measurement> averageMeasurements(const std::vector<std::shared_ptr<Measurement>>& readings) {
    if (readings.empty()) return nullptr;
    for (const auto& reading : readings) {
        if (!reading || !hasValidFrequencyAxis(reading->frequencies, reading->levelsDb)) return nullptr;
    }
    float low = readings.front()->frequencies.front();
    float high = readings.front()->frequencies.back();
    for (const auto& reading : readings) {
        low = std::max(low, reading->frequencies.front());
        high = std::min(high, reading->frequencies.back());
    }
    auto mean = makeMeasurement(*readings.front());
    mean->frequencies.clear();
    mean->levelsDb.clear();
    const float count = static_cast<float>(readings.size());
    for (const float f : readings.front()->frequencies) {
        if (f < low || f > high) continue;
        float sum = 0.0f;
        for (const auto& reading : readings)
            sum += interpolateLinearClamped(reading->frequencies, reading->levelsDb, f);
        mean->frequencies.push_back(f);
        mean->levelsDb.push_back(sum / count);
    }
    mean->rightLevelsDb.clear();
    mean->rawSpl.clear();
    mean->rawSplRight.clear();
    mean->sourceAdjustmentDb.clear();
    mean->sourceAdjustmentRightDb.clear();
    if (!hasValidFrequencyAxis(mean->frequencies, mean->levelsDb)) return nullptr;
    return mean;
}

}  // namespace zemb
