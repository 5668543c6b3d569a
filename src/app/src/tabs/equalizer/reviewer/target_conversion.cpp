#include <algorithm>
#include <exception>
#include <unordered_map>

#include "sources/source_registry_store.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/reviewer/target_preparation.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"

namespace zemb {

namespace {

// The conversion context of a row.
TargetPreparationOptions optionsOf(const EqualizerTab::TargetEntry& source) {
    TargetPreparationOptions options;
    options.calibrationEligible = source.calibrationEligible;
    options.calibrationBypass = source.calibrationBypass;
    options.sourceAdjustmentDb = source.sourceAdjustmentDb;
    options.sourceDriverType = source.sourceDriverType;
    options.sourceNativeRightDb = source.sourceNativeRightDb;
    return options;
}

}  // namespace

bool EqualizerTab::isTargetShown(const TargetEntry& row) const {
    return row.reviewerId.empty() || row.visible ||
           (!targetList().reviewerCompensationId().empty() &&
            targetList().reviewerCompensationId() == equalizer::targetKey(row));
}

std::int32_t EqualizerTab::findCompensationTarget() const {
    if (targetList().reviewerCompensationId().empty()) return -1;
    for (std::size_t i = 0; i < targetList().targets().size(); ++i)
        if (equalizer::targetKey(targetList().targets()[i]) == targetList().reviewerCompensationId())
            return static_cast<std::int32_t>(i);
    return -1;
}

ReviewerTarget EqualizerTab::toReviewerTarget(const TargetEntry& row, bool withCurves) {
    ReviewerTarget target;
    target.name = row.name;
    target.sourceUrl = row.sourceUrl;
    target.rig = row.rig;
    target.category = row.category;
    if (withCurves) {
        target.freqsHz = row.freqsHz;
        target.spl = row.authoredLevels();
        target.lowerDb = row.authoredLowerDb();
        target.upperDb = row.authoredUpperDb();
    }
    return target;
}

TargetPreparationOptions EqualizerTab::preparationOptions(const TargetEntry& row) { return optionsOf(row); }

std::uint64_t EqualizerTab::preparationKey(const TargetEntry& row, const SourceRegistryState& registry) {
    return sourceTargetKey(toReviewerTarget(row, false), registry, preparationOptions(row));
}

void EqualizerTab::storeConversion(TargetEntry& row, ReviewerTarget authored, ConvertedTarget converted,
                                   std::uint64_t key) {
    row.originalLevels = std::move(authored.spl);
    row.originalLowerDb = std::move(authored.lowerDb);
    row.originalUpperDb = std::move(authored.upperDb);
    row.levels = std::move(converted.spl);
    row.lowerDb = std::move(converted.lowerDb);
    row.upperDb = std::move(converted.upperDb);
    row.convertedRig = converted.outputRig;
    row.preparedKey = key;
    row.converted = true;
    graphView().curvesDirty() = true;
}

void EqualizerTab::convertTargetNow(TargetEntry& row, const SourceRegistryState& registry, std::uint64_t key) {
    ReviewerTarget authored = toReviewerTarget(row, true);
    ConvertedTarget converted = prepareComparisonTarget(authored, registry, preparationOptions(row));
    storeConversion(row, std::move(authored), std::move(converted), key);
}

void EqualizerTab::refreshTargetConversions(std::shared_ptr<const SourceRegistryState> registry) {
    if (!registry) return;
    TargetPreparationBatch batch;
    batch.registry = registry;
    for (TargetEntry& row : targetList().targets()) {
        const std::uint64_t key = preparationKey(row, *registry);
        if (row.converted && row.preparedKey == key) {
            row.pendingTicket = 0;
            continue;
        }
        if (isTargetShown(row)) {
            row.pendingTicket = 0;
            convertTargetNow(row, *registry, key);
            continue;
        }
        if (row.pendingTicket != 0 && row.pendingKey == key) continue;
        row.pendingTicket = targetPreparationQueue->issueTicket();
        row.pendingKey = key;
        TargetPreparationItem item;
        item.key = row.reviewerId;
        item.ticket = row.pendingTicket;
        item.target = toReviewerTarget(row, true);
        item.calibrationEligible = row.calibrationEligible;
        item.calibrationBypass = row.calibrationBypass;
        item.sourceAdjustmentDb = row.sourceAdjustmentDb;
        item.sourceNativeRightDb = row.sourceNativeRightDb;
        item.sourceDriverType = row.sourceDriverType;
        batch.items.push_back(std::move(item));
    }
    if (!batch.items.empty()) startTargetPreparation(std::move(batch));
}

void EqualizerTab::startTargetPreparation(TargetPreparationBatch batch) {
    targetPreparationQueue->start(std::move(batch), hooks.waker());
}

void EqualizerTab::pumpTargetPreparation(bool wait) {
    while (targetPreparationQueue->running()) {
        if (!wait && !targetPreparationQueue->ready()) return;
        std::vector<TargetPreparationResult> results;
        try {
            results = targetPreparationQueue->take();
        } catch (const std::exception& e) {
            // The batch is lost: no row waits for it any more, so the next refresh queues them again.
            status.set(std::string("Reviewer targets could not be converted: ") + e.what());
            for (TargetEntry& row : targetList().targets()) row.pendingTicket = 0;
        }
        std::unordered_map<std::string, std::size_t> rows;
        for (std::size_t i = 0; i < targetList().targets().size(); ++i)
            if (!targetList().targets()[i].reviewerId.empty()) rows.emplace(targetList().targets()[i].reviewerId, i);
        for (TargetPreparationResult& result : results) {
            const auto found = rows.find(result.key);
            if (found == rows.end()) continue;
            TargetEntry& row = targetList().targets()[found->second];
            // Only the request the row still waits for: a stale ticket's result is dropped.
            if (result.ticket != row.pendingTicket || result.preparedKey != row.pendingKey) continue;
            storeConversion(row, std::move(result.source), std::move(result.converted), result.preparedKey);
            row.pendingTicket = 0;
        }
        if (std::optional<TargetPreparationBatch> next = targetPreparationQueue->takeWaiting())
            startTargetPreparation(std::move(*next));
        hooks.wake();
    }
}

void EqualizerTab::prepareTarget(std::int32_t row) {
    if (row < 0 || static_cast<std::size_t>(row) >= targetList().targets().size() ||
        targetList().targets()[row].pendingTicket == 0)
        return;
    TargetEntry& target = targetList().targets()[row];
    target.pendingTicket = 0;
    std::shared_ptr<const SourceRegistryState> registry = SourceRegistryStore::instance().current();
    if (!registry) registry = std::make_shared<const SourceRegistryState>();
    const std::uint64_t key = preparationKey(target, *registry);
    if (!target.converted || key != target.preparedKey) convertTargetNow(target, *registry, key);
}

bool EqualizerTab::isTargetPreparationBusy() const { return targetPreparationQueue->busy(); }

}  // namespace zemb
