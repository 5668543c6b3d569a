/*
 * Converts target batches on a worker, one at a time, and tags each result with the ticket and key
 * its receiver checks. A batch arriving during a task joins a single waiting batch, which starts
 * only when the caller has taken the finished results and hands the output of takeWaiting back to
 * start. The worker reads just the items it owns and a shared registry snapshot, so rows may
 * change meanwhile.
 */
#include "tabs/equalizer/reviewer/target_preparation.hpp"

#include <utility>

namespace zemb::equalizer {

TargetPreparationOptions preparationOptionsOf(const TargetPreparationItem& item) {
    TargetPreparationOptions options;
    options.normalize = item.isReviewerTarget;
    options.calibrationEligible = item.calibrationEligible;
    options.calibrationBypass = item.calibrationBypass;
    options.sourceAdjustmentDb = item.sourceAdjustmentDb;
    options.sourceDriverType = item.sourceDriverType;
    options.sourceNativeRightDb = item.sourceNativeRightDb;
    return options;
}

void TargetPreparationQueue::start(TargetPreparationBatch batch, std::function<void()> wake) {
    if (targetPreparationTask.running()) {
        // One task at a time: later batches merge, the newest snapshot wins.
        if (!pendingTargetPreparation) pendingTargetPreparation.emplace();
        // Items queued earlier are converted with this newer registry too, and their results carry
        // a key made from it.
        pendingTargetPreparation->registry = std::move(batch.registry);
        // A row queued twice stays in the list twice; its older ticket is sorted out when results
        // are applied.
        for (TargetPreparationItem& item : batch.items) pendingTargetPreparation->items.push_back(std::move(item));
        return;
    }
    // The wake comes once the results are in place, so the frame it brings takes them.
    targetPreparationTask.start(
        [batch = std::move(batch)]() mutable {
            std::vector<TargetPreparationResult> results;
            results.reserve(batch.items.size());
            for (TargetPreparationItem& item : batch.items) {
                const TargetPreparationOptions options = preparationOptionsOf(item);
                // The key is made from a copy without curves, just as preparationKey makes it, so
                // that the two can be equal.
                ReviewerTarget bare = item.target;
                bare.freqsHz.clear();
                bare.spl.clear();
                bare.lowerDb.clear();
                bare.upperDb.clear();
                TargetPreparationResult result;
                result.key = item.key;
                result.ticket = item.ticket;
                result.preparedKey = sourceTargetKey(bare, *batch.registry, options);
                result.converted = prepareComparisonTarget(item.target, *batch.registry, options);
                result.source = std::move(item.target);
                results.push_back(std::move(result));
            }
            return results;
        },
        std::move(wake));
}

std::optional<TargetPreparationBatch> TargetPreparationQueue::takeWaiting() {
    std::optional<TargetPreparationBatch> next = std::move(pendingTargetPreparation);
    // A moved-from optional still holds a value, so without the reset busy would go on reporting a
    // waiting batch.
    pendingTargetPreparation.reset();
    return next;
}

}  // namespace zemb::equalizer
