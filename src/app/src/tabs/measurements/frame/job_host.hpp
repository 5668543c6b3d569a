/*
 * Lets the background jobs reach the tab through narrow interfaces instead of the whole class. A
 * job calls its host interface, and the adapter forwards the call to the tab's library, registry,
 * status, lists or detail focus, so results land in the same state the panels draw. It keeps no
 * data of its own beyond the reference to the tab. The short forwards are inline here; those that
 * need several steps are defined in the source file.
 */
#pragma once
// How the Measurements tab's background jobs (downloads, intake, indexing) see the tab: one
// adapter that answers their host interfaces from the tab's members. UI thread.
#include "tabs/measurements/measurements_tab.hpp"

#include "tabs/measurements/downloads/download_jobs.hpp"
#include "tabs/measurements/indexing/source_index_jobs.hpp"
#include "tabs/measurements/intake/measurement_intake.hpp"
#include "tabs/measurements/library/library_lists.hpp"
#include "tabs/measurements/library/library_saver.hpp"
#include "tabs/measurements/lists/list_selections.hpp"

namespace zemb {

// One object serves three interfaces: a function that several bases declare with the same
// signature is answered by a single override. As a nested class it may use the tab's private
// members.
class MeasurementsTab::JobHost final : public MeasurementIntakeHost,
                                       public MeasurementDownloadHost,
                                       public SourceIndexHost {
public:
    // The tab is only stored here, and its members are first touched when a job calls in.
    explicit JobHost(MeasurementsTab& tab) : tab_(tab) {}

    // --- The library --------------------------------------------------------------------------
    std::vector<MeasurementLibraryEntry>& libraryEntries() override { return tab_.library().entries(); }
    // The const overload returns the same vector as the one above, for callers that only read.
    const std::vector<MeasurementLibraryEntry>& libraryEntries() const override { return tab_.library().entries(); }
    std::vector<MeasurementSourceEntry>& librarySources() override { return tab_.library().sources(); }
    std::filesystem::path libraryFolder() const override { return tab_.library().folder(); }
    SourceRegistryStore& sourceRegistry() override { return tab_.registry(); }
    bool reconcileLibrary() override { return tab_.reconcileLibrary(); }
    bool saveLibrary() override { return tab_.saveLibrary(); }
    // rebuildIndex is passed through unchanged; the tab decides how the save runs.
    void saveLibraryInBackground(bool rebuildIndex) override { tab_.saveLibraryInBackground(rebuildIndex); }
    void refreshSearchRow(int index) override;

    // --- Status and reports -------------------------------------------------------------------
    void setStatus(std::string text) override { tab_.status.set(std::move(text)); }
    const std::string& statusText() const override { return tab_.status.text(); }
    void notifyInstallFeedback(int kind, std::string message, float progress) override {
        tab_.notifyInstallFeedback(kind, std::move(message), progress);
    }

    // --- Lists, detail and preview ------------------------------------------------------------
    void invalidatePreviews() override { tab_.invalidatePreviews(); }
    // Refreshing and invalidating are the same operation here: both drop to the tab's
    // invalidatePreviews.
    void refreshPreviews() override { tab_.invalidatePreviews(); }
    void libraryRowsRemoved(const std::vector<int>& newIndexOf) override;
    void showInstalledEntry(int index, std::shared_ptr<Measurement> measurement,
                            const std::filesystem::path& file) override;
    std::vector<std::size_t> filteredIndexedRows() override;
    bool isIndexedSelected(const std::string& entryId) const override {
        return tab_.selections().indexed().contains(entryId);
    }

    // --- Hand-overs -----------------------------------------------------------------------------
    bool queueDownload(int index, bool install) override { return tab_.downloads().queueDownload(index, install); }
    // The handler is optional: while none is set, the items are not passed on and nothing is
    // reported.
    void handOverMeasurementFiles(const std::vector<DragDrop::DragItem>& items) override {
        if (tab_.measurementFileBatchHandler) tab_.measurementFileBatchHandler(items);
    }

private:
    // Not owned; the tab must outlive this adapter and each job that calls it.
    MeasurementsTab& tab_;
};

}  // namespace zemb
