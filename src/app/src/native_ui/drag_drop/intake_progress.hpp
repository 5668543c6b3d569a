#pragma once
// Progress of one batch of dropped files that a page reads in the background, and the step that
// retires a finished batch from an intake queue.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

namespace zemb::DragDrop {

struct IntakeProgress {
    std::uint64_t total = 0;
    std::uint64_t processed = 0;
    std::uint64_t accepted = 0;
    std::uint64_t rejected = 0;
    bool active = false;
    std::filesystem::path currentFile;
};

// Removes the oldest batch of `queue` (members `mutex` and `batches`, a double-ended queue whose
// batches hold `intake`, an IntakeProgress, and `progress`, its completion callback) and reports
// its final progress. The callback runs after the lock is released, so it may submit a new batch.
template <typename Queue>
void finishIntakeBatch(Queue& queue) {
    std::unique_lock lock(queue.mutex);
    if (queue.batches.empty()) return;
    auto batch = std::move(queue.batches.front());
    queue.batches.pop_front();
    lock.unlock();
    batch.intake.active = false;
    if (batch.progress) batch.progress(batch.intake);
}

}  // namespace zemb::DragDrop
