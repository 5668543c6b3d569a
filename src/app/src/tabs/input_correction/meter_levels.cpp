/*
 * Runs the half-second wait before metering, with a due time of 1e300 meaning that no wait is
 * armed.
 */
#include "tabs/input_correction/meter_levels.hpp"

namespace zemb::input_correction {

bool MeterLevels::followPage(bool still, double at) {
    if (!still) {
        meterDelayDue = 1e300;
        meterDelayDone = false;
    } else {
        // Armed once per rest: still at 10.0 gives 10.5, and later calls leave it.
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
