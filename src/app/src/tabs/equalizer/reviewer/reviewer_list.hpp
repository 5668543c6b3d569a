#pragma once
// The target list follows the published targets and the source registry's reviewer targets:
// their rows are added, rewritten and removed as the two sets change, and every row's shown curves
// are converted for the comparison rig (shown rows at once, hidden reviewer rows in the background).
#include <cstdint>

namespace zemb {
class EqualizerTab;
class PublishedTargetsStore;
class SourceRegistryStore;
}  // namespace zemb

namespace zemb::equalizer {

// Follows the published set; one counter read when it did not change.
void syncReviewerTargets(EqualizerTab& tab, PublishedTargetsStore& store);
void syncReviewerTargets(EqualizerTab& tab);
// Re-prepares measurement rows, merges the registry's reviewer targets when they changed, and
// brings every row's conversion up to date.
void refreshTargetCurves(EqualizerTab& tab, SourceRegistryStore& store);
void refreshTargetCurves(EqualizerTab& tab);
// The application's frame step: refreshes the curves when the source registry changed since the
// previous call, then follows the published set.
void followTargetSources(EqualizerTab& tab);
// Makes the target row the visual compensation, or clears it when it already is.
void toggleTargetCompensation(EqualizerTab& tab, std::int32_t row);

}  // namespace zemb::equalizer
