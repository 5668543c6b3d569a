/*
 * Saves the chosen comparison rig in a background task and collects the result in
 * pumpComparisonRig, which returns at once until the task is ready. One save runs at a time; a
 * choice made meanwhile goes into a single slot, where a newer one overwrites it.
 */
#include "tabs/equalizer/reviewer/comparison_rig.hpp"

#include <exception>
#include <string>

#include "sources/source_registry_edits.hpp"
#include "sources/source_registry_store.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/tiles/side_tiles_state.hpp"
#include "tabs/equalizer/reviewer/reviewer_list.hpp"

namespace zemb::equalizer {

void requestComparisonRig(EqualizerTab& tab, RigFamily rig) {
    SideTilesState& tiles = tab.sideTiles();
    tiles.comparisonRig = rig;
    tiles.comparisonRigKnown = true;
    if (tiles.comparisonRigTask.running()) {
        tiles.pendingComparisonRig = rig;
        tiles.comparisonRigPending = true;
        return;
    }
    // The wake comes once the save's answer is in place, so the frame it brings takes it.
    tiles.comparisonRigTask.start(
        [rig] {
            // An empty string stands for success, so a refusal that gives no message needs this
            // text to count as an error.
            std::string error;
            if (!setComparisonRig(SourceRegistryStore::instance(), rig, error) && error.empty())
                error = "the registry refused it";
            return error;
        },
        tab.frameHooks().waker());
}

void pumpComparisonRig(EqualizerTab& tab) {
    SideTilesState& tiles = tab.sideTiles();
    if (!tiles.comparisonRigTask.ready()) return;
    std::string error;
    try {
        error = tiles.comparisonRigTask.take().value_or(std::string());
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty())
        tab.status.set("Could not save comparison rig: " + error);
    else
        refreshTargetCurves(tab);
    if (tiles.comparisonRigPending) {
        // Cleared before the call, because requestComparisonRig sets it again if it has to queue
        // the choice.
        tiles.comparisonRigPending = false;
        requestComparisonRig(tab, tiles.pendingComparisonRig);
        return;
    }
    // Reached only when no choice waits, so the flag stays true through a chain of saves.
    tiles.comparisonRigKnown = false;
}

}  // namespace zemb::equalizer
