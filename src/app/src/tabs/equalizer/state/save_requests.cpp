/*
 * Passes the tab's save requests on to stateStore. The shortcut save alone calls saveState at
 * once, pending change or not, and its result tells the two cases apart.
 */
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/state/state_file.hpp"

namespace zemb {

void EqualizerTab::markDirty() { stateStore->markDirty(); }

void EqualizerTab::runSaveTimer() { stateStore->runSaveTimer(); }

bool EqualizerTab::saveBeforeExit() { return stateStore->saveBeforeExit(); }

EqualizerTab::SaveShortcutResult EqualizerTab::saveForShortcut() {
    const bool wasDirty = stateStore->dirty();
    if (!saveState()) return {3, "the Equalizer", ""};
    stateStore->markSaved();
    return {wasDirty ? 1 : 2, "", ""};
}

}  // namespace zemb
