// The tab's operations of the sources panel, the detail tile and row menu, consensus building and
// calibration import, forwarded to the components the tab holds.
#include "tabs/measurements/hosted/tab_panels.hpp"
#include "tabs/measurements/detail/detail_focus.hpp"
#include "tabs/measurements/downloads/download_jobs.hpp"
#include "tabs/measurements/frame/detail_web_page.hpp"
#include "tabs/measurements/library/library_lists.hpp"
#include "tabs/measurements/lists/list_search.hpp"
#include "tabs/measurements/lists/list_selections.hpp"
#include "tabs/measurements/measurements_tab.hpp"

#include "sources/source_identity.hpp"
#include "ui/theme_state.hpp"

namespace zemb {

TabPanels& MeasurementsTab::panels() {
    // Made on first use, so that the tab's members it reads exist by then.
    if (!hostedPanels) {
        // The panels are stored first and their job callbacks filled in afterwards, so code in the
        // TabPanels constructor cannot count on the callbacks. Each callback captures this tab and
        // must not be called after the tab is gone.
        hostedPanels = std::make_shared<TabPanels>(*this);
        TabPanelJobs& jobs = hostedPanels->jobs;
        jobs.installIndexedMeasurement = [this](const DragDrop::DragItem& item, ConsensusHost::Completion done,
                                                bool install) {
            return installIndexedMeasurement(item, std::move(done), install);
        };
        // The count of installed measurements is reduced to a yes or no: 0 gives false, 1 or more
        // gives true.
        jobs.installSelectedMeasurements = [this] { return installSelectedMeasurements() > 0; };
        jobs.saveMeasurementToLibrary = [this](const Measurement& measurement, const std::string& name, bool authored) {
            return saveMeasurementToLibrary(measurement, name, authored);
        };
        jobs.indexingBusy = [this] { return indexingBusy(); };
        jobs.queueSourceIndex = [this](int index) { queueSourceIndex(index); };
        jobs.indexAllSources = [this] { indexAllSources(); };
        jobs.cancelIndexing = [this] { cancelIndexing(); };
        // The active flag is read when the callback runs, not when it is made, so it reflects the
        // latest setActive. An inactive tab therefore gets the web view hidden even if the detail
        // area is drawn.
        jobs.drawWebView = [this](ImVec2 position, ImVec2 size) {
            detailWebPage().drawWebView(position, size, active);
        };
        jobs.downloadStatus = [this] { return downloads().downloadStatus().text(); };
    }
    return *hostedPanels;
}

void MeasurementsTab::drawSourcesPanel(float width, float height) {
    TabPanels& p = panels();
    // Polled here because render draws this panel on every frame, which keeps a calibration
    // download moving without a timer of its own. The poll and beginFrame both come before
    // drawing, so the panel starts from their results.
    p.calibrations.pollDownload();
    p.sources.beginFrame();
    p.sources.draw(currentTheme().theme(), width, height);
}

bool MeasurementsTab::addSourceUrl(std::string text) { return panels().sources.addSourceUrl(std::move(text)); }

bool MeasurementsTab::addSourceLinkAt(float x, float y, const DragDrop::DragItem& item) {
    return panels().sources.addSourceLinkAt(x, y, item);
}

void MeasurementsTab::deleteSource(int index) { panels().sources.deleteSource(index); }

bool MeasurementsTab::openSource(int index) { return panels().sources.openSource(index); }

void MeasurementsTab::setUniversalCompensation(bool on) { panels().sources.setUniversalCompensation(on); }

void MeasurementsTab::drawMeasurementDetail(float width, float height) {
    // The qualified name is needed: inside the class the plain name finds this method, which hides
    // the free function. The state is gathered anew for each drawing.
    zemb::drawMeasurementDetail(currentTheme().theme(), width, height, detailTileState(), panels().detailHost());
}

// Collects what the detail tile shows from the selections, the detail focus, the library and the
// web page. It holds a pointer into the library's entries, so the result must not be kept once
// entries are added or removed.
DetailTileState MeasurementsTab::detailTileState() {
    TabPanels& p = panels();
    DetailTileState state;
    state.localSelected = selections().local().ids.size();
    state.indexedSelected = selections().indexed().ids.size();
    state.indexedLimit = selections().indexed().limit;
    // A row of -1, or one at or past the end, leaves the detail entry at its default. With 3
    // entries only rows 0 to 2 are taken.
    const int detailRow = detailFocus().detailRow();
    if (detailRow >= 0 && static_cast<std::size_t>(detailRow) < library().entries().size())
        state.detail = &library().entries()[static_cast<std::size_t>(detailRow)];
    state.webTitle = detailWebPage().webPage().title;
    state.webAddress = detailWebPage().webPage().address;
    // An empty callback would throw if called, so the status is left at its default then.
    if (p.jobs.downloadStatus) state.downloadStatus = p.jobs.downloadStatus();
    return state;
}

void MeasurementsTab::showMeasurementContextMenu(int row) { panels().menu.show(row); }

bool MeasurementsTab::deleteMeasurement(int row) { return panels().menu.deleteMeasurement(row); }

// Turns list rows into candidates that carry ids and source addresses, so the builder does not
// depend on row numbers that later edits could shift.
void MeasurementsTab::buildConsensus(const std::vector<int>& entryIndices, const ConsensusPlan& plan,
                                     std::string deviceKey, std::string deviceName,
                                     std::vector<CalibrationFlag> flags) {
    std::vector<ConsensusCandidate> candidates;
    for (int index : entryIndices) {
        // Rows outside the library are passed over without an error: with 5 entries, the rows -1,
        // 2 and 9 give one candidate, for row 2.
        if (index < 0 || static_cast<std::size_t>(index) >= library().entries().size()) continue;
        const MeasurementLibraryEntry& entry = library().entries()[static_cast<std::size_t>(index)];
        // The last value records whether the list search knows the entry as an outlier. Outliers
        // are still handed over, marked, rather than dropped here.
        candidates.push_back({entry.id, entry.sourceUrl, listSearch().outlierFor(entry, registry()) != nullptr});
    }
    // Called even when no candidate is left, so the builder has to deal with an empty list.
    panels().consensus.build(candidates, plan, std::move(deviceKey), std::move(deviceName), std::move(flags));
}

bool MeasurementsTab::importCalibrationAt(float x, float y, const DragDrop::DragItem& item) {
    TabPanels& p = panels();
    // The drop is tested against the targets of the sources panel, so both panels must come from
    // the same TabPanels.
    return p.calibrations.importAt(x, y, item, p.sources.dropTargets());
}

void MeasurementsTab::drawCalibrationImportConfirm() { panels().calibrations.drawConfirm(currentTheme().theme()); }

}  // namespace zemb
