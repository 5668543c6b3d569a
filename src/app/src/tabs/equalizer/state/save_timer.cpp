/*
 * Decides when the state document is written. A change sets a due time, the timer call saves once
 * that time has come, and a failed save moves it further away. The clock, the writer and the frame
 * request come in as callbacks.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include "storage/section_folders.hpp"
#include "tabs/equalizer/state/state_file.hpp"

namespace zemb::equalizer {

namespace {

constexpr double kSaveDelaySeconds = 0.4;
constexpr double kLongestRetrySeconds = 30.0;

// 0.8 s after the first failure, doubling up to half a minute.
double retryDelay(int failures) {
    // One failure gives 0.4 * 2 = 0.8 s and six give 25.6 s; seven would give 51.2 s and are held
    // at 30.
    return std::min(kLongestRetrySeconds, kSaveDelaySeconds * std::pow(2.0, std::min(failures, 16)));
}

}  // namespace

StateFile::StateFile(std::filesystem::path sectionFolder, Document document)
    : sectionFolder_(std::move(sectionFolder)), document(std::move(document)) {
    if (sectionFolder_.empty())
        sectionFolder_ = storage::sectionPath(storage::currentLocations(), storage::StorageSection::Equalizer);
    statePath_ = sectionFolder_ / "General" / "snapshot.json";
}

void StateFile::markDirty() {
    dirty_ = true;
    // A further change pushes the due time back, so a run of quick edits is written once, after
    // the last of them.
    saveDueTime_ = document.now() + kSaveDelaySeconds;
}

void StateFile::markSaved() {
    dirty_ = false;
    failedSaves = 0;
}

void StateFile::runSaveTimer() {
    if (!dirty_) return;
    const double time = document.now();
    if (time >= saveDueTime_) {
        if (document.save()) {
            markSaved();
            return;
        }
        // The change stays pending: nothing the user did is dropped because the disk said no once.
        ++failedSaves;
        saveDueTime_ = time + retryDelay(failedSaves);
    }
    // After a failed save the due time has just moved, so this asks for a frame after the retry
    // delay.
    document.requestFrameAfter(saveDueTime_ - time);
}

bool StateFile::saveBeforeExit() {
    if (!dirty_) return true;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (document.save()) {
            markSaved();
            return true;
        }
    }
    return false;
}

}  // namespace zemb::equalizer
