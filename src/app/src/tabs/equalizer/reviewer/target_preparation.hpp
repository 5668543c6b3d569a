#pragma once
// The background conversion of hidden reviewer rows: one task at a time, later batches merged
// into one that waits, and the tickets that tell a current result from a stale one. The task,
// the waiting batch and the ticket counter are private to it; the tab queues batches, collects
// results and applies them to its rows. UI thread (the task itself runs on a worker).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurements/comparison_targets.hpp"
#include "ui/background_result.hpp"

namespace zemb::equalizer {

// One queued background conversion of a hidden reviewer row; owns copies of everything.
struct TargetPreparationItem {
    std::string key;  // the row's reviewer id
    std::uint64_t ticket = 0;
    ReviewerTarget target;  // authored curves
    bool isReviewerTarget = true;  // compared by shape: brought to 0 dB at 1 kHz first
    bool calibrationEligible = true;
    bool calibrationBypass = false;
    std::vector<float> sourceAdjustmentDb;
    std::vector<float> sourceNativeRightDb;
    std::string sourceDriverType;
};
struct TargetPreparationBatch {
    std::shared_ptr<const SourceRegistryState> registry;
    std::vector<TargetPreparationItem> items;
};
struct TargetPreparationResult {
    std::string key;
    std::uint64_t ticket = 0;
    std::uint64_t preparedKey = 0;
    ReviewerTarget source;
    ConvertedTarget converted;
};

// The conversion context of a queued item.
TargetPreparationOptions preparationOptionsOf(const TargetPreparationItem& item);

class TargetPreparationQueue {
public:
    TargetPreparationQueue() = default;
    TargetPreparationQueue(const TargetPreparationQueue&) = delete;
    TargetPreparationQueue& operator=(const TargetPreparationQueue&) = delete;

    std::uint64_t issueTicket() { return ++lastPreparationTicket; }
    std::uint64_t lastTicket() const { return lastPreparationTicket; }  // read by tests
    // Starts the batch on a worker, which calls `wake` when done; while a task runs, the batch
    // merges into the waiting one (the newest registry snapshot wins).
    void start(TargetPreparationBatch batch, std::function<void()> wake);
    bool running() const { return targetPreparationTask.running(); }
    bool ready() const { return targetPreparationTask.ready(); }
    // The running task's results; throws what the task threw. Waits when it is not done.
    std::vector<TargetPreparationResult> take() { return targetPreparationTask.take(true).value(); }
    // The batch that waited for the task just taken, if any.
    std::optional<TargetPreparationBatch> takeWaiting();
    bool busy() const { return targetPreparationTask.running() || pendingTargetPreparation.has_value(); }
    // Read by tests.
    const std::optional<TargetPreparationBatch>& waitingBatch() const { return pendingTargetPreparation; }

private:
    std::uint64_t lastPreparationTicket = 0;
    // A running conversion is waited for when the queue goes, and its results dropped.
    BackgroundResult<std::vector<TargetPreparationResult>> targetPreparationTask;
    std::optional<TargetPreparationBatch> pendingTargetPreparation;
};

}  // namespace zemb::equalizer
