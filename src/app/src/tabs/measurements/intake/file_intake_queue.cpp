/*
 * Reads dropped files on one worker thread and records them on the thread that calls drain. submit
 * appends a batch and makes sure a worker runs; the worker takes the files in order, checks and
 * prepares each, and leaves a result. drain then commits the results against the oldest batch and
 * returns that batch's progress. The mutex guards the batches and results shared by both threads.
 * The worker ends when no file is left, and a later submit starts another.
 */
#include "tabs/measurements/intake/file_intake_queue.hpp"

#include <exception>
#include <system_error>
#include <utility>

namespace zemb {

namespace {

// 52428800 gives "50 MiB", while 1500000 is not a whole number of MiB and is given in bytes.
std::string sizeText(std::uint64_t bytes) {
    constexpr std::uint64_t kMebibyte = 1024 * 1024;
    if (bytes % kMebibyte == 0) return std::to_string(bytes / kMebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Why a dropped path is not read, or empty when it is a regular file within the limit. The
// path's own status is asked, so a link is never followed out of the folder it was dropped from.
std::string whyNotReadable(const std::filesystem::path& path, std::uint64_t maxFileBytes) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, ec);
    // Tested before ec, since a missing path may set an error as well.
    if (status.type() == std::filesystem::file_type::not_found) return "missing";
    if (ec) return "its status cannot be read (" + ec.message() + ")";
    if (std::filesystem::is_symlink(status)) return "a link";
    if (std::filesystem::is_directory(status)) return "a folder";
    if (!std::filesystem::is_regular_file(status)) return "not a regular file";
    // This call would follow a link, but links were turned away above. ec is tested before the
    // size because a failed call returns the largest possible value.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return "its size cannot be read (" + ec.message() + ")";
    if (maxFileBytes != 0 && size > maxFileBytes) return "larger than " + sizeText(maxFileBytes);
    return {};
}

}  // namespace

FileIntakeQueue::FileIntakeQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

FileIntakeQueue::~FileIntakeQueue() {
    // The worker looks at the flag between files, so the join waits for a file that is being
    // prepared; results not yet drained are dropped.
    stopRequested_ = true;
    if (worker_.joinable()) worker_.join();
}

void FileIntakeQueue::submit(std::vector<std::filesystem::path> files, Prepare prepare, Commit commit,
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

void FileIntakeQueue::startWorker() {
    if (running_.exchange(true)) return;
    // A worker that has said it is done has left its loop; collect it before the next starts.
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread([this] { run(); });
}

void FileIntakeQueue::run() {
    for (;;) {
        std::unique_lock lock(mutex);
        std::filesystem::path file;
        Prepare prepare;
        std::uint64_t maxFileBytes = 0;
        bool found = false;
        if (!stopRequested_) {
            for (const Batch& batch : batches) {
                if (batch.id < workBatch_) continue;
                // The cursor outlasts the worker thread. With batches of 2 and 3 files, workFile_
                // is 2 after the second file, so the first batch is passed over and the next one
                // starts at 0.
                const std::size_t next = batch.id == workBatch_ ? workFile_ : 0;
                if (next >= batch.files.size()) continue;
                file = batch.files[next];
                // Copied out, because drain may remove the batch while the file is read without
                // the lock.
                prepare = batch.prepare;
                maxFileBytes = batch.maxFileBytes;
                workBatch_ = batch.id;
                workFile_ = next + 1;
                found = true;
                break;
            }
        }
        if (!found) {
            // Cleared under the lock that submit holds while adding: a new batch is either seen by
            // the scan above or finds running_ false and gets a new worker, so none is left
            // waiting.
            running_ = false;
            return;
        }
        lock.unlock();

        Result result{file, std::nullopt, whyNotReadable(file, maxFileBytes)};
        if (result.whyNot.empty() && !prepare) result.whyNot = "nothing reads it";
        if (result.whyNot.empty()) {
            try {
                result.prepared = prepare(file, result.whyNot);
            } catch (const std::exception& error) {
                result.prepared.reset();
                result.whyNot = std::string("reading failed: ") + error.what();
            }
            if (!result.prepared && result.whyNot.empty()) result.whyNot = "not taken";
        }

        lock.lock();
        // Results enter in the order the files were taken; drain relies on this when it counts
        // them against the oldest batch.
        results_.push_back(std::move(result));
        lock.unlock();
        if (wake_) wake_();
    }
}

DragDrop::IntakeProgress FileIntakeQueue::drain() {
    std::deque<Result> taken;
    {
        std::lock_guard lock(mutex);
        // Swapped out so that commits run without the lock and the worker can go on meanwhile.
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

std::vector<IntakeRejection> FileIntakeQueue::takeRejections() { return std::exchange(rejections_, {}); }

// The loops in drain rely on this call to remove the front batch.
void FileIntakeQueue::finishFrontBatch() { DragDrop::finishIntakeBatch(*this); }

}  // namespace zemb
