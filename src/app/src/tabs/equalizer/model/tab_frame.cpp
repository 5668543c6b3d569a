#include <algorithm>

#include "tabs/equalizer/channels/channel_pairs.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/files/dropped_files.hpp"
#include "measurements/measurement_text.hpp"
#include "widgets/undo_shortcut.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/equalizer/reviewer/target_conversion.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"
#include "tabs/equalizer/autoeq/autoeq_in_tab.hpp"
#include "tabs/equalizer/export/tab_exports.hpp"
#include "tabs/equalizer/send/send_to_system_eq.hpp"

namespace zemb {

void EqualizerTab::frameStep(float dt, bool uiActiveItem) {
    fileBatchQueue.pump();
    equalizer::pumpTargetPreparation(*this, false);
    equalizer::pumpExport(*this, false);
    equalizer::pumpChannelCorrection(*this, false);
    equalizer::updateAutoEQRun(*this, dt);
    if (autoEQState().autoEQFlash() > 0.0f) {
        autoEQState().autoEQFlash() = std::max(0.0f, autoEQState().autoEQFlash() - dt / 0.35f);
        hooks.requestFrameAfter(0.0);
    }
    trackEqUndo(false, uiActiveItem);
    runSaveTimer();
}

void EqualizerTab::handleUndoShortcut() {
    if (isAutoEQRunning()) return;
    const UndoShortcut shortcut = readUndoShortcut();
    if (shortcut != UndoShortcut::None) applyUndoShortcut(shortcut == UndoShortcut::Redo);
}

void EqualizerTab::queueMeasurementFiles(std::vector<std::filesystem::path> paths) {
    const std::size_t offered = paths.size();
    fileBatchQueue.submit(
        std::move(paths), equalizer::FileBatchQueue::LoadWithReason(equalizer::loadDroppedMeasurement),
        [this](std::shared_ptr<Measurement> measurement) {
            return equalizer::addMeasurement(*this, measurement, false);
        },
        [this, offered](const equalizer::FileBatchCounters& counters) {
            logRejections("equalizer", counters.rejections);
            if (importSummaryCallback) importSummaryCallback(counters.succeeded, offered, counters.rejections);
        },
        0);
}

}  // namespace zemb
