// The graph's curves on the tab's fixed frequency grid: the edited equalizer, the two sides of
// the active channel correction and the profile measurement, computed when something they depend
// on changes so that drawing only reads finished arrays. Also the profile measurement itself and
// the flat blend that eases the graph between the measurement and a flat line. UI thread.
#include <algorithm>
#include <cmath>

#include "autoeq/curve_math.hpp"
#include "graph/graph_display_settings.hpp"
#include "measurements/source_conversion.hpp"
#include "measurements/measurement_text.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "sources/source_registry_store.hpp"
#include "system_eq_presets/profile_library.hpp"
#include "ui/theme_state.hpp"
#include "tabs/system_eq/model/profile_measurements.hpp"
#include "tabs/system_eq/views/page_views.hpp"

namespace zemb {

namespace {

// All responses here are computed at this rate, whatever rate the output device runs at.
constexpr double kCurveSampleRate = 48000.0;

// The sign is tested before the cast, as -1 (no band) would otherwise turn into a huge index.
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
    // The switch is flipped in a copy, so auditioning never changes the stored bands; without a
    // valid audition index the copy is spared.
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
    // The shorter array sets the number of points, so an index below it is valid in both.
    const std::size_t points = std::min(hz.size(), db.size());
    if (points == 0) return;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        // The two ends are handled first, so for rising frequencies upper lies between 1 and
        // points - 1 and lower is valid. Between 100 Hz at 0 dB and 200 Hz at 6 dB, 150 Hz gives t
        // = 0.5 and 3 dB.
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

// The grid is made once and every curve kept here has its length, so one index means the same
// frequency in all of them.
system_eq::GraphCurves::GraphCurves(SystemEQTab& tabIn)
    : tab(tabIn), frequencyGrid_(logFrequencyGrid(20.0f, 20000.0f, 768)) {}

// The audition index refers to the band list being edited, so it goes to that list alone and the
// others get -1. With the left side edited, the preset and the right side are drawn with their
// switches as stored.
void system_eq::GraphCurves::rebuildResponseCurves() {
    const std::size_t n = frequencyGrid_.size();
    const bool sideEdited = tab.library().editingCorrection();
    if (const Preset* preset = tab.library().activePreset())
        bandsResponseWithAudition(preset->bands, sideEdited ? -1 : tab.pageViews().auditionBand, frequencyGrid_, presetResponse_);
    else
        presetResponse_.assign(n, 0.0f);

    const ChannelCorrection* correction = tab.library().activeCorrection();
    if (tab.library().correctionEnabled() && correction) {
        bandsResponseWithAudition(correction->leftBands,
                                  sideEdited && tab.library().correctionSide() == 0 ? tab.pageViews().auditionBand : -1,
                                  frequencyGrid_, leftCorrectionCurve_);
        bandsResponseWithAudition(correction->rightBands,
                                  sideEdited && tab.library().correctionSide() == 1 ? tab.pageViews().auditionBand : -1,
                                  frequencyGrid_, rightCorrectionCurve_);
    } else {
        // Zeros rather than empty arrays keep both sides at the grid's length.
        leftCorrectionCurve_.assign(n, 0.0f);
        rightCorrectionCurve_.assign(n, 0.0f);
    }

    // The measurement is resampled only when its pointer differs from the last one used or when a
    // reload or refresh cleared the flag; band edits alone skip this work.
    if (!measurementCurveValid_ || measurementCurveSource != profileMeasurement_) {
        resampleMeasurementCurve();
        measurementCurveSource = profileMeasurement_;
        measurementCurveValid_ = true;
    }
    // This has to follow the resampling, because it copies measurementCurve_ as the blend's
    // target.
    updateFlatBlendTarget();
}

// Adds up the curves that rebuildResponseCurves left behind, so these must be current. The
// reference returned is to a member that the next call overwrites.
const std::vector<float>& system_eq::GraphCurves::combinedResponse() {
    const bool sideEdited = tab.library().editingCorrection();
    const Preset* preset = tab.library().activePreset();
    // With corrections switched off the output carries none of the correction, its preamp included.
    const ChannelCorrection* correction =
        tab.library().correctionEnabled() ? tab.library().activeCorrection() : nullptr;
    // A side without enabled bands is left out unless the correction has a preamp. Otherwise its
    // flat 0 dB would win the maximum below and hide the other side's cuts: -4 dB on the left
    // against an empty right would show as 0.
    const auto sideCounts = [&](const std::vector<EQBand>& bands) {
        return correction && (std::fabs(correction->preamp) > 0.005f ||
                              std::any_of(bands.begin(), bands.end(), [](const EQBand& b) { return b.enabled; }));
    };
    const bool left = correction && sideCounts(correction->leftBands);
    const bool right = correction && sideCounts(correction->rightBands);
    // While a correction side is edited the preset is left out entirely, its preamp here and its
    // bands in the loop.
    const float base = (correction ? correction->preamp : 0.0f) + (preset && !sideEdited ? preset->preamp : 0.0f);
    combinedResponse_.assign(frequencyGrid_.size(), base);
    const auto at = [](const std::vector<float>& curve, std::size_t i) { return i < curve.size() ? curve[i] : 0.0f; };
    for (std::size_t i = 0; i < combinedResponse_.size(); ++i) {
        if (!sideEdited) combinedResponse_[i] += at(presetResponse_, i);
        // Where both sides count, the louder one is taken at each frequency: +4 dB left and +1 dB
        // right add 4 dB.
        if (left && right)
            combinedResponse_[i] += std::max(at(leftCorrectionCurve_, i), at(rightCorrectionCurve_, i));
        else if (left || right)
            combinedResponse_[i] += at(left ? leftCorrectionCurve_ : rightCorrectionCurve_, i);
    }
    return combinedResponse_;
}

void system_eq::GraphCurves::resampleMeasurementCurve() {
    measurementCurve_.assign(frequencyGrid_.size(), 0.0f);
    if (profileMeasurement_) levelsOnGrid(*profileMeasurement_, frequencyGrid_, measurementCurve_);
}

// Works for any profile and preset, selected or not, with arrays of its own, so the cached curves
// stay untouched. An index out of range gives an empty curve, a missing measurement leaves the
// equalizer's response alone, and the preset's preamp is not included.
ResponseCurve system_eq::GraphCurves::whiteLineCurve(std::int32_t profileIndex, std::int32_t presetIndex) const {
    if (!tab.library().isProfileIndex(profileIndex)) return {};
    const Profile& profile = tab.library().profiles()[static_cast<std::size_t>(profileIndex)];
    if (presetIndex < 0 || static_cast<std::size_t>(presetIndex) >= profile.presets.size()) return {};
    const Preset& preset = profile.presets[static_cast<std::size_t>(presetIndex)];
    std::vector<float> measured(frequencyGrid_.size(), 0.0f);
    if (const std::shared_ptr<Measurement> measurement = tab.profileMeasurements().compensatedProfileMeasurement(profileIndex))
        levelsOnGrid(*measurement, frequencyGrid_, measured);
    std::vector<float> equalised(frequencyGrid_.size(), 0.0f);
    if (!preset.bands.empty()) bandsResponseDbInto(preset.bands, frequencyGrid_, equalised, kCurveSampleRate);
    ResponseCurve curve;
    curve.name = profile.name + " - " + preset.name + " White Line";
    curve.freqsHz = frequencyGrid_;
    curve.spl = addCurves(equalised, measured);
    return curve;
}

// An empty target stands for the flat line. While a blend is under way the new target is dropped,
// and a later call has to bring it again.
void system_eq::GraphCurves::updateFlatBlendTarget() {
    std::vector<float> target = measurementCompensation_ ? measurementCurve_ : std::vector<float>{};
    if (flatBlend_.progress < 1.0f) return;
    // Only a switch between flat and measured goes through retarget; a changed curve of the same
    // kind goes to replaceWhenIdle.
    if (target.empty() != flatBlend_.current.empty())
        flatBlend_.retarget(std::move(target));
    else
        flatBlend_.replaceWhenIdle(std::move(target));
}

void system_eq::GraphCurves::updateFlatBlend(float dt) {
    if (flatBlend_.progress >= 1.0f) return;
    const Theme& theme = currentTheme().theme();
    const bool animated = theme.animationsEnabled && theme.autoEQCompensationEnabled;
    if (flatBlend_.advance(dt, std::clamp(theme.autoEQCompensationSeconds, 0.01f, 3.0f),
                          theme.autoEQCompensationEasing, animated))
        tab.requestFrameIn(0.0);
    curvesDirty_ = true;
}

// An unchanged value returns early; otherwise the rebuild hands the blend its new target before
// the frame is requested.
void system_eq::GraphCurves::setMeasurementCompensation(bool on) {
    if (on == measurementCompensation_) return;
    measurementCompensation_ = on;
    rebuildResponseCurves();
    tab.requestFrameIn(0.0);
}

// A profile without a measurement id loads nothing, which clears the previous measurement. The
// refresh comes last because it works on the pointer just stored.
void system_eq::GraphCurves::reloadProfileMeasurement() {
    const Profile* profile = tab.library().activeProfile();
    std::shared_ptr<Measurement> loaded;
    if (profile && !profile->measurementId.empty()) loaded = loadMeasurementFileUtf8(profile->measurementId);
    if (loaded == profileMeasurement_) return;
    profileMeasurement_ = std::move(loaded);
    measurementCurveValid_ = false;
    curvesDirty_ = true;
    refreshProfileMeasurement();
}

void system_eq::GraphCurves::refreshProfileMeasurement() {
    if (!profileMeasurement_) return;
    const std::shared_ptr<const SourceRegistryState> registry = SourceRegistryStore::instance().current();
    Profile* profile = tab.library().activeProfile();
    const RigFamily sourceRig = profileMeasurement_->sourceRig(*registry);
    // The profile is given a rig only when the same measurement's rig has become known since the
    // last look and the profile has none yet, so a known choice is never overwritten. It comes
    // before the compensation, which reads the profile's rig.
    if (profileMeasurement_->id == seenMeasurementId && sourceRig != seenSourceRig && sourceRig != RigFamily::Unknown &&
        profile && profile->measurementRig == RigFamily::Unknown && tab.library().profileStore())
        tab.library().profileStore()->setMeasurementRig(*profile, sourceRig);
    seenMeasurementId = profileMeasurement_->id;
    seenSourceRig = sourceRig;
    if (!applyViewingCompensation(viewing, profileMeasurement_, profile ? profile->measurementRig : RigFamily::Unknown,
                                  rigCompensationActive(), registry, true))
        return;
    measurementCurveValid_ = false;
    updateFlatBlendTarget();
    curvesDirty_ = true;
}

// Only a profile change brings another measurement, and it must be loaded before the rebuild
// resamples it. Other changes just mark the curves dirty.
void system_eq::GraphCurves::selectionChanged(SelectionChange change) {
    if (change == SelectionChange::Profile) {
        reloadProfileMeasurement();
        rebuildResponseCurves();
    }
    curvesDirty_ = true;
}

// The setting alone is not enough: the current registry must also hold a rig bridge.
bool system_eq::rigCompensationActive() {
    return graphDisplaySettings().rigCompensation && hasRigBridge(*SourceRegistryStore::instance().current());
}

}  // namespace zemb
