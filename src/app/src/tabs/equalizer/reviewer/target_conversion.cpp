/*
 * Keeps the converted curves of the target rows in step with the registry and with each row's
 * settings. refreshTargetConversions compares keys, converts shown rows on the spot and sends
 * hidden ones to the background queue as one batch. pumpTargetPreparation later collects the
 * results and stores those whose ticket and key the row still holds, while prepareTarget withdraws
 * a row from the wait and converts it directly. Both paths end in storeConversion, which keeps the
 * authored curves beside the converted ones, so that a repeated conversion starts from the
 * authored samples and not from its own output.
 */
#include <algorithm>
#include <exception>
#include <unordered_map>

#include "sources/source_registry_store.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/reviewer/target_preparation.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/reviewer/target_conversion.hpp"

namespace zemb {

namespace {

// The conversion context of a row.
TargetPreparationOptions optionsOf(const EqualizerTab::TargetEntry& source) {
    // These options must equal those preparationOptionsOf builds from the queued item. Both feed
    // sourceTargetKey, and a setting carried by only one side could make the worker's key differ
    // from the row's pending key, so its result would be dropped.
    TargetPreparationOptions options;
    // A reviewer's published curve is compared by its shape: it is brought to 0 dB at 1 kHz first,
    // as the measurement analysis does. The user's own targets keep the level they were given.
    options.normalize = !source.reviewerId.empty();
    options.calibrationEligible = source.calibrationEligible;
    options.calibrationBypass = source.calibrationBypass;
    options.sourceAdjustmentDb = source.sourceAdjustmentDb;
    options.sourceDriverType = source.sourceDriverType;
    options.sourceNativeRightDb = source.sourceNativeRightDb;
    return options;
}

}  // namespace

// A hidden reviewer row still counts as shown while it is the compensation target. Local rows
// always count, so only rows with a reviewer id ever reach the queue.
bool equalizer::isTargetShown(const EqualizerTab& tab, const TargetEntry& row) {
    return row.reviewerId.empty() || row.visible ||
           (!tab.targetList().reviewerCompensationId().empty() &&
            tab.targetList().reviewerCompensationId() == equalizer::targetKey(row));
}

// Returns -1 both when no compensation is set and when its id belongs to no present row.
std::int32_t equalizer::findCompensationTarget(const EqualizerTab& tab) {
    if (tab.targetList().reviewerCompensationId().empty()) return -1;
    for (std::size_t i = 0; i < tab.targetList().targets().size(); ++i)
        if (equalizer::targetKey(tab.targetList().targets()[i]) == tab.targetList().reviewerCompensationId())
            return static_cast<std::int32_t>(i);
    return -1;
}

// The curves are the authored ones, never the converted. Without them the result carries just the
// metadata needed for a key.
ReviewerTarget equalizer::toReviewerTarget(const TargetEntry& row, bool withCurves) {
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

TargetPreparationOptions equalizer::preparationOptions(const TargetEntry& row) { return optionsOf(row); }

// The key is made without curves, so it does not notice edited samples. Code that replaces a row's
// samples has to clear converted or preparedKey as well, as assignTargetSource does.
std::uint64_t equalizer::preparationKey(const TargetEntry& row, const SourceRegistryState& registry) {
    return sourceTargetKey(equalizer::toReviewerTarget(row, false), registry, equalizer::preparationOptions(row));
}

// The key must be the one the conversion was made under, since the next refresh compares against
// it. The curves arrive by value and are moved into the row.
void equalizer::storeConversion(EqualizerTab& tab, TargetEntry& row, ReviewerTarget authored, ConvertedTarget converted,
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
    tab.graphView().curvesDirty() = true;
}

// Leaves the pending ticket alone; callers clear it first, so that a queued result cannot
// overwrite this one.
void equalizer::convertTargetNow(EqualizerTab& tab, TargetEntry& row, const SourceRegistryState& registry,
                                 std::uint64_t key) {
    ReviewerTarget authored = equalizer::toReviewerTarget(row, true);
    ConvertedTarget converted = prepareComparisonTarget(authored, registry, equalizer::preparationOptions(row));
    equalizer::storeConversion(tab, row, std::move(authored), std::move(converted), key);
}

void equalizer::refreshTargetConversions(EqualizerTab& tab, std::shared_ptr<const SourceRegistryState> registry) {
    if (!registry) return;
    TargetPreparationBatch batch;
    batch.registry = registry;
    for (TargetEntry& row : tab.targetList().targets()) {
        const std::uint64_t key = equalizer::preparationKey(row, *registry);
        if (row.converted && row.preparedKey == key) {
            // Drops a request that is no longer needed. If a bypass is switched on and off again,
            // the row is back at its converted key while a result for the other key may still be
            // under way.
            row.pendingTicket = 0;
            continue;
        }
        if (equalizer::isTargetShown(tab, row)) {
            row.pendingTicket = 0;
            equalizer::convertTargetNow(tab, row, *registry, key);
            continue;
        }
        // The same request is already queued or running, so a repeated refresh does not queue it
        // twice.
        if (row.pendingTicket != 0 && row.pendingKey == key) continue;
        // A new ticket replaces the old one. If ticket 7 was issued for an earlier key and 8 for
        // the present one, the result of 7 is dropped on arrival. Tickets start at 1, which leaves
        // 0 to mean that nothing is pending.
        row.pendingTicket = tab.targetPreparation().issueTicket();
        row.pendingKey = key;
        TargetPreparationItem item;
        item.key = row.reviewerId;
        item.ticket = row.pendingTicket;
        item.target = equalizer::toReviewerTarget(row, true);
        item.isReviewerTarget = !row.reviewerId.empty();
        item.calibrationEligible = row.calibrationEligible;
        item.calibrationBypass = row.calibrationBypass;
        item.sourceAdjustmentDb = row.sourceAdjustmentDb;
        item.sourceNativeRightDb = row.sourceNativeRightDb;
        item.sourceDriverType = row.sourceDriverType;
        batch.items.push_back(std::move(item));
    }
    if (!batch.items.empty()) equalizer::startTargetPreparation(tab, std::move(batch));
}

void equalizer::startTargetPreparation(EqualizerTab& tab, TargetPreparationBatch batch) {
    tab.targetPreparation().start(std::move(batch), tab.frameHooks().waker());
}

void equalizer::pumpTargetPreparation(EqualizerTab& tab, bool wait) {
    // Without wait this returns at the first task that is not ready. With wait it blocks in take
    // and goes round again for a batch started further down.
    while (tab.targetPreparation().running()) {
        if (!wait && !tab.targetPreparation().ready()) return;
        std::vector<TargetPreparationResult> results;
        try {
            results = tab.targetPreparation().take();
        } catch (const std::exception& e) {
            // The batch is lost: no row waits for it any more, so the next refresh queues them again.
            tab.status.set(std::string("Reviewer targets could not be converted: ") + e.what());
            for (TargetEntry& row : tab.targetList().targets()) row.pendingTicket = 0;
        }
        // Built anew for each task, because rows may have been added, removed or moved since the
        // batch was queued. Results find their row by reviewer id, not by index.
        std::unordered_map<std::string, std::size_t> rows;
        for (std::size_t i = 0; i < tab.targetList().targets().size(); ++i)
            if (!tab.targetList().targets()[i].reviewerId.empty())
                rows.emplace(tab.targetList().targets()[i].reviewerId, i);
        for (TargetPreparationResult& result : results) {
            const auto found = rows.find(result.key);
            if (found == rows.end()) continue;
            TargetEntry& row = tab.targetList().targets()[found->second];
            // Only the request the row still waits for: a stale ticket's result is dropped.
            if (result.ticket != row.pendingTicket || result.preparedKey != row.pendingKey) continue;
            equalizer::storeConversion(tab, row, std::move(result.source), std::move(result.converted),
                                       result.preparedKey);
            row.pendingTicket = 0;
        }
        // Must follow take: while a task is still running, start would only put the batch back
        // into the waiting slot.
        if (std::optional<TargetPreparationBatch> next = tab.targetPreparation().takeWaiting())
            equalizer::startTargetPreparation(tab, std::move(*next));
        tab.frameHooks().wake();
    }
}

void equalizer::prepareTarget(EqualizerTab& tab, std::int32_t row) {
    if (row < 0 || static_cast<std::size_t>(row) >= tab.targetList().targets().size() ||
        tab.targetList().targets()[row].pendingTicket == 0)
        return;
    TargetEntry& target = tab.targetList().targets()[row];
    // With the ticket cleared, the result still in the queue no longer matches and is ignored.
    target.pendingTicket = 0;
    std::shared_ptr<const SourceRegistryState> registry = SourceRegistryStore::instance().current();
    if (!registry) registry = std::make_shared<const SourceRegistryState>();
    const std::uint64_t key = equalizer::preparationKey(target, *registry);
    // The key is computed again because the registry may have changed since the row was queued. A
    // row already converted under this key is left as it is.
    if (!target.converted || key != target.preparedKey) equalizer::convertTargetNow(tab, target, *registry, key);
}

bool equalizer::isTargetPreparationBusy(const EqualizerTab& tab) { return tab.targetPreparation().busy(); }

}  // namespace zemb
