/*
 * Decides which list an entry is shown in and turns clicks into a set of selected ids. Plain and
 * Ctrl clicks move the anchor. A Shift click extends from it, and acts as a plain or Ctrl click
 * when the anchor is not in view.
 */
#include "tabs/measurements/lists/measurement_selection.hpp"

#include <optional>

namespace zemb {

bool belongsToList(const MeasurementLibraryEntry& entry, MeasurementListKind kind) {
    return kind == MeasurementListKind::Local ? entry.installed : entry.indexed && !entry.installed;
}

SelectionClickResult MeasurementSelection::applyClick(std::size_t rowCount, std::size_t position,
                                                      const std::function<std::string_view(std::size_t)>& idAt,
                                                      bool ctrl, bool shift) {
    SelectionClickResult result;
    if (position >= rowCount) return result;
    const auto before = ids;
    const std::string clicked(idAt(position));

    std::optional<std::size_t> anchorPosition;
    if (shift && !anchor.empty()) {
        for (std::size_t i = 0; i < rowCount; ++i)
            if (idAt(i) == anchor) {
                anchorPosition = i;
                break;
            }
    }
    if (anchorPosition) {
        if (!ctrl) ids.clear();
        const std::size_t from = *anchorPosition;
        const int step = position >= from ? 1 : -1;
        // Walks from the anchor so that the limit drops the rows farthest from it: with limit 10,
        // anchor row 2 and a plain Shift click on row 14, rows 2 to 11 are taken and 3 refused.
        for (std::size_t i = from;; i += step) {
            std::string id(idAt(i));
            if (!ids.contains(id)) {
                if (full())
                    ++result.refused;
                else
                    ids.insert(std::move(id));
            }
            if (i == position) break;
        }
    } else if (ctrl) {
        if (ids.erase(clicked) == 0) {
            if (full())
                ++result.refused;
            else
                ids.insert(clicked);
        }
        // The anchor moves even when the click deselected the row or was refused.
        anchor = clicked;
    } else {
        ids.clear();
        ids.insert(clicked);
        anchor = clicked;
    }
    result.changed = ids != before;
    return result;
}

}  // namespace zemb
