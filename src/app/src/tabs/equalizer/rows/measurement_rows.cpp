/*
 * Adds measurements to the row list, duplicates rows and collects the selected ones. An incoming
 * measurement is copied and prepared first, then compared with the rows: a match gets the new copy
 * in its place, otherwise a row is appended. Duplicates go directly behind their originals, which
 * shifts the later rows, so each insertion is followed by reindexAfterRowChange before the next
 * one.
 */
#include <algorithm>

#include "measurements/source_preparation.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"

namespace zemb {

namespace {

// The same measurement: equal non-empty ids, or no ids and equal name and curve.
bool holdsSame(const Measurement& a, const Measurement& b) {
    // An id on one side only counts as a difference, even when name and curve agree.
    if (!a.id.empty() || !b.id.empty()) return a.id == b.id;
    return a.name == b.name && a.frequencies == b.frequencies && a.levelsDb == b.levelsDb;
}

}  // namespace

std::vector<std::int32_t> equalizer::selectedRows(const EqualizerTab& tab) {
    std::vector<std::int32_t> rows;
    for (std::size_t i = 0; i < tab.rowList().measurements().size(); ++i)
        if (tab.rowList().measurements()[i].selected && tab.rowList().measurements()[i].measurement)
            rows.push_back(static_cast<std::int32_t>(i));
    return rows;
}

bool equalizer::addMeasurement(EqualizerTab& tab, const std::shared_ptr<Measurement>& measurement, bool select) {
    if (!measurement || measurement->frequencies.empty() || measurement->levelsDb.empty()) return false;
    std::shared_ptr<Measurement> copy = makeMeasurement(*measurement);
    // Prepared before the search, so the comparison sees the measurement in the form a row would
    // store.
    prepareWithCurrentRegistry(*copy);
    const auto match =
        std::find_if(tab.rowList().measurements().begin(), tab.rowList().measurements().end(),
                     [&](const MeasurementRow& row) { return row.measurement && holdsSame(*row.measurement, *copy); });
    std::int32_t index = 0;
    if (match != tab.rowList().measurements().end()) {
        // Only the measurement and the visibility change; the row keeps its offset, tilt, colours
        // and folder.
        match->measurement = std::move(copy);
        match->visible = true;
        index = static_cast<std::int32_t>(match - tab.rowList().measurements().begin());
    } else {
        MeasurementRow row;
        row.measurement = std::move(copy);
        tab.rowList().measurements().push_back(std::move(row));
        index = static_cast<std::int32_t>(tab.rowList().measurements().size() - 1);
    }
    if (select) equalizer::selectMeasurement(tab, index);
    // Without `select`, this still attaches a row when none is attached, so the first measurement
    // added to an empty list becomes the attached one.
    equalizer::ensureAttachedMeasurement(tab);
    tab.graphView().curvesDirty() = true;
    tab.markDirty();
    return true;
}

// Sorting and removing repeats gives one copy per row, and working from the back keeps the smaller
// indices valid. With four rows, {1, 3, 1} becomes {1, 3}: row 3 is copied to 4, then row 1 to 2,
// which leaves the originals at 1 and 4 and the copies at 2 and 5.
void equalizer::duplicateMeasurements(EqualizerTab& tab, std::vector<std::int32_t> indices) {
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
        const std::int32_t i = *it;
        if (i < 0 || static_cast<std::size_t>(i) >= tab.rowList().measurements().size() ||
            !tab.rowList().measurements()[i].measurement)
            continue;
        MeasurementRow copy = tab.rowList().measurements()[i];
        // The copied row still shares its measurement with the original, so it gets its own before
        // the name changes.
        copy.measurement = makeMeasurement(*copy.measurement);
        copy.measurement->name += " Copy";
        copy.selected = false;
        // Zero marks the palette colour as unassigned, so assignPaletteColors picks a new one; a
        // colour set in colorRgba is kept.
        copy.paletteRgba = 0;
        copy.folderId.clear();
        copy.folderRole = MeasurementOrigin::None;
        copy.folderExpanded = true;
        copy.channelDirty = false;
        copy.protectedGenerated = false;
        const std::size_t count = tab.rowList().measurements().size();
        tab.rowList().measurements().insert(tab.rowList().measurements().begin() + i + 1, std::move(copy));
        // Covers the rows from before the insertion: four rows and i = 1 give {0, 1, 3, 4}.
        std::vector<std::int32_t> map(count);
        for (std::size_t j = 0; j < count; ++j)
            map[j] = static_cast<std::int32_t>(j) + (static_cast<std::int32_t>(j) > i ? 1 : 0);
        equalizer::reindexAfterRowChange(tab, map);
    }
    tab.graphView().curvesDirty() = true;
    tab.saveState();
    tab.frameHooks().requestFrameAfter(0.0);
}

}  // namespace zemb
