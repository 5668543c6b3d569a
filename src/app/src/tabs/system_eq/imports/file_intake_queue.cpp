/*
 * Reads dropped files ahead on one background thread, in the order they were submitted, and brings
 * the outcomes back to the UI thread through poll(). submit() appends a batch and starts the
 * thread when none is running; the thread keeps its place in workBatch_ and workIndex_ and ends
 * when no file is left. Readable or not, a file it handles yields one result, and poll() credits
 * results to the front batch by counting them.
 */
#include "tabs/system_eq/imports/file_intake_queue.hpp"

#include <exception>
#include <system_error>

namespace zemb::system_eq {

namespace {

// A regular file (links followed: the user dropped it) whose size is known and within the limit.
bool readable(const std::filesystem::path& path, std::uint64_t sizeLimit) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::status(path, error)) || error) return false;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // A file of exactly sizeLimit bytes still passes.
    return !error && (sizeLimit == 0 || size <= sizeLimit);
}

}  // namespace

FileIntakeQueue::FileIntakeQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

FileIntakeQueue::~FileIntakeQueue() {
    // The flag is set before the join, which then waits for at most the file in hand; the worker
    // uses the members until it ends.
    stopRequested_ = true;
    if (worker_.joinable()) worker_.join();
}

void FileIntakeQueue::submit(std::vector<std::filesystem::path> paths, Prepare prepare, Store store,
                             Progress progress, std::uint64_t sizeLimit) {
    {
        std::lock_guard lock(mutex);
        Batch batch;
        batch.id = ++batchCounter_;
        batch.intake.total = paths.size();
        batch.intake.active = true;
        batch.paths = std::move(paths);
        batch.prepare = std::move(prepare);
        batch.store = std::move(store);
        batch.progress = std::move(progress);
        batch.sizeLimit = sizeLimit;
        batches.push_back(std::move(batch));
    }
    // Called with the mutex released, because startWorker may join a worker that still needs it to
    // finish.
    startWorker();
}

void FileIntakeQueue::startWorker() {
    if (running_.exchange(true)) return;
    // A worker that cleared the flag has left its loop; collect it before the next one starts.
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread([this] { workerLoop(); });
}

void FileIntakeQueue::workerLoop() {
    for (;;) {
        std::unique_lock lock(mutex);
        std::filesystem::path path;
        Prepare prepare;
        std::uint64_t sizeLimit = 0;
        bool found = false;
        for (const Batch& batch : batches) {
            // Finished batches are skipped and later ones start at file 0. After both files of
            // batch 1, workIndex_ is 2, so the search moves on to batch 2. Ids start at 1, so the
            // initial workBatch_ of 0 matches none.
            if (batch.id < workBatch_) continue;
            const std::size_t next = batch.id == workBatch_ ? workIndex_ : 0;
            if (next >= batch.paths.size()) continue;
            path = batch.paths[next];
            prepare = batch.prepare;
            sizeLimit = batch.sizeLimit;
            workBatch_ = batch.id;
            workIndex_ = next + 1;
            found = true;
            break;
        }
        if (!found || stopRequested_) {
            // Cleared under the mutex: a batch added before this was seen by the search above, and
            // one added later finds the flag down and starts a new worker.
            running_ = false;
            return;
        }
        lock.unlock();

        // A file that is skipped or fails still gets a result, since its batch completes only when
        // processed reaches total.
        Result result{path, std::nullopt};
        if (prepare && readable(path, sizeLimit)) {
            try {
                result.prepared = prepare(path);
            } catch (const std::exception&) {
                result.prepared.reset();
            }
        }
        lock.lock();
        results_.push_back(std::move(result));
        lock.unlock();
        if (wake_) wake_();
    }
}

DragDrop::IntakeProgress FileIntakeQueue::poll() {
    std::deque<Result> taken;
    {
        std::lock_guard lock(mutex);
        // Swapped out so that the store callbacks run without the lock and do not hold up the
        // worker.
        taken.swap(results_);
    }
    // Only this thread adds or removes batches, so the front batch stays put while store runs.
    for (Result& result : taken) {
        if (batches.empty()) break;
        Batch& batch = batches.front();
        const bool stored = result.prepared && batch.store && batch.store(result.path, std::move(*result.prepared));
        ++(stored ? batch.intake.accepted : batch.intake.rejected);
        ++batch.intake.processed;
        batch.intake.currentFile = result.path;
        if (batch.intake.processed >= batch.intake.total) DragDrop::finishIntakeBatch(*this);
    }
    while (!batches.empty() && batches.front().intake.total == 0) DragDrop::finishIntakeBatch(*this);
    if (batches.empty()) return {};
    return batches.front().intake;
}

}  // namespace zemb::system_eq
