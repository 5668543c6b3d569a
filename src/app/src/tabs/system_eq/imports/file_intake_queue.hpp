#pragma once
// The System EQ page's intake of files dropped from the desktop: each drop is a batch whose files
// a worker thread of the queue reads one after another; the UI thread takes the read files once a
// frame, stores them, counts them per batch and completes a batch once its last file is counted.
//
// Thread ownership: submit and poll belong to the UI thread; the worker touches only the queues
// (under the mutex), its copies and the file system. No callback runs under the lock.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "native_ui/drag_drop/intake_progress.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"

namespace zemb::system_eq {

class FileIntakeQueue {
public:
    using Prepared = FileImports::PreparedDropFile;
    using Prepare = std::function<std::optional<Prepared>(const std::filesystem::path&)>;
    using Store = std::function<bool(const std::filesystem::path&, Prepared&&)>;
    using Progress = std::function<void(const DragDrop::IntakeProgress&)>;

    // `wake` is called by the worker after every file (any thread).
    explicit FileIntakeQueue(std::function<void()> wake);
    // Stops after the file in hand; batches not completed are dropped without their callbacks.
    ~FileIntakeQueue();
    FileIntakeQueue(const FileIntakeQueue&) = delete;
    FileIntakeQueue& operator=(const FileIntakeQueue&) = delete;

    // Queues a batch (files above `sizeLimit` bytes are not read; 0 for none) and starts the
    // worker when none runs.
    void submit(std::vector<std::filesystem::path> paths, Prepare prepare, Store store, Progress progress,
                std::uint64_t sizeLimit);
    // Stores what the worker has read and completes every finished batch; the oldest open
    // batch's progress (all zero when none is open).
    DragDrop::IntakeProgress poll();

private:
    struct Batch {
        std::uint64_t id = 0;
        std::vector<std::filesystem::path> paths;
        Prepare prepare;
        Store store;
        Progress progress;
        std::uint64_t sizeLimit = 0;
        DragDrop::IntakeProgress intake;
    };
    struct Result {
        std::filesystem::path path;
        std::optional<Prepared> prepared;
    };
    template <typename Queue>
    friend void DragDrop::finishIntakeBatch(Queue& queue);

    void startWorker();
    void workerLoop();

    std::function<void()> wake_;
    std::mutex mutex;
    std::deque<Batch> batches;
    std::deque<Result> results_;
    std::uint64_t batchCounter_ = 0;
    std::uint64_t workBatch_ = 0;
    std::size_t workIndex_ = 0;
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
};

}  // namespace zemb::system_eq
