#pragma once
// A Measurements tab stand-in for the intake tests: a library folder, its entries kept in step
// by the real folder scan, and a record of what the intake asked of the tab.
#include "tabs/measurements/intake/measurement_intake.hpp"

#include <condition_variable>
#include <mutex>

namespace zemb::testing {

class FakeIntakeHost : public MeasurementIntakeHost {
public:
    explicit FakeIntakeHost(std::filesystem::path folder) : folder_(std::move(folder)) {}

    const std::vector<MeasurementLibraryEntry>& libraryEntries() const override { return entries; }
    std::filesystem::path libraryFolder() const override { return folder_; }
    SourceRegistryStore& sourceRegistry() override { return SourceRegistryStore::instance(); }
    bool reconcileLibrary() override {
        ++reconciles;
        scanLocalMeasurementFolder(entries, folder_);
        return reconcileSucceeds;
    }
    void setStatus(std::string text) override { status = std::move(text); }
    bool queueDownload(int index, bool install) override {
        queued.push_back({index, install});
        return true;
    }
    void handOverMeasurementFiles(const std::vector<DragDrop::DragItem>& items) override { handedOver = items; }

    std::vector<MeasurementLibraryEntry> entries;
    int reconciles = 0;
    bool reconcileSucceeds = true;
    std::string status;
    std::vector<std::pair<int, bool>> queued;
    std::vector<DragDrop::DragItem> handedOver;

private:
    std::filesystem::path folder_;
};

// Counts a worker's wake calls so a test can wait for the next one instead of sleeping.
class WakeCounter {
public:
    std::function<void()> callback() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    std::uint64_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // Waits until more than `seen` wakes happened; false after a minute (a hung worker).
    bool waitBeyond(std::uint64_t seen) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return count_ > seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t count_ = 0;
};

// Drains the queue frame by frame, waking only when the worker has news, until `done` holds.
inline bool drainUntil(FileIntakeQueue& queue, WakeCounter& wakes, const std::function<bool()>& done) {
    for (;;) {
        const std::uint64_t seen = wakes.count();
        queue.drain();
        if (done()) return true;
        if (!wakes.waitBeyond(seen)) return false;
    }
}

}  // namespace zemb::testing
