/*
 * Clears hover, audition and drag state when the selection changes; a new profile also ends
 * renaming, while a correction change keeps the preset preview.
 */
#include "tabs/system_eq/views/page_views.hpp"

namespace zemb::system_eq {

void PageViews::selectionChanged(SelectionChange change, std::int32_t activeCorrection) {
    if (change == SelectionChange::Profile) {
        expandedCorrection = activeCorrection;
        renamingCorrection = -1;
        renamingPreset = -1;
        ringMenuBand = -1;
    }
    if (change != SelectionChange::Correction) previewPreset = -1;
    hoveredBand = -1;
    auditionBand = -1;
    graphDragging = false;
}

}  // namespace zemb::system_eq
