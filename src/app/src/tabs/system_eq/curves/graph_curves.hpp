#pragma once
// The graph's curves, one level in dB per frequency of the log grid: the edited equalizer, both
// sides of the active channel correction, the selected profile's measurement (loaded from its file
// and resampled when it changed) and the flat blend that eases the graph between the measurement
// and a flat line. Its state is private; a change to what the curves show marks them with
// setCurvesDirty(true) and the page's frame rebuilds them. UI thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graph/autoeq_run.hpp"
#include "graph/curve_display.hpp"
#include "measurements/measurement.hpp"
#include "measurements/viewing_compensation.hpp"
#include "tabs/system_eq/state/selection_change.hpp"

namespace zemb {
class SystemEQTab;
}

namespace zemb::system_eq {

// Converted rig views are shown: the graph's rig view is on and the source registry can convert
// between the IEC 711 and B&K 5128 rigs.
bool rigCompensationActive();

class GraphCurves {
public:
    explicit GraphCurves(SystemEQTab& tab);
    GraphCurves(const GraphCurves&) = delete;
    GraphCurves& operator=(const GraphCurves&) = delete;

    // What the listener hears with the preset: the profile's measurement (as shown) plus the
    // preset's bands on the frequency grid, named "<profile> - <preset> White Line"; empty for
    // an index outside the lists.
    ResponseCurve whiteLineCurve(std::int32_t profile, std::int32_t preset) const;
    // The edited equalizer, both correction sides and (when it changed) the measurement on the
    // frequency grid, then the flat blend's target.
    void rebuildResponseCurves();
    void resampleMeasurementCurve();
    // Hands the measurement curve (compensation on) or nothing (off) to the flat blend: animated
    // when it turns on or off, replaced at once otherwise; nothing while the blend runs.
    void updateFlatBlendTarget();
    void updateFlatBlend(float dt);
    void setMeasurementCompensation(bool on);
    // Loads the selected profile's measurement file (none without one or when it cannot be read),
    // then shows it as refreshProfileMeasurement says.
    void reloadProfileMeasurement();
    // Shows the profile measurement in the rig it is viewed in (the other reference rig while the
    // rig view is on): a new view replaces the measurement and the curves follow. A rig the source
    // registry has newly found for the same measurement is recorded on a profile that had none.
    void refreshProfileMeasurement();
    // A new profile brings its measurement and curves; any new choice redraws them.
    void selectionChanged(SelectionChange change);

    const std::vector<float>& frequencyGrid() const { return frequencyGrid_; }
    const std::vector<float>& presetResponse() const { return presetResponse_; }
    const std::vector<float>& leftCorrectionCurve() const { return leftCorrectionCurve_; }
    const std::vector<float>& rightCorrectionCurve() const { return rightCorrectionCurve_; }
    const std::vector<float>& measurementCurve() const { return measurementCurve_; }
    // What the output carries on the frequency grid: the preset (unless a correction side is
    // edited) with its preamp, and the correction's preamp with the louder of the sides that
    // change something; refilled on every call.
    const std::vector<float>& combinedResponse();
    // The selected profile's measurement as loaded (null without one).
    const std::shared_ptr<Measurement>& profileMeasurement() const { return profileMeasurement_; }
    void setProfileMeasurement(std::shared_ptr<Measurement> measurement) { profileMeasurement_ = std::move(measurement); }
    // A flat measurement curve, the profile's measurement being cleared.
    void clearMeasurementCurve() { measurementCurve_.assign(frequencyGrid_.size(), 0.0f); }
    // The measurement curve is resampled on the next rebuild.
    void invalidateMeasurementCurve() { measurementCurveValid_ = false; }
    bool measurementCompensation() const { return measurementCompensation_; }
    const CurveTransition& flatBlend() const { return flatBlend_; }
    bool curvesDirty() const { return curvesDirty_; }
    void setCurvesDirty(bool dirty) { curvesDirty_ = dirty; }

private:
    SystemEQTab& tab;
    std::vector<float> frequencyGrid_;
    std::vector<float> presetResponse_;
    std::vector<float> leftCorrectionCurve_;
    std::vector<float> rightCorrectionCurve_;
    std::vector<float> measurementCurve_;
    std::vector<float> combinedResponse_;
    std::shared_ptr<Measurement> profileMeasurement_;
    std::shared_ptr<Measurement> measurementCurveSource;  // what measurementCurve was resampled from
    ViewingCompensationCache viewing;                     // the registry the shown view was derived under
    std::string seenMeasurementId;                        // the measurement whose source rig was last seen
    RigFamily seenSourceRig = RigFamily::Unknown;
    bool measurementCurveValid_ = false;
    bool measurementCompensation_ = false;
    CurveTransition flatBlend_;  // eases the graph between the measurement and a flat line
    bool curvesDirty_ = true;
};

}  // namespace zemb::system_eq
