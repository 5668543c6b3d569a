#pragma once
// Loads batches of dropped files on one worker thread and applies each result on the UI thread:
// submit() queues a job, the frame's pump() applies what has been read and reports a job's counts
// once its last file is applied. Destruction stops the worker after the file in hand.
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

#include "measurements/measurement.hpp"

namespace zemb::equalizer {

struct FileBatchCounters {
    std::uint64_t total = 0;
    std::uint64_t processed = 0;
    std::uint64_t succeeded = 0;
    std::uint64_t failed = 0;
};

struct FileBatchSnapshot {
    FileBatchCounters counters;
    bool active = false;
    std::filesystem::path currentName;
};

class FileBatchQueue {
public:
    using Load = std::function<std::shared_ptr<Measurement>(const std::filesystem::path&)>;  // worker thread
    using Apply = std::function<bool(std::shared_ptr<Measurement>)>;                         // UI thread
    using Complete = std::function<void(const FileBatchCounters&)>;                          // UI thread

    explicit FileBatchQueue(std::function<void()> wake);
    ~FileBatchQueue();
    FileBatchQueue(const FileBatchQueue&) = delete;
    FileBatchQueue& operator=(const FileBatchQueue&) = delete;

    // `sizeLimit` in bytes, 0 for none. UI thread.
    void submit(std::vector<std::filesystem::path> paths, Load load, Apply apply, Complete complete,
                std::uintmax_t sizeLimit);
    // Applies the results read so far; the front job's state. UI thread, once a frame.
    FileBatchSnapshot pump();

private:
    struct Job {
        std::uint64_t id = 0;
        Apply apply;
        Complete complete;
        FileBatchCounters counters;
        std::filesystem::path currentName;
    };
    struct PendingFile {
        std::filesystem::path path;
        std::shared_ptr<const Load> load;
        std::uintmax_t sizeLimit = 0;
    };
    struct Result {
        std::filesystem::path path;
        std::shared_ptr<Measurement> measurement;
    };

    void workerLoop();

    std::function<void()> wake_;
    std::mutex mutex_;
    std::deque<Job> jobs_;  // UI thread only
    std::deque<PendingFile> pending_;
    std::vector<Result> results_;
    std::uint64_t jobCounter_ = 0;
    bool running_ = false;
    bool stop_ = false;
    std::thread worker_;
};

}  // namespace zemb::equalizer
