#include <algorithm>
#include <cmath>

#include "tabs/equalizer/equalizer_tab.hpp"

namespace zemb {

namespace {

constexpr double kSaveDelaySeconds = 0.4;
constexpr double kLongestRetrySeconds = 30.0;

// 0.8 s after the first failure, doubling up to half a minute.
double retryDelay(int failures) {
    return std::min(kLongestRetrySeconds, kSaveDelaySeconds * std::pow(2.0, std::min(failures, 16)));
}

}  // namespace

void EqualizerTab::markDirty() {
    dirty = true;
    saveDueTime = now() + kSaveDelaySeconds;
}

void EqualizerTab::runSaveTimer() {
    if (!dirty) return;
    const double time = now();
    if (time >= saveDueTime) {
        if (saveState()) {
            dirty = false;
            failedSaves = 0;
            return;
        }
        // The change stays pending: nothing the user did is dropped because the disk said no once.
        ++failedSaves;
        saveDueTime = time + retryDelay(failedSaves);
    }
    if (requestFrameAfter) requestFrameAfter(saveDueTime - time);
}

bool EqualizerTab::saveBeforeExit() {
    if (!dirty) return true;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (saveState()) {
            dirty = false;
            failedSaves = 0;
            return true;
        }
    }
    return false;
}

EqualizerTab::SaveShortcutResult EqualizerTab::saveForShortcut() {
    const bool wasDirty = dirty;
    if (!saveState()) return {3, "the Equalizer", ""};
    dirty = false;
    failedSaves = 0;
    return {wasDirty ? 1 : 2, "", ""};
}

}  // namespace zemb
