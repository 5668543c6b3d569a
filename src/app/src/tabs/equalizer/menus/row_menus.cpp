/*
 * Builds the context menus of measurement rows and runs the command picked. openRowMenu chooses
 * between the measurement, folder and channel menus; each pairs a function that lists items with
 * one that runs them, tied together by bare command numbers. showFor links the two: it remembers
 * the rows by their measurement objects, since indices may shift before the menu answers, and
 * looks them up again first. The run functions repeat the checks the item lists made, because the
 * rows may have changed in between.
 */
#include "tabs/equalizer/menus/row_menus.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "graph/graph_smoothing.hpp"
#include "tabs/equalizer/channels/channel_pairs.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/tiles/side_tiles_state.hpp"
#include "tabs/equalizer/lists/equalizer_lists.hpp"
#include "tabs/equalizer/rows/row_curves.hpp"
#include "widgets/source_measurement_menu.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"
#include "tabs/equalizer/export/tab_exports.hpp"
#include "tabs/equalizer/frame/colour_popup.hpp"

namespace zemb::equalizer {

namespace {

using native_ui::makeMenuItem;
using native_ui::makeSeparatorItem;
using native_ui::NativeMenuItem;

// Smoothing options take consecutive ids from kFirstSmoothing in the order of
// graphSmoothingOptions, so id 103 is option 2. Other commands of the multi-row menu must stay
// below 100.
enum : std::uint32_t {
    kInheritSmoothing = 100,
    kFirstSmoothing = 101,
};

// Guards the helpers below: the range is tested before the list is indexed, and a row with an
// empty measurement pointer counts as having no curve.
bool hasCurve(const EqualizerTab& tab, std::int32_t row) {
    return row >= 0 && static_cast<std::size_t>(row) < tab.rowList().measurements().size() &&
           tab.rowList().measurements()[row].measurement;
}

// Dereferences without a check, so hasCurve must have been true for this row.
const Measurement& measurementOf(const EqualizerTab& tab, std::int32_t row) {
    return *tab.rowList().measurements()[row].measurement;
}

bool hasSource(const EqualizerTab& tab, std::int32_t row) {
    const Measurement& m = measurementOf(tab, row);
    return !m.id.empty() || !m.sourceId.empty();
}

// Indexes the list directly; callers test hasCurve first.
bool isChannelRow(const EqualizerTab& tab, std::int32_t row) {
    const MeasurementOrigin role = tab.rowList().measurements()[row].folderRole;
    return role == MeasurementOrigin::Left || role == MeasurementOrigin::Right;
}

const RowOperations& operations(const EqualizerTab& tab) { return tab.sideTiles().rowOperations; }

// Passes on the row's adjusted measurement, and does nothing when no callback is set.
void sendToProfile(EqualizerTab& tab, std::int32_t row) {
    if (operations(tab).measurementCallback) operations(tab).measurementCallback(equalizer::adjustedMeasurement(tab, row));
}

void goToRowSource(EqualizerTab& tab, std::int32_t row) {
    if (hasSource(tab, row)) equalizer::goToSource(tab, row);
}

// A source command runs on a copy, which replaces the row's measurement when it changed.
bool runSourceCommand(EqualizerTab& tab, std::int32_t row, std::uint32_t command) {
    std::shared_ptr<Measurement> copy = makeMeasurement(measurementOf(tab, row));
    // On false the copy is dropped and neither the row nor the saved state is touched.
    if (!widgets::applySourceMeasurementCommand(command, *copy)) return false;
    // The row now holds a different object, so a menu opened earlier for the old one no longer
    // finds this row.
    tab.rowList().replaceMeasurement(static_cast<std::size_t>(row), std::move(copy));
    tab.graphView().attachedLevelsValid() = false;
    tab.targetList().compensationSource() = nullptr;
    tab.graphView().curvesDirty() = true;
    tab.saveState();
    return true;
}

// Only a pair with two curves is named after its rows: "A" and "B" give "A / B Average".
std::string averageName(const EqualizerTab& tab, const std::vector<std::int32_t>& rows) {
    if (rows.size() == 2 && hasCurve(tab, rows[0]) && hasCurve(tab, rows[1]))
        return measurementOf(tab, rows[0]).name + " / " + measurementOf(tab, rows[1]).name + " Average";
    return "Average";
}

// The rows' measurements, to find the rows again when the menu answers.
std::vector<std::shared_ptr<Measurement>> identities(const EqualizerTab& tab, const std::vector<std::int32_t>& rows) {
    // Holding shared pointers keeps the measurements alive while the menu is open, so no new
    // measurement can reuse an address and be mistaken for an old one.
    std::vector<std::shared_ptr<Measurement>> out;
    for (std::int32_t row : rows)
        if (hasCurve(tab, row)) out.push_back(tab.rowList().measurements()[row].measurement);
    return out;
}

// Results follow the order of `held`, not of the list. A measurement that is gone adds nothing, so
// the result comes out shorter, which showFor tests for.
std::vector<std::int32_t> rowsOf(const EqualizerTab& tab, const std::vector<std::shared_ptr<Measurement>>& held) {
    std::vector<std::int32_t> rows;
    for (const std::shared_ptr<Measurement>& m : held)
        for (std::size_t i = 0; i < tab.rowList().measurements().size(); ++i)
            if (tab.rowList().measurements()[i].measurement == m) {
                rows.push_back(static_cast<std::int32_t>(i));
                break;
            }
    return rows;
}

// Shows the menu; the answer runs `command` on the rows that still hold the same measurements.
template <typename Run>
void showFor(EqualizerTab& tab, std::vector<NativeMenuItem> items, const std::vector<std::int32_t>& rows, Run run) {
    // `held` is filled now, before the menu shows, while the row numbers are still right. The tab
    // is captured by reference and must outlive the menu.
    native_ui::showNativeContextMenu(std::move(items), [&tab, held = identities(tab, rows), run](std::uint32_t id) {
        if (id == 0) return;
        const std::vector<std::int32_t> now = rowsOf(tab, held);
        // All or nothing: if one of three rows was removed meanwhile, two are found and the
        // command is dropped. If only a row above them went, rows 2 and 5 are found again as 1 and
        // 4.
        if (now.size() == held.size()) run(tab, now, id);
    });
}

}  // namespace

// A click inside the selection acts on all of it, a click outside on that row alone. With rows 1
// and 3 selected, clicking 3 gives {1,3} and clicking 4 gives {4}; the selection itself is not
// changed.
std::vector<std::int32_t> measurementMenuRows(const EqualizerTab& tab, std::int32_t clickedRow) {
    const std::vector<std::int32_t> selected = equalizer::selectedRows(tab);
    if (std::find(selected.begin(), selected.end(), clickedRow) != selected.end()) return selected;
    return {clickedRow};
}

// Returns an empty list if there are no rows or the first has no curve. One row gets the source
// commands and several get the batch commands; runMeasurementMenuCommand splits on the same count,
// so both must change together.
std::vector<NativeMenuItem> measurementMenuItems(const EqualizerTab& tab, const std::vector<std::int32_t>& rows) {
    std::vector<NativeMenuItem> items;
    if (rows.empty() || !hasCurve(tab, rows.front())) return items;
    if (rows.size() < 2) {
        const std::int32_t row = rows.front();
        items.push_back(makeMenuItem(5, "Send to profile", static_cast<bool>(operations(tab).measurementCallback)));
        items.push_back(makeMenuItem(7, "Go to source", hasSource(tab, row)));
        items.push_back(makeSeparatorItem());
        // These items bring their own ids, which runSourceCommand hands back to the widgets code.
        for (NativeMenuItem& source : widgets::appendMeasurementSourceMenu(measurementOf(tab, row), false))
            items.push_back(std::move(source));
        items.push_back(makeSeparatorItem());
        items.push_back(makeMenuItem(8, "Delete"));
        return items;
    }
    items.push_back(makeMenuItem(2, "Duplicate"));
    std::vector<NativeMenuItem> smoothing{makeMenuItem(kInheritSmoothing, "Inherit Global"), makeSeparatorItem()};
    std::uint32_t id = kFirstSmoothing;
    for (const GraphSmoothingOption& option : graphSmoothingOptions())
        smoothing.push_back(makeMenuItem(id++, std::string(option.label)));
    items.push_back(native_ui::makeSubmenuItem("Smoothing", std::move(smoothing)));
    items.push_back(makeSeparatorItem());
    items.push_back(makeMenuItem(9, "Average"));
    // Channel correction takes exactly two rows; the run function checks the count again.
    items.push_back(makeMenuItem(10, "Channel correction", rows.size() == 2));
    items.push_back(makeSeparatorItem());
    items.push_back(makeMenuItem(8, "Delete"));
    return items;
}

// An empty result tells openFolderRowMenu to show nothing. The numbers belong to this menu alone:
// 10 is the colour here but channel correction in the multi-row menu.
std::vector<NativeMenuItem> folderMenuItems(const EqualizerTab& tab, std::int32_t row) {
    if (!hasCurve(tab, row) || tab.rowList().measurements()[row].folderRole != MeasurementOrigin::Folder) return {};
    const bool pair = equalizer::folderChildren(tab, tab.rowList().measurements()[row].folderId).size() == 2;
    return {makeMenuItem(2, "Channel correction", pair),
            makeMenuItem(3, "Swap channels", pair),
            makeSeparatorItem(),
            makeMenuItem(4, "Rename"),
            makeMenuItem(10, "Choose Color"),
            makeMenuItem(5, "Export As"),
            makeMenuItem(6, "Send to profile", static_cast<bool>(operations(tab).measurementCallback)),
            makeMenuItem(7, "Bake adjustments"),
            makeSeparatorItem(),
            makeMenuItem(9, "Go to source", hasSource(tab, row)),
            makeMenuItem(8, "Delete folder")};
}

// The label names the opposite side, so a Left row offers "EQ to Right". Commands that need the
// other channel depend on siblingChannelRow, where a negative result means there is none.
std::vector<NativeMenuItem> channelRowMenuItems(const EqualizerTab& tab, std::int32_t row) {
    if (!hasCurve(tab, row) || !isChannelRow(tab, row)) return {};
    const bool sibling = siblingChannelRow(tab, row) >= 0;
    const bool left = tab.rowList().measurements()[row].folderRole == MeasurementOrigin::Left;
    return {makeMenuItem(2, left ? "EQ to Right" : "EQ to Left", sibling),
            makeMenuItem(3, "Swap channels", sibling),
            makeSeparatorItem(),
            makeMenuItem(4, "Save channel", tab.rowList().measurements()[row].channelDirty),
            makeMenuItem(5, "Clear channel"),
            makeMenuItem(7, "Go to source", hasSource(tab, row)),
            makeSeparatorItem(),
            makeMenuItem(8, "Delete")};
}

void runMeasurementMenuCommand(EqualizerTab& tab, const std::vector<std::int32_t>& rows, std::uint32_t command) {
    if (rows.empty() || command == 0) return;
    // One row without a curve cancels the command for all, before anything has been changed.
    for (std::int32_t row : rows)
        if (!hasCurve(tab, row)) return;
    if (rows.size() < 2) {
        const std::int32_t row = rows.front();
        // Source commands are tried first and end the call when they changed the measurement, so
        // their ids must not clash with 5, 7 and 8 below.
        if (runSourceCommand(tab, row, command)) return;
        if (command == 5) sendToProfile(tab, row);
        if (command == 7) goToRowSource(tab, row);
        if (command == 8) equalizer::deleteMeasurements(tab, {row}, true);
        return;
    }
    const std::uint32_t smoothingCount = static_cast<std::uint32_t>(graphSmoothingOptions().size());
    // The upper bound is exclusive: with 5 options, ids 101 to 105 pass. An id of 103 gives index
    // 2, and inheriting is stored as -1.
    if (command == kInheritSmoothing || (command >= kFirstSmoothing && command < kFirstSmoothing + smoothingCount)) {
        const std::int32_t index = command == kInheritSmoothing
                                       ? -1
                                       : clampSmoothingIndex(static_cast<std::int32_t>(command - kFirstSmoothing));
        for (std::int32_t row : rows) tab.rowList().measurements()[row].smoothingIdx = index;
        // Marked and saved once after the loop, so a large selection costs one save.
        tab.graphView().curvesDirty() = true;
        tab.saveState();
        return;
    }
    switch (command) {
        case 2: equalizer::duplicateMeasurements(tab, rows); break;
        case 9: equalizer::addAverageRow(tab, rows, averageName(tab, rows)); break;
        case 10:
            if (rows.size() == 2) openChannelCorrectionDialog(tab, rows);
            break;
        case 8: equalizer::deleteMeasurements(tab, rows, true); break;
        default: break;
    }
}

void runFolderMenuCommand(EqualizerTab& tab, std::int32_t row, std::uint32_t command) {
    if (!hasCurve(tab, row) || tab.rowList().measurements()[row].folderRole != MeasurementOrigin::Folder) return;
    // A copy, so the id stays valid for the commands below even if they change the row list.
    const std::string folderId = tab.rowList().measurements()[row].folderId;
    std::vector<std::int32_t> children = equalizer::folderChildren(tab, folderId);
    switch (command) {
        case 2:
            if (children.size() == 2) openChannelCorrectionDialog(tab, children);
            break;
        case 3:
            if (children.size() == 2) swapChannels(tab, folderId);
            break;
        case 4: openRenameMeasurementDialog(tab, row); break;
        case 10: equalizer::openColorPicker(tab, row); break;
        case 5: equalizer::exportMeasurement(tab, row); break;
        case 6: sendToProfile(tab, row); break;
        case 7: equalizer::bakeMeasurement(tab, row); break;
        case 9: goToRowSource(tab, row); break;
        case 8:
            // The folder and its channels go in one undo step.
            children.push_back(row);
            equalizer::deleteMeasurements(tab, children, true);
            break;
        default: break;
    }
}

void runChannelRowMenuCommand(EqualizerTab& tab, std::int32_t row, std::uint32_t command) {
    if (!hasCurve(tab, row) || !isChannelRow(tab, row)) return;
    // Looked up again at run time, as the other channel may have been deleted while the menu was
    // open.
    const bool sibling = siblingChannelRow(tab, row) >= 0;
    switch (command) {
        case 2:
            if (sibling) openChannelEqDialog(tab, row);
            break;
        case 3:
            // The swap is addressed by folder, so it is the same command from either channel row.
            if (sibling) swapChannels(tab, tab.rowList().measurements()[row].folderId);
            break;
        case 4: saveChannel(tab, row); break;
        case 5: clearChannel(tab, row); break;
        case 7: goToRowSource(tab, row); break;
        case 8: equalizer::deleteMeasurements(tab, {row}, true); break;
        default: break;
    }
}

void openMeasurementRowMenu(EqualizerTab& tab, std::int32_t row) {
    if (!hasCurve(tab, row)) return;
    const std::vector<std::int32_t> rows = measurementMenuRows(tab, row);
    // Passes the whole selection, so the answer is handled as one row or several by how many were
    // held.
    showFor(tab, measurementMenuItems(tab, rows), rows, runMeasurementMenuCommand);
}

void openFolderRowMenu(EqualizerTab& tab, std::int32_t row) {
    std::vector<NativeMenuItem> items = folderMenuItems(tab, row);
    if (items.empty()) return;
    // front() is valid here: a non-empty item list means the row had a curve, so one measurement
    // was held, and showFor runs this only if that one was found again.
    showFor(tab, std::move(items), {row}, [](EqualizerTab& t, const std::vector<std::int32_t>& rows, std::uint32_t id) {
        runFolderMenuCommand(t, rows.front(), id);
    });
}

void openChannelRowMenu(EqualizerTab& tab, std::int32_t row) {
    std::vector<NativeMenuItem> items = channelRowMenuItems(tab, row);
    if (items.empty()) return;
    showFor(tab, std::move(items), {row}, [](EqualizerTab& t, const std::vector<std::int32_t>& rows, std::uint32_t id) {
        runChannelRowMenuCommand(t, rows.front(), id);
    });
}

// The selection is tested first, so a folder or channel row clicked within a selection of several
// rows gets the multi-row menu instead of its own.
void openRowMenu(EqualizerTab& tab, std::int32_t row) {
    if (!hasCurve(tab, row)) return;
    const std::vector<std::int32_t> rows = measurementMenuRows(tab, row);
    if (rows.size() > 1)
        openMeasurementRowMenu(tab, row);
    else if (tab.rowList().measurements()[row].folderRole == MeasurementOrigin::Folder)
        openFolderRowMenu(tab, row);
    else if (isChannelRow(tab, row))
        openChannelRowMenu(tab, row);
    else
        openMeasurementRowMenu(tab, row);
}

}  // namespace zemb::equalizer
