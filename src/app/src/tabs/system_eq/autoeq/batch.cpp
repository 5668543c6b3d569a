// An AutoEQ batch: several targets dropped on the presets section, fitted to the profile's
// measurement one after another on a task once the user confirmed the settings; each result
// becomes a saved preset of that profile, named after its target. Progress and the summary go to
// the import feedback. UI thread, except the fit itself.
#include <algorithm>
#include <optional>

#include <imgui.h>

#include "autoeq/autoeq_fit.hpp"
#include "autoeq/curve_math.hpp"
#include "autoeq/fit_workers.hpp"
#include "graph/autoeq_run.hpp"
#include "graph/headroom.hpp"
#include "measurements/viewing_compensation.hpp"
#include "sources/source_registry_store.hpp"
#include "storage/json_files.hpp"
#include "storage/timestamped_id.hpp"
#include "tabs/system_eq/autoeq/autoeq_runs.hpp"
#include "tabs/system_eq/autoeq/measurement_usability.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "ui/theme_state.hpp"
#include "widgets/autoeq_settings_editor.hpp"
#include "tabs/system_eq/model/profile_measurements.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"

namespace zemb::system_eq {

namespace {

// The limit counts dropped entries, not files: an entry adds item.count + 1 to the total, and
// files refused earlier come on top, so the total shown can exceed 512.
constexpr std::size_t kMaxBatchItems = 512;

// An empty total counts as finished, which also avoids dividing by zero; 3 of 8 gives 0.375.
float fraction(std::uint64_t done, std::uint64_t total) {
    return total == 0 ? 1.0f : static_cast<float>(done) / static_cast<float>(total);
}

// Text entries and entries of type None are logged by their raw value. For the rest the last path
// component is used, and a path that ends in a separator has none, so its whole value stands in.
std::string batchItemName(const DragDrop::DragItem& item) {
    if (item.isText || item.type == DragDrop::ItemType::None) return item.value;
    const std::string name = pathToUtf8(utf8ToPath(item.value).filename());
    return name.empty() ? item.value : name;
}

std::string progressName(const std::shared_ptr<Measurement>& target) {
    return target && !target->name.empty() ? target->name : std::string("measurement");
}

}  // namespace

// The batch members are written only after every check has passed and at least one target is left,
// so a refused drop leaves them as they were.
bool AutoEQRuns::queueAutoEQBatchFromDrop(const std::vector<DragDrop::DragItem>& items, std::uint64_t rejectedFiles,
                                          std::vector<FileRejection> rejections) {
    const Profile* profile = tab.library().activeProfile();
    if (!profile || !tab.curves().profileMeasurement() || !isUsableMeasurementCurve(*tab.curves().profileMeasurement())) {
        tab.reportImportFeedback(2, "AutoEQ needs a valid measurement assigned to this profile first.");
        return false;
    }
    // This covers a single run, an open settings pop-out and a running batch alike, so the targets
    // are not replaced while a fit or a question about them is pending.
    if (autoEQBusy()) {
        tab.reportImportFeedback(2, "An AutoEQ run is already in progress.");
        return false;
    }
    if (items.size() > kMaxBatchItems) {
        tab.reportImportFeedback(2, "AutoEQ batches are limited to 512 entries.");
        return false;
    }
    const auto registry = SourceRegistryStore::instance().current();
    const bool compensate = system_eq::rigCompensationActive();
    // Files refused before the call enter both counts from the start. With 2 of them and three
    // entries of count 0, one of them unusable, total ends at 5 and rejected at 3.
    std::uint64_t total = rejectedFiles, rejected = rejectedFiles;
    std::vector<std::shared_ptr<Measurement>> targets;
    for (const DragDrop::DragItem& item : items) {
        total += item.count + 1;
        // Only entries of type Measurement are looked up; the others leave a null pointer and are
        // refused below with their own reason.
        std::shared_ptr<Measurement> measurement =
            item.type == DragDrop::ItemType::Measurement ? tab.profileMeasurements().measurementForDragItem(item) : nullptr;
        if (!measurement || !isUsableMeasurementCurve(*measurement)) {
            rejected += item.count + 1;
            rejections.push_back({batchItemName(item), item.type != DragDrop::ItemType::Measurement
                                                           ? "not a measurement to fit the profile to"
                                                       : !measurement ? "no measurement could be read from it"
                                                                      : "its curve has too few points, or points "
                                                                        "that are not finite and rising"});
            continue;
        }
        // Compensation is applied to a copy, because the looked-up measurement may be shared with
        // other holders. The target is brought to the profile's rig, and the cache is new for each
        // target so that nothing carries over from the one before.
        auto view = std::make_shared<Measurement>(*measurement);
        ViewingCompensationCache cache;
        applyViewingCompensation(cache, view, profile->measurementRig, compensate, registry, false);
        targets.push_back(std::move(view));
    }
    logRejections("system-eq", rejections);
    if (targets.empty()) {
        tab.reportImportFeedback(2, "AutoEQ found no valid measurement targets; rejected " + std::to_string(total) +
                                        " file(s).");
        return false;
    }
    autoEQBatchTargets = std::move(targets);
    autoEQBatchTotal = total;
    // Refused files count as done already, so progress starts above zero: with 3 refused of 5 the
    // first report reads 3/5.
    autoEQBatchDone = autoEQBatchFailed = rejected;
    // The measurement is held by pointer and the profile by id, because frames pass before the
    // user answers and the selection may change. The batch stays with what was active at the drop.
    autoEQBatchMeasurement = tab.curves().profileMeasurement();
    autoEQBatchProfileId = profile->id;
    // The pop-out edits only this draft, so the settings the tab hands out are not touched by it.
    autoEQBatchSettingsDraft = tab.currentAutoEQSettings();
    autoEQBatchPopupOpen = true;
    tab.requestFrameIn(0.0);
    return true;
}

// The pop-out can clear the open flag itself, and closing it without an answer counts as
// cancelling. Answer 1 is tested first, so a confirmation holds even when the flag was cleared in
// the same frame.
void AutoEQRuns::drawAutoEQBatchSettingsPopup() {
    if (!autoEQBatchPopupOpen) return;
    const int answer = widgets::drawAutoEQSettingsPopup(currentTheme().theme(), "AutoEQ Batch Settings##popup",
                                                        &autoEQBatchPopupOpen, autoEQBatchSettingsDraft);
    if (answer == 1)
        confirmAutoEQBatch();
    else if (answer == 2 || !autoEQBatchPopupOpen)
        cancelAutoEQBatch();
}

// The copy taken here is what each job receives, so the whole batch is fitted with one set of
// settings even if the tab's change meanwhile.
void AutoEQRuns::confirmAutoEQBatch() {
    autoEQBatchPopupOpen = false;
    autoEQBatchSettings = autoEQBatchSettingsDraft;
    startAutoEQBatch();
}

void AutoEQRuns::cancelAutoEQBatch() {
    autoEQBatchPopupOpen = false;
    autoEQBatchTargets.clear();
    autoEQBatchMeasurement.reset();
    autoEQBatchProfileId.clear();
    autoEQBatchTotal = autoEQBatchDone = autoEQBatchFailed = 0;
}

// The conditions of the drop are tested again, since the profile may have been removed while the
// pop-out was open. Either failure happens before the running flag is set, so the tab is free for
// another AutoEQ.
void AutoEQRuns::startAutoEQBatch() {
    if (autoEQBatchTargets.empty() || !autoEQBatchMeasurement || !isUsableMeasurementCurve(*autoEQBatchMeasurement)) {
        tab.reportImportFeedback(2, "The profile measurement changed before the AutoEQ batch started.");
        autoEQBatchTargets.clear();
        return;
    }
    if (std::none_of(tab.library().profiles().begin(), tab.library().profiles().end(),
                     [&](const Profile& profile) { return profile.id == autoEQBatchProfileId; })) {
        tab.reportImportFeedback(2, "The target profile no longer exists.");
        autoEQBatchTargets.clear();
        return;
    }
    // The index counts within the targets only, whereas the done count already includes refused
    // files; the two must not be used for each other.
    autoEQBatchNext = 0;
    autoEQBatchCreated = 0;
    autoEQBatchRunning = true;
    tab.reportImportFeedback(0, "AutoEQ " + std::to_string(autoEQBatchDone) + "/" + std::to_string(autoEQBatchTotal),
                             fraction(autoEQBatchDone, autoEQBatchTotal));
    launchNextAutoEQBatchItem();
}

// One item is out at a time: the first launch comes from startAutoEQBatch and the later ones from
// pollAutoEQBatch after it has moved the index on.
void AutoEQRuns::launchNextAutoEQBatchItem() {
    if (!autoEQBatchRunning || autoEQBatchNext >= autoEQBatchTargets.size()) return;
    const std::shared_ptr<Measurement>& source = autoEQBatchMeasurement;
    std::shared_ptr<Measurement> target = autoEQBatchTargets[autoEQBatchNext];
    // The item is fitted on the page's grid where the measurement and the target both reach.
    std::vector<float> grid;
    std::vector<float> sourceLevels;
    if (source && target) {
        // Source and target are resampled on the same grid, so their levels pair up index by index
        // in the fit. An empty grid is not refused here but becomes an error inside the job, so
        // that the item is still counted.
        grid = commonFrequencyGrid(tab.curves().frequencyGrid(), source->frequencies, target->frequencies);
        sourceLevels = resampleCurve(source->frequencies, source->levelsDb, grid);
    }
    setFitWorkerThreads(autoEQFitThreads());
    tab.reportImportFeedback(0,
                             "AutoEQ " + std::to_string(autoEQBatchDone + 1) + "/" + std::to_string(autoEQBatchTotal) +
                                 ": " + progressName(target),
                             autoEQBatchTotal == 0 ? 0.0f : fraction(autoEQBatchDone, autoEQBatchTotal));
    // The job works on its own copy of the input. Its wake comes once the result is in place, so
    // the frame it brings collects it even when no other frame follows (a program in the background).
    autoEQBatchItem.start(
        [sourceLevels = std::move(sourceLevels), target, grid = std::move(grid),
         settings = autoEQBatchSettings]() -> AutoEQBatchResult {
            AutoEQBatchResult result;
            // Exceptions end here as a result without bands, which is what pollAutoEQBatch counts
            // as a failure. The item therefore still comes back and the batch goes on to the next
            // one.
            try {
                if (!target || !isUsableMeasurementCurve(*target) || grid.empty()) {
                    result.error = "invalid target measurement";
                } else {
                    const std::vector<float> targetLevels = resampleCurve(target->frequencies, target->levelsDb, grid);
                    result.bands = fitAutoEQ(sourceLevels, targetLevels, grid, settings);
                    if (result.bands.empty()) result.error = "AutoEQ produced no bands";
                }
            } catch (const std::exception& error) {
                result.bands.clear();
                result.error = error.what();
            } catch (...) {
                result.bands.clear();
                result.error = "unknown AutoEQ error";
            }
            return result;
        },
        wake);
}

// Handles at most one finished item per call and returns at once while none is ready. The item is
// recorded first, then the index moves, and only then is the next fit launched or the batch
// closed.
void AutoEQRuns::pollAutoEQBatch() {
    std::optional<AutoEQBatchResult> item = autoEQBatchItem.take();
    if (!item) return;
    AutoEQBatchResult result = std::move(*item);
    // The index still points at the item just fitted, as it is raised only further down.
    const std::shared_ptr<Measurement> target =
        autoEQBatchNext < autoEQBatchTargets.size() ? autoEQBatchTargets[autoEQBatchNext] : nullptr;
    // The profile is looked up by id for each result, because it may have been deleted during the
    // fit; the remaining items are then counted as failed one by one.
    const auto profile = std::find_if(tab.library().profiles().begin(), tab.library().profiles().end(),
                                      [&](const Profile& candidate) { return candidate.id == autoEQBatchProfileId; });
    if (result.bands.empty() || !target) {
        ++autoEQBatchFailed;
    } else if (profile == tab.library().profiles().end()) {
        if (result.error.empty()) result.error = "target profile was removed";
        ++autoEQBatchFailed;
    } else {
        Preset preset;
        preset.id = makeTimestampedId("preset");
        preset.name = target->name.empty() ? std::string("AutoEQ") : target->name;
        preset.bands = std::move(result.bands);
        // The confirmed batch settings decide here, unlike applyAutoPreamp, which asks the tab for
        // its current ones. The headroom is worked out from a preamp of 0 dB because the preset is
        // new.
        if (autoEQBatchSettings.autoPreamp && !tab.curves().frequencyGrid().empty()) {
            const std::vector<float> response = bandsResponseDb(preset.bands, tab.curves().frequencyGrid(), 48000.0);
            preset.preamp = headroomStatus(response, 0.0f, kHeadroomLimitDb, kHeadroomMarginDb).autoPreampDb;
        }
        // The id is copied first because the preset is moved into the profile on the next line,
        // and the save finds it there by its ids.
        const std::string presetId = preset.id;
        profile->presets.push_back(std::move(preset));
        // A failed write keeps the preset in memory; it still counts as created.
        tab.editMarks().savePreset(profile->id, presetId);
        ++autoEQBatchCreated;
        if (profile->id == tab.library().selectedProfileId()) tab.curves().setCurvesDirty(true);
    }
    // Failures advance both counters too, so one bad target does not hold up those behind it.
    ++autoEQBatchDone;
    ++autoEQBatchNext;
    tab.reportImportFeedback(0,
                             "AutoEQ " + std::to_string(autoEQBatchDone) + "/" + std::to_string(autoEQBatchTotal) +
                                 ": " + progressName(target),
                             fraction(autoEQBatchDone, autoEQBatchTotal));
    if (autoEQBatchNext < autoEQBatchTargets.size()) {
        launchNextAutoEQBatchItem();
        tab.requestFrameIn(0.05);
        return;
    }
    // Targets, measurement and profile id are released, but the counters stay for the summary and
    // for batchCounts until another batch sets them.
    autoEQBatchRunning = false;
    autoEQBatchTargets.clear();
    autoEQBatchMeasurement.reset();
    autoEQBatchProfileId.clear();
    // Files refused at the drop are part of the failed count, so the closing report has kind 2
    // even when every fit succeeded. In the case of 3 refused of 5 it reads 2 created and 3 failed
    // or rejected.
    tab.reportImportFeedback(autoEQBatchFailed ? 2 : 1,
                             "AutoEQ batch finished: " + std::to_string(autoEQBatchCreated) + " preset(s) created; " +
                                 std::to_string(autoEQBatchFailed) + " failed or rejected of " +
                                 std::to_string(autoEQBatchTotal) + " file(s).",
                             1.0f);
}

}  // namespace zemb::system_eq
