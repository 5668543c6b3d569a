#pragma once
// The Measurements tab's intake of dropped measurement files: batches of paths are read one file
// at a time on a worker thread of the queue's own; the UI thread drains the results once a frame,
// commits each one, counts the batch's progress and reports a batch once its last file is counted.
//
// Thread ownership: submit, drain and takeRejections belong to the UI thread; the worker touches
// only the queues (under the mutex), the copies it takes and the file system. The lock is never
// held while a callback runs.
#include "measurements/measurement.hpp"
#include "native_ui/drag_drop/intake_progress.hpp"
#include "tabs/measurements/intake/intake_rejection.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zemb {

// What reading one dropped file gave: the file in the library (the dropped file itself when it
// already lies there) and the measurement written, empty when nothing was written.
struct CopiedMeasurement {
    std::filesystem::path path;
    std::shared_ptr<Measurement> measurement;
};

class FileIntakeQueue {
public:
    // Reads one file on the worker; no value, with `whyNot` set, when the file is not taken.
    using Prepare = std::function<std::optional<CopiedMeasurement>(const std::filesystem::path&, std::string& whyNot)>;
    // Records one read file on the UI thread; false refuses it.
    using Commit = std::function<bool(const std::filesystem::path&, CopiedMeasurement&&)>;
    // Hears a batch's final report on the UI thread.
    using Progress = std::function<void(const DragDrop::IntakeProgress&)>;

    // `wake` is called by the worker after every file it read (ends the frame loop's wait).
    explicit FileIntakeQueue(std::function<void()> wake);
    // Stops after the file in hand; batches not yet reported are dropped without their callbacks.
    ~FileIntakeQueue();
    FileIntakeQueue(const FileIntakeQueue&) = delete;
    FileIntakeQueue& operator=(const FileIntakeQueue&) = delete;

    // Queues a batch and starts the worker when none runs. Files larger than `maxFileBytes`
    // (0: no limit) are refused before they are read.
    void submit(std::vector<std::filesystem::path> files, Prepare prepare, Commit commit, Progress progress,
                std::uint64_t maxFileBytes);
    // Commits what the worker has read, in batch order, and reports every batch that is complete;
    // gives the progress of the oldest batch still open (all zero when none is).
    DragDrop::IntakeProgress drain();
    // The files that drain counted as rejected since the last call, with their reasons.
    std::vector<IntakeRejection> takeRejections();

private:
    struct Batch {
        std::uint64_t id = 0;
        std::vector<std::filesystem::path> files;
        Prepare prepare;
        Commit commit;
        Progress progress;
        std::uint64_t maxFileBytes = 0;
        DragDrop::IntakeProgress intake;
    };
    struct Result {
        std::filesystem::path file;
        std::optional<CopiedMeasurement> prepared;
        std::string whyNot;
    };
    template <typename Queue>
    friend void DragDrop::finishIntakeBatch(Queue& queue);

    void startWorker();
    void run();
    void finishFrontBatch();

    std::function<void()> wake_;
    std::mutex mutex;
    std::deque<Batch> batches;
    std::deque<Result> results_;
    std::uint64_t batchCounter_ = 0;
    // Where the worker stands: the batch it read from last and the next file of that batch.
    std::uint64_t workBatch_ = 0;
    std::size_t workFile_ = 0;
    std::vector<IntakeRejection> rejections_;  // UI thread
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
};

}  // namespace zemb
