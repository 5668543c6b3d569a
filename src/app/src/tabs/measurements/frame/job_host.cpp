// The background jobs' view of the Measurements tab, and the tab's operations that hand work to
// them.
#include "tabs/measurements/frame/job_host.hpp"

#include "tabs/measurements/detail/detail_focus.hpp"
#include "tabs/measurements/frame/text_utilities.hpp"
#include "tabs/measurements/hosted/tab_panels.hpp"
#include "tabs/measurements/library/library_lists.hpp"
#include "tabs/measurements/lists/list_search.hpp"
#include "tabs/measurements/lists/list_selections.hpp"

namespace zemb {

// An index outside the library is ignored; the negative test comes first because the cast would
// turn -1 into a huge value.
void MeasurementsTab::JobHost::refreshSearchRow(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= tab_.library().entries().size()) return;
    const MeasurementLibraryEntry& e = tab_.library().entries()[static_cast<std::size_t>(index)];
    const LibraryIndexRecord record{e.name, e.sourceName, e.fileStem, e.indexed, e.installed, e.sourceId};
    // Updating the one row is the cheap path. When the index cannot take the record in place, the
    // whole search index is rebuilt, so the search still matches the entries.
    if (!tab_.listSearch().updateSearchRow(static_cast<std::size_t>(index), record)) tab_.rebuildSearchIndex();
}

// The index must be a valid library row: unlike refreshSearchRow, this reads the entry without a
// range check. The measurement is moved into the detail focus, and the caller's copy of the
// pointer is its own.
void MeasurementsTab::JobHost::showInstalledEntry(int index, std::shared_ptr<Measurement> measurement,
                                                  const std::filesystem::path& file) {
    // The selection is keyed by entry id, not by row, so the id is read from the entry at this
    // index.
    tab_.selections().indexed().ids.erase(tab_.library().entries()[static_cast<std::size_t>(index)].id);
    // Measurement, file and row are set together; changing just one would leave the detail area
    // describing two different entries.
    measurements::DetailFocus& focus = tab_.detailFocus();
    focus.setDetailMeasurement(std::move(measurement));
    focus.setDetailFilePath(file);
    focus.setDetailRow(index);
}

void MeasurementsTab::JobHost::libraryRowsRemoved(const std::vector<int>& newIndexOf) {
    // The rows follow their entries as they do when the sources panel removes rows.
    tab_.panels().sourcesHost().libraryRowsRemoved(newIndexOf);
}

// Both search texts are read and trimmed on each call, so the rows follow what is typed now and
// surrounding blanks do not affect the match. The rows are positions in the library at this
// moment; keep entry ids instead when the library may change before they are used.
std::vector<std::size_t> MeasurementsTab::JobHost::filteredIndexedRows() {
    return tab_.searchEntries(1, trimmedText(tab_.listSearch().indexedSearchText()),
                              trimmedText(tab_.listSearch().globalSearchText()));
}

// --- The tab's job operations ------------------------------------------------------------------

bool MeasurementsTab::installEntry(int row) { return downloads().queueDownload(row, true); }

// The result and the moment of the callback come from
// MeasurementDownloads::installIndexedMeasurement: the callback may run before this returns when
// the file is already installed, or in a later frame when the job ends.
bool MeasurementsTab::installIndexedMeasurement(const DragDrop::DragItem& item,
                                                std::function<void(std::shared_ptr<Measurement>)> callback,
                                                bool install) {
    return downloads().installIndexedMeasurement(item, std::move(callback), install);
}

// Returns the number of jobs queued, not finished; the installs land later through
// pollDownloadJob.
int MeasurementsTab::installSelectedMeasurements() { return downloads().installSelectedMeasurements(); }

bool MeasurementsTab::queueDownload(int row, bool install) { return downloads().queueDownload(row, install); }

// Both arguments are taken by value and moved on, so the caller's list is not needed after the
// call.
void MeasurementsTab::submitMeasurementFiles(std::vector<std::filesystem::path> files,
                                             std::function<void(const DragDrop::IntakeProgress&)> progress) {
    intake().submitMeasurementFiles(std::move(files), std::move(progress));
}

std::optional<std::filesystem::path> MeasurementsTab::saveMeasurementToLibrary(const Measurement& measurement,
                                                                               std::string_view name,
                                                                               bool markAuthored) {
    return intake().saveMeasurementToLibrary(measurement, name, markAuthored);
}

int MeasurementsTab::queueSourceIndex(int index) { return indexing().queueSourceIndex(index); }

void MeasurementsTab::indexAllSources() { indexing().indexAllSources(); }

void MeasurementsTab::cancelIndexing() { indexing().cancelIndexing(); }

bool MeasurementsTab::indexingBusy() const { return indexing().busy(); }

FileIntakeQueue& MeasurementsTab::fileIntake() { return intake().queue(); }

// Hands out a reference to the intake's own list; copy it if it must survive later intake work.
const std::vector<IntakeRejection>& MeasurementsTab::intakeRejections() const { return intake().lastRejections(); }

}  // namespace zemb
