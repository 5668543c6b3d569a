// The graph's curves on the tab's fixed frequency grid: the edited equalizer, the two sides of
// the active channel correction and the profile measurement, computed when something they depend
// on changes so that drawing only reads finished arrays. Also the profile measurement itself and
// the flat blend that eases the graph between the measurement and a flat line. UI thread.
#include <algorithm>

#include "autoeq/curve_math.hpp"
#include "measurements/measurement_text.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "ui/theme_state.hpp"
#include "tabs/system_eq/model/profile_measurements.hpp"

namespace zemb {

namespace {

constexpr double kCurveSampleRate = 48000.0;

bool isBandIndex(std::int32_t index, const std::vector<EQBand>& bands) {
    return index >= 0 && static_cast<std::size_t>(index) < bands.size();
}

// The response of the bands with the auditioned band heard (and drawn) with its switch inverted.
void bandsResponseWithAudition(const std::vector<EQBand>& bands, std::int32_t audition,
                               const std::vector<float>& grid, std::vector<float>& out) {
    if (!isBandIndex(audition, bands)) {
        bandsResponseDbInto(bands, grid, out, kCurveSampleRate);
        return;
    }
    std::vector<EQBand> auditioned = bands;
    auditioned[static_cast<std::size_t>(audition)].enabled = !auditioned[static_cast<std::size_t>(audition)].enabled;
    bandsResponseDbInto(auditioned, grid, out, kCurveSampleRate);
}

// A measurement's levels at each grid frequency: linear in Hz between its neighbouring points,
// held at its first or last level outside its range; zeros for a measurement without points.
void levelsOnGrid(const Measurement& measurement, const std::vector<float>& grid, std::vector<float>& out) {
    out.assign(grid.size(), 0.0f);
    const std::vector<float>& hz = measurement.frequencies;
    const std::vector<float>& db = measurement.levelsDb;
    const std::size_t points = std::min(hz.size(), db.size());
    if (points == 0) return;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const float f = grid[i];
        if (f <= hz[0]) {
            out[i] = db[0];
            continue;
        }
        if (f >= hz[points - 1]) {
            out[i] = db[points - 1];
            continue;
        }
        // The first point above f; the one before it is at or below f.
        const std::size_t upper =
            static_cast<std::size_t>(std::upper_bound(hz.begin(), hz.begin() + static_cast<std::ptrdiff_t>(points), f) -
                                     hz.begin());
        const std::size_t lower = upper - 1;
        const float span = hz[upper] - hz[lower];
        const float t = span > 0.0f ? (f - hz[lower]) / span : 0.0f;
        out[i] = db[lower] + t * (db[upper] - db[lower]);
    }
}

}  // namespace

void SystemEQTab::rebuildResponseCurves() {
    const std::size_t n = frequencyGrid.size();
    const bool sideEdited = editingCorrection();
    if (const Preset* preset = activePreset())
        bandsResponseWithAudition(preset->bands, sideEdited ? -1 : auditionBand, frequencyGrid, presetResponse);
    else
        presetResponse.assign(n, 0.0f);

    const ChannelCorrection* correction = activeCorrection();
    if (correctionEnabled && correction) {
        bandsResponseWithAudition(correction->leftBands, sideEdited && correctionSide == 0 ? auditionBand : -1,
                                  frequencyGrid, leftCorrectionCurve);
        bandsResponseWithAudition(correction->rightBands, sideEdited && correctionSide == 1 ? auditionBand : -1,
                                  frequencyGrid, rightCorrectionCurve);
    } else {
        leftCorrectionCurve.assign(n, 0.0f);
        rightCorrectionCurve.assign(n, 0.0f);
    }

    if (!measurementCurveValid || measurementCurveSource != profileMeasurement) {
        resampleMeasurementCurve();
        measurementCurveSource = profileMeasurement;
        measurementCurveValid = true;
    }
    updateFlatBlendTarget();
}

void SystemEQTab::resampleMeasurementCurve() {
    measurementCurve.assign(frequencyGrid.size(), 0.0f);
    if (profileMeasurement) levelsOnGrid(*profileMeasurement, frequencyGrid, measurementCurve);
}

ResponseCurve SystemEQTab::whiteLineCurve(std::int32_t profileIndex, std::int32_t presetIndex) const {
    if (!isProfileIndex(profileIndex)) return {};
    const Profile& profile = profiles[static_cast<std::size_t>(profileIndex)];
    if (presetIndex < 0 || static_cast<std::size_t>(presetIndex) >= profile.presets.size()) return {};
    const Preset& preset = profile.presets[static_cast<std::size_t>(presetIndex)];
    std::vector<float> measured(frequencyGrid.size(), 0.0f);
    if (const std::shared_ptr<Measurement> measurement = profileMeasurementsRole->compensatedProfileMeasurement(profileIndex))
        levelsOnGrid(*measurement, frequencyGrid, measured);
    std::vector<float> equalised(frequencyGrid.size(), 0.0f);
    if (!preset.bands.empty()) bandsResponseDbInto(preset.bands, frequencyGrid, equalised, kCurveSampleRate);
    ResponseCurve curve;
    curve.name = profile.name + " - " + preset.name + " White Line";
    curve.freqsHz = frequencyGrid;
    curve.spl = addCurves(equalised, measured);
    return curve;
}

void SystemEQTab::updateFlatBlendTarget() {
    std::vector<float> target = measurementCompensation ? measurementCurve : std::vector<float>{};
    if (flatBlend.progress < 1.0f) return;
    if (target.empty() != flatBlend.current.empty())
        flatBlend.retarget(std::move(target));
    else
        flatBlend.replaceWhenIdle(std::move(target));
}

void SystemEQTab::updateFlatBlend(float dt) {
    if (flatBlend.progress >= 1.0f) return;
    const Theme& theme = currentTheme().theme();
    const bool animated = theme.animationsEnabled && theme.autoEQCompensationEnabled;
    if (flatBlend.advance(dt, std::clamp(theme.autoEQCompensationSeconds, 0.01f, 3.0f),
                          theme.autoEQCompensationEasing, animated))
        requestFrameAfterSeconds(0.0);
    curvesDirty = true;
}

void SystemEQTab::setMeasurementCompensation(bool on) {
    if (on == measurementCompensation) return;
    measurementCompensation = on;
    rebuildResponseCurves();
    requestFrameAfterSeconds(0.0);
}

void SystemEQTab::reloadProfileMeasurement() {
    const Profile* profile = activeProfile();
    std::shared_ptr<Measurement> loaded;
    if (profile && !profile->measurementId.empty()) loaded = loadMeasurementFileUtf8(profile->measurementId);
    if (loaded == profileMeasurement) return;
    profileMeasurement = std::move(loaded);
    measurementCurveValid = false;
    curvesDirty = true;
}

}  // namespace zemb
