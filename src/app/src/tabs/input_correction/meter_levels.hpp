#pragma once
// The level meters of the selected microphone: the last report read from the processing object,
// when it was read, and the meter delay (armed when the page stands still, elapsed 0.5 s later;
// no probe opens and no status poll runs before it). UI thread only.
#include <optional>
#include <utility>

#include "audio_backend/audio_backend.hpp"

namespace zemb::input_correction {

class MeterLevels {
public:
    // Follows the page at `at`: `still` false (hidden, inactive or a task running) disarms the
    // delay, true arms it. True when the page is still and the delay has elapsed.
    bool followPage(bool still, double at);
    bool delayElapsed() const { return meterDelayDone; }
    // Seconds until an armed delay elapses; empty when none is pending.
    std::optional<double> delayLeft(double at) const;

    const RuntimeReport& report() const { return meterReport; }
    void setReport(RuntimeReport report) { meterReport = std::move(report); }
    void clearReport() { meterReport = RuntimeReport{}; }
    // A new read is due about 20 times a second.
    bool readDue(double at) const { return at - lastLevelsReadTime >= 0.049; }
    void markRead(double at) { lastLevelsReadTime = at; }
    void forgetLastRead() { lastLevelsReadTime = -1e9; }

private:
    RuntimeReport meterReport;
    double lastLevelsReadTime = -1e9;
    double meterDelayDue = 1e300;
    bool meterDelayDone = false;
};

}  // namespace zemb::input_correction
