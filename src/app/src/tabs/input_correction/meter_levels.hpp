#pragma once
// The level meters of the selected microphone: the last report read from the processing object,
// when it was read, and the meter delay (armed when the page stands still, elapsed 0.5 s later;
// no probe opens and no status poll runs before it). UI thread only.
#include <optional>
#include <utility>

#include "audio_backend/audio_backend.hpp"

namespace zemb::input_correction {

// Whether the meters draw two reports differently: validity, or a value as the meters' readout
// shows it (tenths of a dB; at -90 dB and below the readout is blank).
bool metersDiffer(const RuntimeReport& a, const RuntimeReport& b);

class MeterLevels {
public:
    // Follows the page at `at`: `still` false (hidden, inactive or a task running) disarms the
    // delay, true arms it. True when the page is still and the delay has elapsed.
    bool followPage(bool still, double at);
    bool delayElapsed() const { return meterDelayDone; }
    // Seconds until an armed delay elapses; empty when none is pending.
    std::optional<double> delayLeft(double at) const;

    const RuntimeReport& report() const { return meterReport; }
    // Takes a report read at `at`; the meters count as moving while their picture changed within
    // the time a held peak takes to hold and fall back across the whole scale.
    void setReport(RuntimeReport report, double at);
    void clearReport() { meterReport = RuntimeReport{}; }
    bool moving(double at) const { return meterReport.valid && at - lastVisibleChange < kSettleSeconds; }
    // A new read is due about 20 times a second.
    bool readDue(double at) const { return at - lastLevelsReadTime >= 0.049; }
    void markRead(double at) { lastLevelsReadTime = at; }
    void forgetLastRead() { lastLevelsReadTime = -1e9; }

private:
    static constexpr double kSettleSeconds = 4.5;
    RuntimeReport meterReport;
    double lastLevelsReadTime = -1e9;
    double lastVisibleChange = -1e9;
    double meterDelayDue = 1e300;
    bool meterDelayDone = false;
};

}  // namespace zemb::input_correction
