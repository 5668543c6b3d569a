#pragma once
// AutoEQ on the System EQ page: one dropped target fitted as an animated run into a new preset,
// or several dropped targets fitted one after another as a batch once the user confirmed its
// settings. The run and the batch are private to it; it asks the tab for the selected profile,
// its measurement and the preset operations, and says how it went on the tab's status line or
// import feedback. UI thread, except the fits themselves.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "autoeq/autoeq_settings.hpp"
#include "graph/autoeq_run.hpp"
#include "logging/file_rejections.hpp"
#include "measurements/measurement.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "system_eq_presets/profile.hpp"
#include "ui/background_result.hpp"

namespace zemb {
class SystemEQTab;
}

namespace zemb::system_eq {

class AutoEQRuns {
public:
    struct AutoEQBatchResult {
        std::vector<EQBand> bands;
        std::string error;
    };
    // A batch's files: all of them, those done (refused ones included), failed or refused, and
    // the presets made.
    struct BatchCounts {
        std::uint64_t total = 0;
        std::uint64_t done = 0;
        std::uint64_t failed = 0;
        std::uint64_t created = 0;
    };

    AutoEQRuns(SystemEQTab& tab, std::function<void()> wake);
    ~AutoEQRuns();
    AutoEQRuns(const AutoEQRuns&) = delete;
    AutoEQRuns& operator=(const AutoEQRuns&) = delete;

    // One dropped target: a new preset named after it whose bands follow the fit, saved at the end.
    bool startAutoEQRun(std::shared_ptr<Measurement> target);
    void updateAutoEQRun(float dt);
    // The preamp that keeps the preset's response at or below 0 dB, when the settings ask for it.
    void applyAutoPreamp(Preset& preset) const;
    // Several dropped targets: a batch waiting for its settings; `rejectedFiles` were refused before.
    // `rejections` names the files refused before the batch (their count is in `rejectedFiles`).
    bool queueAutoEQBatchFromDrop(const std::vector<DragDrop::DragItem>& items, std::uint64_t rejectedFiles,
                                  std::vector<FileRejection> rejections = {});
    void drawAutoEQBatchSettingsPopup();
    // The pop-out's two answers: start with the edited settings, or drop the queued batch.
    void confirmAutoEQBatch();
    void cancelAutoEQBatch();
    void pollAutoEQBatch();
    bool autoEQBusy() const { return autoEQRun.active || autoEQBatchPopupOpen || autoEQBatchRunning; }

    // The single run as it stands; its fit may be replaced before it starts.
    const AutoEQRun& run() const { return autoEQRun; }
    void setRunFit(AutoEQFitFunction fit) { autoEQRun.fit = std::move(fit); }  // for tests
    // Blocks until the run's fit is computed (tests drive the frames themselves).
    void waitForRunFit();
    bool batchPopupOpen() const { return autoEQBatchPopupOpen; }  // read by tests
    bool batchRunning() const { return autoEQBatchRunning; }  // read by tests
    // True while a batch item's fit is out; waitForBatchItem blocks until it is computed.
    bool batchItemPending() const { return autoEQBatchItem.running(); }  // read by tests
    void waitForBatchItem();
    // Read by tests.
    BatchCounts batchCounts() const {
        return {autoEQBatchTotal, autoEQBatchDone, autoEQBatchFailed, autoEQBatchCreated};
    }
    // Read by tests.
    const std::vector<std::shared_ptr<Measurement>>& batchTargets() const { return autoEQBatchTargets; }

private:
    void startAutoEQBatch();
    void launchNextAutoEQBatchItem();

    SystemEQTab& tab;
    std::function<void()> wake;
    AutoEQRun autoEQRun;
    // The run's preset in the profile it started in, whatever is selected now, by its id alone
    // (followed when a save of that profile gave it its file's name); none once it was deleted.
    Preset* runPreset();
    // The run's own preset, still without bands, taken out of its profile again.
    void removeRunPreset();

    std::string runProfileId;  // the profile the run started in and its new preset
    std::string runPresetId;
    std::vector<std::shared_ptr<Measurement>> autoEQBatchTargets;
    std::shared_ptr<Measurement> autoEQBatchMeasurement;
    std::string autoEQBatchProfileId;
    AutoEQSettings autoEQBatchSettingsDraft;
    AutoEQSettings autoEQBatchSettings;
    bool autoEQBatchPopupOpen = false;
    bool autoEQBatchRunning = false;
    BackgroundResult<AutoEQBatchResult> autoEQBatchItem;  // the fit of the item at autoEQBatchNext
    std::uint64_t autoEQBatchNext = 0;
    std::uint64_t autoEQBatchTotal = 0;
    std::uint64_t autoEQBatchDone = 0;
    std::uint64_t autoEQBatchCreated = 0;
    std::uint64_t autoEQBatchFailed = 0;
};

}  // namespace zemb::system_eq
