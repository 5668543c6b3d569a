#pragma once
// Where the Equalizer's state document is kept and when it is written: a change marks it dirty,
// the frame's save timer writes it a moment later, and a failed save keeps the change pending and
// tries again after a growing delay. The folder and the timer are private to it; the tab writes
// the document when asked. UI thread.
#include <filesystem>
#include <functional>

namespace zemb::equalizer {

class StateFile {
public:
    // What the timer reads and asks for.
    struct Document {
        std::function<double()> now;
        std::function<bool()> save;                     // writes the document; false when it failed
        std::function<void(double)> requestFrameAfter;  // may do nothing
    };

    // `sectionFolder` empty: the Equalizer section of the current storage locations.
    StateFile(std::filesystem::path sectionFolder, Document document);
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

    const std::filesystem::path& sectionFolder() const { return sectionFolder_; }
    const std::filesystem::path& statePath() const { return statePath_; }
    bool dirty() const { return dirty_; }
    double saveDueTime() const { return saveDueTime_; }  // read by tests

    void markDirty();
    // The document was written: nothing is pending and the retry delay starts over.
    void markSaved();
    // The frame's save timer: saves when the due time has come.
    void runSaveTimer();
    // Saves a pending change, trying once more after a failure; false when it could not be saved.
    bool saveBeforeExit();

private:
    std::filesystem::path sectionFolder_;
    std::filesystem::path statePath_;
    Document document;
    bool dirty_ = false;
    double saveDueTime_ = 0.0;
    int failedSaves = 0;  // consecutive failed timer saves; sets the retry delay
};

}  // namespace zemb::equalizer
