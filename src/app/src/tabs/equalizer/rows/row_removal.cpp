/*
 * Takes rows out of the list, puts them back and wraps both in an undo step. Removal records the
 * old order as measurement pointers, and restoring finds places by those pointers, so it still
 * works when other rows have moved or gone meanwhile. In both directions the list changes first,
 * the stored indices are remapped next, and the attached row is set last, because remapping would
 * overwrite it.
 */
#include <algorithm>
#include <memory>

#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/undo/undo_steps.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"

namespace zemb {

namespace {

// The row to attach once the marked rows are gone: the nearest unmarked row before the attached
// row's place in the display order, else after it; visible rows first.
std::int32_t nearestSurvivingRow(const std::vector<std::int32_t>& order, std::int32_t attached,
                                 const std::vector<bool>& marked, const std::vector<equalizer::MeasurementRow>& rows) {
    // If the attached row is not in the order, the position is the order's size: the backward
    // search then starts at the last row and the forward one finds nothing.
    const auto at = std::find(order.begin(), order.end(), attached);
    const std::ptrdiff_t position = at - order.begin();
    // Visibility outranks distance. With order 0, 1, 2, 3, row 2 removed and rows 0 and 1 hidden,
    // the first pass skips both and returns 3; were 3 hidden too, the second pass would return 1.
    for (bool requireVisible : {true, false}) {
        const auto fits = [&](std::int32_t i) { return !marked[i] && (!requireVisible || rows[i].visible); };
        for (std::ptrdiff_t k = position - 1; k >= 0; --k)
            if (fits(order[k])) return order[k];
        for (std::ptrdiff_t k = position + 1; k < static_cast<std::ptrdiff_t>(order.size()); ++k)
            if (fits(order[k])) return order[k];
    }
    return -1;
}

}  // namespace

// The returned record is empty when no index is valid, and also when `keepRemoval` is false,
// though the rows are then still removed.
EqualizerTab::MeasurementRemoval equalizer::removeMeasurementRows(EqualizerTab& tab,
                                                                  const std::vector<std::int32_t>& indices,
                                                                  bool keepRemoval) {
    MeasurementRemoval removal;
    if (indices.empty()) return removal;
    // Settles the attached row first and opens its folder, so it has a place in the display order
    // from which to look for a neighbour.
    equalizer::ensureAttachedMeasurement(tab);
    // Marking drops repeated indices and those out of range.
    std::vector<bool> marked(tab.rowList().measurements().size(), false);
    bool any = false;
    for (std::int32_t i : indices)
        if (i >= 0 && static_cast<std::size_t>(i) < tab.rowList().measurements().size()) any = marked[i] = true;
    if (!any) return removal;
    const auto inRange = [&](std::int32_t i) {
        return i >= 0 && static_cast<std::size_t>(i) < tab.rowList().measurements().size();
    };
    // Recorded before the loop below moves the rows out. The shared pointers also keep the
    // measurements alive, so comparing addresses later stays meaningful.
    if (keepRemoval) {
        for (const MeasurementRow& row : tab.rowList().measurements()) removal.order.push_back(row.measurement);
        if (inRange(tab.rowList().attachedMeasIdx()))
            removal.attached = tab.rowList().measurements()[tab.rowList().attachedMeasIdx()].measurement;
        if (inRange(tab.rowList().flatMeasurementIdx()))
            removal.flat = tab.rowList().measurements()[tab.rowList().flatMeasurementIdx()].measurement;
    }
    // An index into the old list, chosen while the display order can still be built from it; the
    // map translates it further down.
    const std::int32_t keep = inRange(tab.rowList().attachedMeasIdx()) && !marked[tab.rowList().attachedMeasIdx()]
                                  ? tab.rowList().attachedMeasIdx()
                                  : nearestSurvivingRow(equalizer::displayOrder(tab), tab.rowList().attachedMeasIdx(),
                                                        marked, tab.rowList().measurements());

    std::vector<MeasurementRow> kept;
    // Removing rows 1 and 3 of five gives {0, -1, 1, -1, 2}.
    std::vector<std::int32_t> map(tab.rowList().measurements().size(), -1);
    for (std::size_t i = 0; i < tab.rowList().measurements().size(); ++i) {
        if (marked[i]) {
            if (keepRemoval)
                removal.rows.emplace_back(static_cast<std::int32_t>(i), std::move(tab.rowList().measurements()[i]));
            continue;
        }
        map[i] = static_cast<std::int32_t>(kept.size());
        kept.push_back(std::move(tab.rowList().measurements()[i]));
    }
    tab.rowList().measurements() = std::move(kept);
    equalizer::reindexAfterRowChange(tab, map);
    // Remapping leaves -1 if the attached row was removed, so the chosen neighbour is put in here:
    // with the map above, keep = 4 becomes 2.
    tab.rowList().attachedMeasIdx() = keep >= 0 ? map[keep] : -1;
    // If no listed row survived, this can still attach one, such as a member of a closed folder
    // whose folder row is gone.
    equalizer::ensureAttachedMeasurement(tab);
    // Set here as well, since ensureAttachedMeasurement returns early for a valid row without
    // touching the cached levels.
    tab.graphView().attachedLevelsValid() = false;
    tab.targetList().compensationSource() = nullptr;
    tab.graphView().curvesDirty() = true;
    tab.saveState();
    tab.frameHooks().requestFrameAfter(0.0);
    return removal;
}

void equalizer::restoreMeasurementRemoval(EqualizerTab& tab, const MeasurementRemoval& removal) {
    // The rows as they stand before the insertions, from which the index map is built afterwards.
    std::vector<std::shared_ptr<Measurement>> before;
    for (const MeasurementRow& row : tab.rowList().measurements()) before.push_back(row.measurement);
    // Compares pointers, not contents, so a row whose measurement was replaced by a changed copy
    // is not found under the old one.
    const auto positionOf = [&](const std::shared_ptr<Measurement>& m) -> std::int32_t {
        if (!m) return -1;
        for (std::size_t i = 0; i < tab.rowList().measurements().size(); ++i)
            if (tab.rowList().measurements()[i].measurement == m) return static_cast<std::int32_t>(i);
        return -1;
    };
    // Rows go back in ascending order, and each one restored can serve as a neighbour for the
    // next. If B and C were taken from A B C D, B finds D at 1 and gives A B D, then C finds D at
    // 2 and gives A B C D.
    for (const auto& [index, row] : removal.rows) {
        // Beside the nearest row of the old list that is still here: after ones first, then before.
        std::int32_t place = -1;
        const auto old = static_cast<std::ptrdiff_t>(index);
        const auto size = static_cast<std::ptrdiff_t>(removal.order.size());
        for (std::ptrdiff_t k = old + 1; k < size && place < 0; ++k) place = positionOf(removal.order[k]);
        // Reached when no later row is left: the row goes behind its nearest predecessor.
        // Restoring D to A B C finds C at 2 and inserts at 3.
        for (std::ptrdiff_t k = std::min(old, size) - 1; k >= 0 && place < 0; --k)
            if (const std::int32_t found = positionOf(removal.order[k]); found >= 0) place = found + 1;
        // None of the old rows remain, so the old index is used, limited to the end of the list.
        if (place < 0) place = std::min(index, static_cast<std::int32_t>(tab.rowList().measurements().size()));
        tab.rowList().measurements().insert(tab.rowList().measurements().begin() + place, row);
    }
    // Built after all insertions, since each one can shift rows again. In the example above, the
    // old list A D gives {0, 3}.
    std::vector<std::int32_t> map(before.size(), -1);
    for (std::size_t i = 0; i < before.size(); ++i) map[i] = positionOf(before[i]);
    equalizer::reindexAfterRowChange(tab, map);
    // The row attached before the removal takes over again; if its measurement is in no row now,
    // the remapped index stays. The flat row follows the same rule.
    if (const std::int32_t attached = positionOf(removal.attached); attached >= 0)
        tab.rowList().attachedMeasIdx() = attached;
    if (const std::int32_t flat = positionOf(removal.flat); flat >= 0) tab.rowList().flatMeasurementIdx() = flat;
    tab.graphView().attachedLevelsValid() = false;
    tab.targetList().compensationSource() = nullptr;
    tab.graphView().curvesDirty() = true;
    tab.saveState();
    tab.frameHooks().requestFrameAfter(0.0);
}

// Both steps share one removal record: redo overwrites it, so the following undo uses the
// positions of the latest removal. The steps hold the tab by reference, so the tab must outlive
// them.
void equalizer::deleteMeasurements(EqualizerTab& tab, const std::vector<std::int32_t>& indices, bool recordUndo) {
    auto removal = std::make_shared<MeasurementRemoval>(equalizer::removeMeasurementRows(tab, indices, recordUndo));
    if (!recordUndo || removal->rows.empty()) return;
    // This list stays as first recorded, so redo can look up the same measurements even after the
    // shared record is replaced.
    auto removed = std::make_shared<std::vector<std::shared_ptr<Measurement>>>();
    for (const auto& [index, row] : removal->rows) removed->push_back(row.measurement);
    tab.undoSteps().push({"Delete measurements",
                          [&tab, removal] { equalizer::restoreMeasurementRemoval(tab, *removal); },
                          [&tab, removal, removed] {
                              // A row renamed or otherwise changed since holds a copy: its current
                              // measurement is the one looked for.
                              std::vector<std::shared_ptr<Measurement>> current;
                              for (const auto& measurement : *removed)
                                  current.push_back(tab.rowList().currentFor(measurement));
                              // Looked up anew by measurement, because the rows may have moved
                              // since the deletion and their old indices no longer fit.
                              std::vector<std::int32_t> found;
                              for (std::size_t i = 0; i < tab.rowList().measurements().size(); ++i)
                                  if (std::find(current.begin(), current.end(),
                                                tab.rowList().measurements()[i].measurement) != current.end())
                                      found.push_back(static_cast<std::int32_t>(i));
                              *removal = equalizer::removeMeasurementRows(tab, found, true);
                          }});
}

}  // namespace zemb
