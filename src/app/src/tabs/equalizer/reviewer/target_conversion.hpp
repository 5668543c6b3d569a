#pragma once
// How the tab's target rows become reviewer targets: shown rows convert on the UI thread, hidden
// ones are queued for the background task (TargetPreparationQueue), and only a result whose ticket
// the row still waits for is kept. UI thread only.
#include <cstdint>
#include <memory>

#include "measurements/comparison_targets.hpp"
#include "tabs/equalizer/model/target_entry.hpp"
#include "tabs/equalizer/reviewer/target_preparation.hpp"

namespace zemb {
class EqualizerTab;
}  // namespace zemb

namespace zemb::equalizer {

bool isTargetShown(const EqualizerTab& tab, const TargetEntry& row);  // converted on the UI thread
std::int32_t findCompensationTarget(const EqualizerTab& tab);
ReviewerTarget toReviewerTarget(const TargetEntry& row, bool withCurves);
TargetPreparationOptions preparationOptions(const TargetEntry& row);
std::uint64_t preparationKey(const TargetEntry& row, const SourceRegistryState& registry);
// Shown rows whose key changed convert now; hidden ones are queued for the background task.
void refreshTargetConversions(EqualizerTab& tab, std::shared_ptr<const SourceRegistryState> registry);
// Collects a finished task (all of them with `wait`), applying only current tickets.
void pumpTargetPreparation(EqualizerTab& tab, bool wait);
// Converts a queued row now (it was hovered or shown); its queued result becomes stale.
void prepareTarget(EqualizerTab& tab, std::int32_t row);
bool isTargetPreparationBusy(const EqualizerTab& tab);
void storeConversion(EqualizerTab& tab, TargetEntry& row, ReviewerTarget authored, ConvertedTarget converted,
                     std::uint64_t key);
void convertTargetNow(EqualizerTab& tab, TargetEntry& row, const SourceRegistryState& registry, std::uint64_t key);
void startTargetPreparation(EqualizerTab& tab, TargetPreparationBatch batch);

}  // namespace zemb::equalizer
