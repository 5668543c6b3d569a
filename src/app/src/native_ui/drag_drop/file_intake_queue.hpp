#pragma once
// The intake of files dropped on a page: each drop is a batch of paths that a worker thread of
// the queue's own reads one file at a time; the UI thread drains the read files once a frame,
// commits each one, counts the batch's progress and reports a batch once its last file is
// counted. Used by the Measurements tab and by the System EQ page, each with its own record of a
// read file (`Prepared`).
//
// Thread ownership: submit, drain and takeRejections belong to the UI thread; the worker touches
// only the queues (under the mutex), the copies it takes and the file system. The lock is never
// held while a callback runs.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "native_ui/drag_drop/intake_progress.hpp"
#include "platform/files.hpp"
#include "native_ui/drag_drop/intake_rejection.hpp"

namespace zemb::DragDrop {

// How a dropped link is treated: refused without being read (so that a link never leads out of
// the folder it was dropped from), or followed to the file it names.
enum class DroppedLinks { Refuse, Follow };

// A dropped file as the worker opened it: a regular file, judged by its open descriptor. What a
// reader takes from it is the file that was checked, whatever the path names by then (a name
// swapped for a FIFO or a link to a device after the check is never opened again).
class DroppedFile {
public:
    DroppedFile(std::filesystem::path path, platform::File file, std::uint64_t size, std::uint64_t maxFileBytes)
        : path_(std::move(path)), file_(std::move(file)), size_(size), maxFileBytes_(maxFileBytes) {}

    const std::filesystem::path& path() const { return path_; }
    // Its size when it was opened.
    std::uint64_t size() const { return size_; }
    // The whole file, at most `limit` bytes (and the drop's own limit): nothing, with `whyNot` set,
    // for a larger file or one that cannot be read. Never reads more than the limit plus one byte.
    std::optional<std::string> read(std::uint64_t limit, std::string& whyNot);

private:
    std::filesystem::path path_;
    platform::File file_;
    std::uint64_t size_ = 0;
    std::uint64_t maxFileBytes_ = 0;  // 0: none
};

// Opens a dropped path once for reading: the file when it is a regular file within `maxFileBytes`
// (0: no limit), else nothing with `whyNot` saying why it is not read.
std::optional<DroppedFile> openDroppedFile(const std::filesystem::path& path, std::uint64_t maxFileBytes,
                                           DroppedLinks links, std::string& whyNot);

template <typename Prepared>
class FileIntakeQueue {
public:
    // Reads one opened file on the worker; no value, with `whyNot` set, when the file is not taken.
    using Prepare = std::function<std::optional<Prepared>(DroppedFile& file, std::string& whyNot)>;
    // Records one read file on the UI thread; false refuses it.
    using Commit = std::function<bool(const std::filesystem::path&, Prepared&&)>;
    // Hears a batch's final report on the UI thread.
    using Progress = std::function<void(const IntakeProgress&)>;

    // `wake` is called by the worker after every file it read (ends the frame loop's wait).
    explicit FileIntakeQueue(std::function<void()> wake, DroppedLinks links = DroppedLinks::Refuse)
        : wake_(std::move(wake)), links_(links) {}
    // Stops after the file in hand; batches not yet reported are dropped without their callbacks.
    ~FileIntakeQueue() {
        stopRequested_ = true;
        if (worker_.joinable()) worker_.join();
    }
    FileIntakeQueue(const FileIntakeQueue&) = delete;
    FileIntakeQueue& operator=(const FileIntakeQueue&) = delete;

    // Queues a batch and starts the worker when none runs. Files larger than `maxFileBytes`
    // (0: no limit) are refused before they are read.
    void submit(std::vector<std::filesystem::path> files, Prepare prepare, Commit commit, Progress progress,
                std::uint64_t maxFileBytes);
    // Commits what the worker has read, in batch order, and reports every batch that is complete;
    // gives the progress of the oldest batch still open (all zero when none is).
    IntakeProgress drain();
    // The files that drain counted as rejected since the last call, with their reasons.
    std::vector<IntakeRejection> takeRejections() { return std::exchange(rejections_, {}); }

private:
    struct Batch {
        std::uint64_t id = 0;
        std::vector<std::filesystem::path> files;
        Prepare prepare;
        Commit commit;
        Progress progress;
        std::uint64_t maxFileBytes = 0;
        IntakeProgress intake;
    };
    struct Result {
        std::filesystem::path file;
        std::optional<Prepared> prepared;
        std::string whyNot;
    };
    template <typename Queue>
    friend void finishIntakeBatch(Queue& queue);

    void startWorker();
    void run();
    void finishFrontBatch() { finishIntakeBatch(*this); }

    std::function<void()> wake_;
    DroppedLinks links_;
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

template <typename Prepared>
void FileIntakeQueue<Prepared>::submit(std::vector<std::filesystem::path> files, Prepare prepare, Commit commit,
                                       Progress progress, std::uint64_t maxFileBytes) {
    {
        std::lock_guard lock(mutex);
        Batch batch;
        batch.id = ++batchCounter_;
        batch.intake.total = files.size();
        batch.intake.active = true;
        batch.files = std::move(files);
        batch.prepare = std::move(prepare);
        batch.commit = std::move(commit);
        batch.progress = std::move(progress);
        batch.maxFileBytes = maxFileBytes;
        batches.push_back(std::move(batch));
    }
    startWorker();
}

template <typename Prepared>
void FileIntakeQueue<Prepared>::startWorker() {
    if (running_.exchange(true)) return;
    // A worker that has said it is done has left its loop; collect it before the next starts.
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread([this] { run(); });
}

template <typename Prepared>
void FileIntakeQueue<Prepared>::run() {
    for (;;) {
        std::unique_lock lock(mutex);
        std::filesystem::path file;
        Prepare prepare;
        std::uint64_t maxFileBytes = 0;
        bool found = false;
        if (!stopRequested_) {
            for (const Batch& batch : batches) {
                if (batch.id < workBatch_) continue;
                const std::size_t next = batch.id == workBatch_ ? workFile_ : 0;
                if (next >= batch.files.size()) continue;
                file = batch.files[next];
                prepare = batch.prepare;
                maxFileBytes = batch.maxFileBytes;
                workBatch_ = batch.id;
                workFile_ = next + 1;
                found = true;
                break;
            }
        }
        if (!found) {
            running_ = false;
            return;
        }
        lock.unlock();

        // Opened once: prepare reads the descriptor that was checked, never the path again.
        Result result{file, std::nullopt, {}};
        std::optional<DroppedFile> opened = openDroppedFile(file, maxFileBytes, links_, result.whyNot);
        if (opened && !prepare) result.whyNot = "nothing reads it";
        if (opened && result.whyNot.empty()) {
            try {
                result.prepared = prepare(*opened, result.whyNot);
            } catch (const std::exception& error) {
                result.prepared.reset();
                result.whyNot = std::string("reading failed: ") + error.what();
            }
            if (!result.prepared && result.whyNot.empty()) result.whyNot = "not taken";
        }
        opened.reset();

        lock.lock();
        results_.push_back(std::move(result));
        lock.unlock();
        if (wake_) wake_();
    }
}

template <typename Prepared>
IntakeProgress FileIntakeQueue<Prepared>::drain() {
    std::deque<Result> taken;
    {
        std::lock_guard lock(mutex);
        taken.swap(results_);
    }
    // Only this thread adds or removes batches, so the oldest stays put while its commit runs.
    for (Result& result : taken) {
        if (batches.empty()) break;
        Batch& batch = batches.front();
        bool accepted = false;
        if (result.prepared && batch.commit) {
            accepted = batch.commit(result.file, std::move(*result.prepared));
            if (!accepted) result.whyNot = "refused by the library";
        } else if (result.prepared) {
            result.whyNot = "nothing records it";
        }
        ++(accepted ? batch.intake.accepted : batch.intake.rejected);
        if (!accepted) rejections_.push_back({result.file, result.whyNot});
        ++batch.intake.processed;
        batch.intake.currentFile = result.file;
        if (batch.intake.processed >= batch.intake.total) finishFrontBatch();
    }
    while (!batches.empty() && batches.front().intake.total == 0) finishFrontBatch();
    if (batches.empty()) return {};
    return batches.front().intake;
}

}  // namespace zemb::DragDrop
