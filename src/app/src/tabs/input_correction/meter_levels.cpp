#include "tabs/input_correction/meter_levels.hpp"

#include <climits>
#include <cmath>

namespace zemb::input_correction {

namespace {

long shownTenths(float db) {
    if (!std::isfinite(db) || db <= -90.0f) return LONG_MIN;
    return std::lround(double(db) * 10.0);
}

}  // namespace

bool metersDiffer(const RuntimeReport& a, const RuntimeReport& b) {
    if (a.valid != b.valid) return true;
    if (!a.valid) return false;
    for (std::size_t i = 0; i < a.values.size(); ++i)
        if (shownTenths(a.values[i]) != shownTenths(b.values[i])) return true;
    return false;
}

void MeterLevels::setReport(RuntimeReport report, double at) {
    if (metersDiffer(report, meterReport)) lastVisibleChange = at;
    meterReport = std::move(report);
}

bool MeterLevels::followPage(bool still, double at) {
    if (!still) {
        meterDelayDue = 1e300;
        meterDelayDone = false;
    } else {
        if (meterDelayDue > 1e299) meterDelayDue = at + 0.5;
        if (at >= meterDelayDue) meterDelayDone = true;
        if (meterDelayDone) return true;
    }
    return false;
}

std::optional<double> MeterLevels::delayLeft(double at) const {
    if (meterDelayDue < 1e299 && !meterDelayDone) return meterDelayDue - at;
    return std::nullopt;
}

}  // namespace zemb::input_correction
