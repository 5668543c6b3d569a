#include "graph/autoeq_run.hpp"

#include "autoeq/autoeq_fit.hpp"
#include "autoeq/curve_math.hpp"
#include "autoeq/fit_input.hpp"
#include "ui/easing.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace zemb {

namespace {

// The cancelled fits still computing, counted so that the process waits for them as it ends: a
// fit must not run on into the fit helpers while they are being released. Made on the first
// cancel, after the helpers a fit uses, so it is destroyed (and waits) before them.
struct AbandonedFits {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;

    ~AbandonedFits() { waitForAll(); }
    void waitForAll() {
        std::unique_lock lock(mutex);
        ended.wait(lock, [this] { return running == 0; });
    }
};

AbandonedFits& abandonedFits() {
    static AbandonedFits fits;
    return fits;
}

float clampedSeconds(float value, float lowest, float highest) {
    return std::isnan(value) ? lowest : std::clamp(value, lowest, highest);
}

bool bandMotionOn(const Theme& theme) {
    return theme.animationsEnabled && !theme.reducedAnimations && theme.autoEQBandEnabled;
}

}  // namespace

std::vector<float> commonFrequencyGrid(std::span<const float> base, std::span<const float> a,
                                       std::span<const float> b) {
    if (base.empty() || a.empty() || b.empty()) return {};
    const float lo = std::max({base.front(), a.front(), b.front()});
    const float hi = std::min({base.back(), a.back(), b.back()});
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo <= 0.0f || lo >= hi) return {};
    const auto first = std::lower_bound(base.begin(), base.end(), lo);
    const auto last = std::upper_bound(base.begin(), base.end(), hi);
    std::vector<float> out;
    if (first < last) out.assign(first, last);
    if (out.empty() || out.front() != lo) out.insert(out.begin(), lo);
    if (out.back() != hi) out.push_back(hi);
    return out;
}

int autoEQFitThreads() {
    const int hardware = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(hardware, 1, 4);
}

AutoEQRun::AutoEQRun() : fit(fitAutoEQ) {}

bool AutoEQRun::start(AutoEQRunRequest request, const Theme& theme) {
    if (request.grid.empty() || request.measurement.freqsHz.empty() || request.measurement.spl.empty() ||
        request.target.freqsHz.empty() || request.target.spl.empty()) {
        return false;
    }
    // The fit runs on the graph's grid, cut to the range the graph, the measurement and the target share.
    const std::vector<float> common =
        commonFrequencyGrid(request.grid, request.measurement.freqsHz, request.target.freqsHz);
    if (common.empty()) return false;
    // Both curves read on it, the measurement without its level (the preamp's business), so that a
    // file at any level fits the same bands.
    AutoEQInput input = prepareAutoEQInput(common, request.measurement.freqsHz, request.measurement.spl,
                                           request.target.freqsHz, request.target.spl);
    cancel();

    AutoEQSettings s = request.settings;
    s.bands = std::clamp(s.bands, 1, 64);
    s.minFreqHz = s.minFreqHz > 10.0f ? s.minFreqHz : 10.0f;
    s.maxFreqHz = s.maxFreqHz > s.minFreqHz + 10.0f ? s.maxFreqHz : s.minFreqHz + 10.0f;
    s.ringThreshold = sanitizeQ(s.ringThreshold);

    measurement = std::move(request.measurement);
    target = std::move(request.target);
    settings = s;
    grid = std::move(request.grid);
    startBands = std::move(request.bands);
    label = "AutoEQ: " + measurement.name + " -> " + target.name;
    error.clear();
    bandMoveSeconds = bandMotionOn(theme) ? clampedSeconds(theme.autoEQBandMoveSeconds, 0.01f, 5.0f) : 0.01f;

    const std::vector<float> targetOnGrid = resampleCurve(target.freqsHz, target.spl, grid);
    compensationCurve = subtractCurves(targetOnGrid, std::vector<float>(grid.size(), 0.0f));

    active = true;
    fitting = true;
    settling = false;
    finished = false;
    elapsedSeconds = 0.0f;
    compensation = 0.0f;
    resultBands.clear();
    displayedBands.clear();
    displayedBands.reserve(static_cast<std::size_t>(std::max<std::size_t>(s.bands, startBands.size())));

    task = std::async(std::launch::async, [engine = fit, input = std::move(input), s] {
        return engine(input.measurement, input.target, input.grid, s);
    });
    return true;
}

bool AutoEQRun::update(float dt, const Theme& theme) {
    finished = false;
    if (!active) return false;
    if (dt > 0.0f) elapsedSeconds += dt;
    const bool ramp = theme.animationsEnabled && theme.autoEQCompensationEnabled;

    if (settling) {
        displayedBands = resultBands;
        const float e =
            ramp ? applyEasing(elapsedSeconds / clampedSeconds(theme.autoEQCompensationFadeOutSeconds, 0.01f, 3.0f),
                               theme.autoEQCompensationEasing)
                 : 1.0f;
        compensation = 1.0f - e;
        if (e >= 1.0f) {
            compensation = 0.0f;
            active = false;
            settling = false;
            finished = true;
            return false;
        }
        return true;
    }
    if (fitting) {
        compensation = ramp ? applyEasing(elapsedSeconds / clampedSeconds(theme.autoEQCompensationSeconds, 0.01f, 3.0f),
                                          theme.autoEQCompensationEasing)
                            : 1.0f;
        if (!task.valid() || task.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            return true;
        }
        collectResult(dt);
        if (!error.empty()) {
            // The fit failed: the preset gets its own bands back and the run ends without a result.
            displayedBands = startBands;
            active = false;
            fitting = false;
            compensation = 0.0f;
            elapsedSeconds = 0.0f;
            return false;
        }
    }
    compensation = 1.0f;
    const float progress = std::clamp(elapsedSeconds / std::max(bandMoveSeconds, 0.001f), 0.0f, 1.0f);
    animateBands(progress, theme);
    if (progress >= 1.0f) {
        displayedBands = resultBands;
        elapsedSeconds = 0.0f;
        settling = true;
    }
    return true;
}

void AutoEQRun::collectResult(float dt) {
    try {
        // A fit may give no bands ("no EQ is best"): that result is animated to like any other.
        resultBands = task.get();
    } catch (const std::exception& e) {
        resultBands.clear();
        error = std::string("AutoEQ failed: ") + e.what();
    } catch (...) {
        resultBands.clear();
        error = "AutoEQ failed";
    }
    task = {};
    fitting = false;
    elapsedSeconds = dt > 0.016f ? dt : 0.016f;
    displayedBands.clear();
}

void AutoEQRun::animateBands(float progress, const Theme& theme) {
    const bool staggered = bandMotionOn(theme);
    const std::size_t n = std::max(startBands.size(), resultBands.size());
    displayedBands.clear();
    const float stagger = std::isnan(theme.autoEQBandStagger) ? 0.0f : std::clamp(theme.autoEQBandStagger, 0.0f, 1.0f);
    for (std::size_t i = 0; i < n; ++i) {
        float e = 1.0f;
        if (staggered) {
            const float t = std::clamp(
                (progress - static_cast<float>(i) * stagger / static_cast<float>(std::max<std::size_t>(n, 1))) / 0.22f,
                0.0f, 1.0f);
            e = applyEasing(t, theme.autoEQBandEasing);
        }
        const bool hasStart = i < startBands.size();
        const bool hasResult = i < resultBands.size();
        if (hasStart && hasResult) {
            const EQBand& a = startBands[i];
            EQBand b = resultBands[i];
            b.freqHz = a.freqHz + (b.freqHz - a.freqHz) * e;
            b.gainDb = a.gainDb + (b.gainDb - a.gainDb) * e;
            b.q = a.q + (b.q - a.q) * e;
            displayedBands.push_back(b);
        } else if (hasResult) {
            if (e > 0.0f) {
                EQBand b = resultBands[i];
                b.gainDb *= e;
                b.q = (b.q - 1.0f) * e + 1.0f;
                displayedBands.push_back(b);
            }
        } else if (e < 1.0f) {
            EQBand a = startBands[i];
            a.gainDb *= 1.0f - e;
            displayedBands.push_back(a);
        }
    }
}

void waitForAbandonedAutoEQFits() { abandonedFits().waitForAll(); }

AutoEQRun::~AutoEQRun() {
    // The future of std::async waits here for a fit that was never cancelled.
    task = {};
}

void AutoEQRun::cancel() {
    // The engine cannot be interrupted: the fit runs to its end on its own copies of the input,
    // and only this waiter is left holding it.
    if (task.valid()) {
        AbandonedFits& fits = abandonedFits();
        {
            std::lock_guard lock(fits.mutex);
            ++fits.running;
        }
        std::thread([fit = std::move(task), &fits]() mutable {
            try {
                fit.get();
            } catch (...) {
                // An abandoned fit's error concerns no one.
            }
            std::lock_guard lock(fits.mutex);
            --fits.running;
            fits.ended.notify_all();
        }).detach();
    }
    task = {};
    active = false;
    fitting = false;
    settling = false;
    finished = false;
    elapsedSeconds = 0.0f;
    compensation = 0.0f;
    displayedBands.clear();
}

}  // namespace zemb
