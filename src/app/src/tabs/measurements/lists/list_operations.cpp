// The lists' operations apart from drawing: search, clicks and the two selections, hover, the
// detail entry, opening entries and the library folder, outlier marks and the dropped items.
#include "tabs/measurements/measurements_tab.hpp"

#include <system_error>

#include "sources/source_registry_store.hpp"
#include "tabs/measurements/detail/detail_focus.hpp"
#include "tabs/measurements/frame/detail_web_page.hpp"
#include "tabs/measurements/frame/text_utilities.hpp"
#include "tabs/measurements/intake/measurement_intake.hpp"
#include "tabs/measurements/library/library_lists.hpp"
#include "tabs/measurements/lists/list_search.hpp"
#include "tabs/measurements/lists/list_selections.hpp"
#include "tabs/measurements/preview/preview_pane.hpp"

namespace zemb {

namespace {

// The sign is tested before the cast, which would turn -1 into a huge unsigned value. With a count
// of 0 no row is valid.
bool validListRow(int row, std::size_t count) { return row >= 0 && static_cast<std::size_t>(row) < count; }

}  // namespace

const std::vector<std::size_t>& MeasurementsTab::searchEntries(int list, std::string_view listQuery,
                                                               std::string_view globalQuery) {
    return listSearch().searchEntries(list, listQuery, globalQuery);
}

// `position` is the place in the filtered `rows`, `entryIndex` the row in the library. With rows
// 4, 9 and 12, a click on the second one arrives as position 1 and entry 9.
void MeasurementsTab::applyRowClick(int kind, const std::vector<std::size_t>& rows, std::size_t position,
                                    int entryIndex, bool ctrl, bool shift) {
    const bool local = kind == static_cast<int>(MeasurementListKind::Local);
    MeasurementSelection& selection = local ? selections().local() : selections().indexed();
    // A plain click leaves a selection in one list only; with Ctrl or Shift held, the other list
    // keeps its own.
    if (!ctrl && !shift) (local ? selections().indexed() : selections().local()).clear();
    // The view points into the entry's id, so the entries must not change while the click is
    // applied.
    const auto idAt = [&](std::size_t i) -> std::string_view { return library().entries()[rows[i]].id; };
    const SelectionClickResult result = selection.applyClick(rows.size(), position, idAt, ctrl, shift);
    if (result.refused != 0)
        notifyInstallFeedback(InstallFeedback::kFailed,
                              "Up to " + std::to_string(selection.limit) + " indexed measurements at once.", 0.0f);
    // The detail follows the clicked row only if the click left it selected. Deselecting a row
    // with Ctrl keeps the current detail while other rows stay selected, and clears it once this
    // list's selection is empty.
    if (validListRow(entryIndex, library().entries().size()) &&
        selection.contains(library().entries()[static_cast<std::size_t>(entryIndex)]))
        setDetailEntry(entryIndex);
    else if (selection.ids.empty())
        setDetailEntry(-1);
    previewPane().markDirty();
}

// An invalid row such as -1 ends the hover and drops its measurement. Only an installed entry with
// a file has a preview prepared here.
void MeasurementsTab::hoverEntry(int row) {
    measurements::DetailFocus& focus = detailFocus();
    if (!validListRow(row, library().entries().size())) {
        focus.setHoveredRow(-1);
        focus.setHoveredMeasurement(nullptr);
        return;
    }
    focus.setHoveredRow(row);
    const MeasurementLibraryEntry& entry = library().entries()[static_cast<std::size_t>(row)];
    if (entry.installed && !entry.localPath.empty()) focus.setHoveredMeasurement(preparedPreview(entry));
}

void MeasurementsTab::setDetailEntry(int row) {
    previewPane().markDirty();
    measurements::DetailFocus& focus = detailFocus();
    if (!validListRow(row, library().entries().size())) {
        focus.setDetailRow(-1);
        focus.clearDetailMeasurement();
        return;
    }
    // Setting the same row again keeps the measurement that is already held; a different row drops
    // it, so that data of the previous entry is not shown under the new one.
    if (row != focus.detailRow()) {
        focus.setDetailRow(row);
        focus.clearDetailMeasurement();
    }
    // A row is normally hovered when it is clicked, so the preview prepared for the hover is taken
    // over as the detail's measurement.
    if (row == focus.hoveredRow()) {
        focus.setDetailMeasurement(focus.hoveredMeasurement());
        const MeasurementLibraryEntry& entry = library().entries()[static_cast<std::size_t>(row)];
        if (entry.installed && !entry.localPath.empty()) focus.setDetailFilePath(entry.localPath);
    }
}

// A source address takes precedence over the local file, even for an installed entry. The result
// is false for an invalid row, for an entry with neither address nor file, and when the shell
// fails to open the file.
bool MeasurementsTab::openEntry(int row) {
    if (!validListRow(row, library().entries().size())) return false;
    const MeasurementLibraryEntry& entry = library().entries()[static_cast<std::size_t>(row)];
    if (!entry.sourceUrl.empty()) {
        setDetailEntry(row);
        detailWebPage().openWebPage({entry.sourceName.empty() ? entry.name : entry.sourceName, entry.sourceUrl}, row);
        status.set("Opened " + detailWebPage().webPage().title);
        return true;
    }
    if (entry.localPath.empty()) return false;
    detailWebPage().closeWebPage();
    return openWithShell(pathToUtf8Lenient(entry.localPath), "Could not open local file", "Opened " + entry.name);
}

bool MeasurementsTab::openLibraryFolder() {
    // The folder is created first, so that it can be opened before anything was installed. An
    // error here is ignored because opening the folder then reports the failure.
    std::error_code ignored;
    std::filesystem::create_directories(library().folder(), ignored);
    return openWithShell(pathToUtf8Lenient(library().folder()),
                         "Could not open " + pathToUtf8Lenient(library().folder()));
}

void MeasurementsTab::handleLocalListDrop(const std::vector<DragDrop::DragItem>& items) {
    intake().addDroppedMeasurements(items);
}

}  // namespace zemb
