/*
 * Reads queued files one by one on a worker thread and applies the measurements on the thread that
 * calls pump. All jobs share one file queue and results come back in its order, so a result
 * carries no job id: with jobs of 2 and 3 files, the first two results go to the first job and the
 * next three to the second. The mutex guards what both threads touch; jobs_ is used without it.
 * The worker ends when the queue runs dry, and a later submit starts another.
 */
#include "tabs/equalizer/files/file_batch_queue.hpp"

#include <exception>
#include <system_error>

namespace zemb::equalizer {

namespace {

// A regular file (no folder, link or device) within the limit.
bool loadable(const std::filesystem::path& path, std::uintmax_t sizeLimit) {
    std::error_code ec;
    // symlink_status looks at the link itself; status would follow it and let a link to a regular
    // file through.
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) return false;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    return !ec && (sizeLimit == 0 || size <= sizeLimit);
}

}  // namespace

FileBatchQueue::FileBatchQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

FileBatchQueue::~FileBatchQueue() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // The lock has to be released before this join, since the worker needs it to see stop_. Files
    // still pending are dropped and their jobs never complete.
    if (worker_.joinable()) worker_.join();
}

void FileBatchQueue::submit(std::vector<std::filesystem::path> paths, Load load, Apply apply, Complete complete,
                            std::uintmax_t sizeLimit) {
    Job job;
    job.apply = std::move(apply);
    job.complete = std::move(complete);
    job.counters.total = paths.size();
    const auto sharedLoad = std::make_shared<const Load>(std::move(load));
    bool startWorker = false;
    {
        std::lock_guard lock(mutex_);
        job.id = ++jobCounter_;
        for (std::filesystem::path& path : paths) pending_.push_back({std::move(path), sharedLoad, sizeLimit});
        // The worker clears running_ under the same lock in which it finds the queue empty. New
        // files are therefore either seen by the live worker or start a new one, and none is left
        // waiting.
        startWorker = !running_;
        running_ = true;
    }
    jobs_.push_back(std::move(job));
    if (!startWorker) return;
    // Assigning to a std::thread that is still joinable would end the program.
    if (worker_.joinable()) worker_.join();  // a worker that has already said it is done
    worker_ = std::thread([this] { workerLoop(); });
}

void FileBatchQueue::workerLoop() {
    for (;;) {
        PendingFile file;
        {
            std::lock_guard lock(mutex_);
            if (stop_ || pending_.empty()) {
                running_ = false;
                return;
            }
            file = std::move(pending_.front());
            pending_.pop_front();
        }
        std::shared_ptr<Measurement> measurement;
        if (loadable(file.path, file.sizeLimit) && *file.load) {
            try {
                measurement = (*file.load)(file.path);
            } catch (const std::exception&) {
                measurement = nullptr;  // a reader that throws read nothing
            }
        }
        {
            std::lock_guard lock(mutex_);
            // A file that could not be read is pushed too, with a null measurement: pump counts
            // results, and a job short of one would never finish.
            results_.push_back({std::move(file.path), std::move(measurement)});
        }
        if (wake_) wake_();
    }
}

FileBatchSnapshot FileBatchQueue::pump() {
    std::vector<Result> results;
    {
        std::lock_guard lock(mutex_);
        // Swapping the results out lets the callbacks below run without the lock.
        results.swap(results_);
    }
    const auto finishFront = [this] {
        Job done = std::move(jobs_.front());
        jobs_.pop_front();
        if (done.complete) done.complete(done.counters);
    };
    // A job without files gets no result of its own, so it is finished as soon as it reaches the
    // front; otherwise it would swallow the next job's results.
    for (Result& result : results) {
        while (!jobs_.empty() && jobs_.front().counters.total == 0) finishFront();
        if (jobs_.empty()) break;
        Job& job = jobs_.front();
        const bool applied = result.measurement && job.apply && job.apply(std::move(result.measurement));
        ++(applied ? job.counters.succeeded : job.counters.failed);
        ++job.counters.processed;
        job.currentName = result.path;
        if (job.counters.processed >= job.counters.total) finishFront();
    }
    while (!jobs_.empty() && jobs_.front().counters.total == 0) finishFront();
    if (jobs_.empty()) return {};
    return {jobs_.front().counters, true, jobs_.front().currentName};
}

}  // namespace zemb::equalizer
