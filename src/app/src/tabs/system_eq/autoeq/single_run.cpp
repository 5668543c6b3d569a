// One target dropped on the presets section: a new preset named after it whose bands follow the
// fit as it animates (heard as it moves) and which is saved when the run ends, in the profile the
// run started in whichever is selected meanwhile, also without bands when the fit finds none best.
// A fit that fails removes the new, still empty preset again and says why on the status line.
#include <algorithm>
#include <cmath>
#include <utility>

#include "autoeq/curve_math.hpp"
#include "autoeq/fit_workers.hpp"
#include "graph/headroom.hpp"
#include "measurements/viewing_compensation.hpp"
#include "sources/source_registry_store.hpp"
#include "tabs/system_eq/autoeq/autoeq_runs.hpp"
#include "tabs/system_eq/autoeq/measurement_usability.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "ui/theme_state.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/model/preset_list.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"
#include "tabs/system_eq/state/preset_content.hpp"

namespace zemb {

bool isUsableMeasurementCurve(const Measurement& measurement) {
    const auto& f = measurement.frequencies;
    const auto& l = measurement.levelsDb;
    if (f.size() < 2 || l.size() != f.size()) return false;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (!std::isfinite(f[i]) || f[i] <= 0 || !std::isfinite(l[i])) return false;
        if (i > 0 && !(f[i] > f[i - 1])) return false;
    }
    return true;
}

AutoEQSettings SystemEQTab::currentAutoEQSettings() const {
    return hooksRole->autoEQSettingsProvider ? hooksRole->autoEQSettingsProvider() : AutoEQSettings{};
}

namespace system_eq {

AutoEQRuns::AutoEQRuns(SystemEQTab& tabIn, std::function<void()> wakeIn) : tab(tabIn), wake(std::move(wakeIn)) {}

AutoEQRuns::~AutoEQRuns() = default;

void AutoEQRuns::waitForRunFit() {
    if (autoEQRun.task.valid()) autoEQRun.task.wait();
}

void AutoEQRuns::waitForBatchItem() {
    autoEQBatchItem.wait();
}

void AutoEQRuns::applyAutoPreamp(Preset& preset) const {
    if (!tab.currentAutoEQSettings().autoPreamp) return;
    const std::vector<float> response = preset.bands.empty()
                                            ? std::vector<float>(tab.curves().frequencyGrid().size(), 0.0f)
                                            : bandsResponseDb(preset.bands, tab.curves().frequencyGrid(), 48000.0);
    preset.preamp =
        response.empty() ? 0.0f : headroomStatus(response, preset.preamp, kHeadroomLimitDb, kHeadroomMarginDb).autoPreampDb;
}

bool AutoEQRuns::startAutoEQRun(std::shared_ptr<Measurement> target) {
    Profile* profile = tab.library().activeProfile();
    if (!profile || !target || target->frequencies.empty() || target->levelsDb.empty()) return false;
    if (autoEQRun.active) {
        tab.statusText.set("AutoEQ is already running.");
        return true;
    }
    if (!tab.curves().profileMeasurement() || tab.curves().profileMeasurement()->frequencies.empty() ||
        tab.curves().profileMeasurement()->levelsDb.empty()) {
        tab.statusText.set("AutoEQ needs a measurement on this profile - drop one on the profile first.");
        return true;
    }
    // The target is seen on the profile's rig, as the graph shows the measurement.
    auto compensated = std::make_shared<Measurement>(*target);
    ViewingCompensationCache cache;
    applyViewingCompensation(cache, compensated, profile->measurementRig, system_eq::rigCompensationActive(),
                             SourceRegistryStore::instance().current(), false);

    AutoEQRunRequest request;
    request.measurement = {tab.curves().profileMeasurement()->name, tab.curves().profileMeasurement()->frequencies,
                           tab.curves().profileMeasurement()->levelsDb};
    request.target = {compensated->name, compensated->frequencies, compensated->levelsDb};
    request.grid = tab.curves().frequencyGrid();
    request.settings = tab.currentAutoEQSettings();

    const std::int32_t index = tab.presetList().addPreset(target->name);
    if (index < 0) return false;
    setFitWorkerThreads(autoEQFitThreads());
    if (!autoEQRun.start(std::move(request), currentTheme().theme())) {
        tab.presetList().deletePreset(index);
        return false;
    }
    runProfileId = profile->id;
    runPresetId = profile->presets[static_cast<std::size_t>(index)].id;
    tab.statusText.set(autoEQRun.label);
    tab.library().selectedBand() = -1;
    tab.pageViews().graphDragging = false;
    tab.curves().setCurvesDirty(true);
    return true;
}

Preset* AutoEQRuns::runPreset() {
    // Names are not unique: a preset of the same name is another preset, never the run's.
    if (const SystemEqProfileBridge* store = tab.library().profileStore().get())
        runPresetId = store->savedPresetId(runPresetId);
    for (Profile& profile : tab.library().profiles()) {
        if (profile.id != runProfileId) continue;
        for (Preset& preset : profile.presets)
            if (preset.id == runPresetId) return &preset;
    }
    return nullptr;
}

void AutoEQRuns::removeRunPreset() {
    for (Profile& profile : tab.library().profiles()) {
        if (profile.id != runProfileId) continue;
        const auto found = std::find_if(profile.presets.begin(), profile.presets.end(),
                                        [this](const Preset& preset) { return preset.id == runPresetId; });
        if (found == profile.presets.end()) return;
        const auto index = static_cast<std::int32_t>(found - profile.presets.begin());
        profile.presets.erase(found);
        if (profile.activePresetIndex >= static_cast<std::int32_t>(profile.presets.size()))
            profile.activePresetIndex = static_cast<std::int32_t>(profile.presets.size()) - 1;
        else if (profile.activePresetIndex > index)
            --profile.activePresetIndex;
        const std::string key = presetKey(profile.id, runPresetId);
        const bool written = tab.editMarks().savedBaseline(key) != nullptr;
        tab.editMarks().forgetPreset(key);
        // Written meanwhile (its profile was left): the profile is written again without it,
        // every other preset as last saved.
        if (written) tab.editMarks().savePreset(profile.id, {});
        if (&profile == tab.library().activeProfile()) tab.library().selectedBand() = -1;
        tab.curves().setCurvesDirty(true);
        tab.publisher().setPublishPending(true);
        return;
    }
}

void AutoEQRuns::updateAutoEQRun(float dt) {
    if (!autoEQRun.active) return;
    // The run belongs to the preset it made, in the profile it started in, by their ids: another
    // selection meanwhile neither receives it nor loses a preset to it.
    Preset* preset = runPreset();
    if (!preset) {
        autoEQRun.cancel();
        runProfileId.clear();
        runPresetId.clear();
        return;
    }
    if (autoEQRun.update(dt, currentTheme().theme())) tab.requestFrameIn(0.0);
    if (!autoEQRun.active && !autoEQRun.finished) {
        // The fit failed: the new preset never had bands, so it goes again, and the page says why.
        removeRunPreset();
        runProfileId.clear();
        runPresetId.clear();
        tab.statusText.set(autoEQRun.error);
        return;
    }
    preset->bands = autoEQRun.displayedBands;
    applyAutoPreamp(*preset);
    tab.curves().setCurvesDirty(true);
    tab.publisher().setPublishPending(true);
    if (!autoEQRun.finished) return;
    preset->bands = autoEQRun.resultBands;
    applyAutoPreamp(*preset);
    const std::string name = preset->name;
    tab.editMarks().savePreset(runProfileId, runPresetId);
    runProfileId.clear();
    runPresetId.clear();
    tab.statusText.set("AutoEQ: saved preset \"" + name + "\".");
}

}  // namespace system_eq

}  // namespace zemb
