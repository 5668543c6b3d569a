#pragma once
// One automatic equalizer fit run for a tab: the fit works on a background thread with its own
// copy of the input while the tab's frames go on; meanwhile a compensation weight ramps up (the
// graphs show the measurement relative to the target), then the bands glide from their old to
// their new places and the compensation fades out. cancel() abandons a fit without waiting: a
// detached thread waits for it and drops its result, so neither the caller nor the run's
// destructor ever waits for a cancelled fit (each owns its own input); the process waits for
// them as it ends.
// All methods on the owning tab's UI thread.

#include "autoeq/autoeq_settings.hpp"
#include "dsp/eq_band.hpp"
#include "ui/theme.hpp"

#include <functional>
#include <future>
#include <span>
#include <string>
#include <vector>

namespace zemb {

// A named frequency response: Hz ascending and levels in dB.
struct ResponseCurve {
    std::string name;
    std::vector<float> freqsHz;
    std::vector<float> spl;
};

struct AutoEQRunRequest {
    ResponseCurve measurement;
    ResponseCurve target;
    std::vector<float> grid;    // the tab graph's grid; the compensation curve is made on it
    std::vector<EQBand> bands;  // the preset's bands when the run starts (may be empty)
    AutoEQSettings settings;
};

// The fit a run calls: measurement and target levels on the grid, and the settings.
using AutoEQFitFunction =
    std::function<std::vector<EQBand>(std::span<const float> measurement, std::span<const float> target,
                                      std::span<const float> grid, const AutoEQSettings& settings)>;

class AutoEQRun {
public:
    bool active = false;
    bool fitting = false;
    bool settling = false;
    bool finished = false;
    float elapsedSeconds = 0.0f;
    float bandMoveSeconds = 0.9f;
    float compensation = 0.0f;
    ResponseCurve measurement;
    ResponseCurve target;
    AutoEQSettings settings;
    std::vector<float> grid;
    std::vector<float> compensationCurve;
    std::vector<EQBand> startBands;
    std::vector<EQBand> resultBands;
    std::vector<EQBand> displayedBands;
    std::future<std::vector<EQBand>> task;
    std::string label;
    // Why the last fit failed ("AutoEQ failed: ..."); empty otherwise. A failed run shows its start
    // bands again, so the preset loses nothing. A fit that gives no bands has not failed.
    std::string error;
    // The engine; fitAutoEQ unless a test puts its own.
    AutoEQFitFunction fit;

    AutoEQRun();
    ~AutoEQRun();
    AutoEQRun(const AutoEQRun&) = delete;
    AutoEQRun& operator=(const AutoEQRun&) = delete;
    // True when a new run began; false leaves a run in progress untouched.
    bool start(AutoEQRunRequest request, const Theme& theme);
    // True while the run needs further frames; false when idle and in the call in which it ends.
    bool update(float dt, const Theme& theme);
    // Ends any run at once; a fit still computing is left to a detached thread that waits for it
    // and discards its result or error.
    void cancel();
    void collectResult(float dt);
    void animateBands(float progress, const Theme& theme);
};

// Returns once every cancelled fit has ended; the process does this by itself as it ends.
void waitForAbandonedAutoEQFits();  // for tests

// Threads a tab's fit uses (the calling one included): the processor's, at most 4.
int autoEQFitThreads();

// The part of base within the range all three sequences share, beginning exactly at its lower and
// ending exactly at its upper bound; empty when there is no usable common range.
std::vector<float> commonFrequencyGrid(std::span<const float> base, std::span<const float> a, std::span<const float> b);

}  // namespace zemb
