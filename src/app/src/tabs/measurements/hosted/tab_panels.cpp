/*
 * Connects the Measurements tab's panels to the tab. One Adapter implements the host interfaces of
 * the sources panel, the row menu, the detail tile and the consensus runner; a component's call
 * lands there and goes on to a member of the tab or to a hook in TabPanelJobs. The adapter holds
 * only references to those two, so components work on the tab's current entries, selections and
 * rows. Hooks are tested at each call, because the adapter is built while they are still empty.
 */
#include "tabs/measurements/hosted/tab_panels.hpp"

#include "measurements/source_preparation.hpp"
#include "sources/source_registry_store.hpp"
#include "tabs/measurements/detail/detail_focus.hpp"
#include "tabs/measurements/frame/detail_web_page.hpp"
#include "tabs/measurements/library/library_lists.hpp"
#include "tabs/measurements/lists/list_search.hpp"
#include "tabs/measurements/lists/list_selections.hpp"
#include "tabs/measurements/measurements_tab.hpp"
#include "tabs/measurements/preview/preview_pane.hpp"

#include <algorithm>

namespace zemb {

namespace {

// The sign is tested first, since casting -1 to size_t would give a huge value. Row -1 stands for
// no row, so it fails here, as does any row of an empty list.
bool validRow(int row, std::size_t size) { return row >= 0 && static_cast<std::size_t>(row) < size; }

}  // namespace

// Answers the components' questions from the tab's members.
class TabPanels::Adapter : public SourcesPanelHost,
                           public MeasurementMenuHost,
                           public DetailTileHost,
                           public ConsensusHost {
public:
    Adapter(MeasurementsTab& tab, TabPanelJobs& jobs) : tab_(tab), jobs_(jobs) {}

    // --- Shared ---
    std::vector<MeasurementLibraryEntry>& entries() override { return tab_.library().entries(); }
    void wake() override {
        if (tab_.programEnvironment().wake) tab_.programEnvironment().wake();
    }
    std::shared_ptr<const SourceRegistryState> registry() override { return tab_.registry().current(); }
    void closeWebPage() override { tab_.detailWebPage().closeWebPage(); }
    void installSelected() override {
        if (jobs_.installSelectedMeasurements) jobs_.installSelectedMeasurements();
    }
    void queueSourceIndex(int index) override {
        if (jobs_.queueSourceIndex) jobs_.queueSourceIndex(index);
    }
    bool loadTemporary(const DragDrop::DragItem& item,
                       std::function<void(std::shared_ptr<Measurement>)> done) override {
        // The false asks for a load without an install. With an empty hook the && stops early, so
        // done is dropped unrun.
        return jobs_.installIndexedMeasurement && jobs_.installIndexedMeasurement(item, std::move(done), false);
    }

    // --- Sources panel ---
    std::vector<MeasurementSourceEntry>& sources() override { return tab_.library().sources(); }
    void saveLibrary() override { tab_.saveLibrary(); }
    // Call this after the entries have changed: newIndexOf is indexed by former row, while
    // hasEntry looks ids up in the rows as they are now. With newIndexOf {0, -1, 1}, a detail row
    // of 2 becomes 1 and a detail row of 1 becomes -1.
    void libraryRowsRemoved(const std::vector<int>& newIndexOf) override {
        const auto follow = [&](int row) {
            return validRow(row, newIndexOf.size()) ? newIndexOf[std::size_t(row)] : -1;
        };
        const int detail = follow(tab_.detailFocus().detailRow());
        // A lost detail row is let go through the tab's setDetailEntry, while a row that only
        // moved just gets its new number, since it still stands for the same entry.
        if (detail < 0)
            tab_.setDetailEntry(-1);
        else
            tab_.detailFocus().setDetailRow(detail);
        tab_.detailWebPage().setWebPageRow(follow(tab_.detailWebPage().webPageRow()));
        // The hover is not followed to its new row; pointer and row are reset together so that
        // neither is left over from the former rows.
        tab_.detailFocus().setHoveredMeasurement(nullptr);
        tab_.detailFocus().setHoveredRow(-1);
        // Selections hold ids, not rows, so moved entries stay selected without any work; only ids
        // that no longer name an entry are dropped, and the anchor is cleared on the same test.
        for (MeasurementSelection* selection : {&tab_.selections().local(), &tab_.selections().indexed()}) {
            std::erase_if(selection->ids, [&](const std::string& id) { return !hasEntry(id); });
            if (!selection->anchor.empty() && !hasEntry(selection->anchor)) selection->anchor.clear();
        }
        tab_.previewPane().markDirty();
    }
    bool hasEntry(const std::string& id) const {
        const std::vector<MeasurementLibraryEntry>& entries = tab_.library().entries();
        return std::any_of(entries.begin(), entries.end(),
                           [&](const MeasurementLibraryEntry& e) { return e.id == id; });
    }
    void showSourcePage(const std::string& title, const std::string& address) override {
        // The -1 opens the page without a library row, as it belongs to a source;
        // libraryRowsRemoved then leaves it at -1.
        tab_.detailWebPage().openWebPage({title, address}, -1);
    }
    void notifyInstallFeedback(int kind, const std::string& message, float progress) override {
        tab_.notifyInstallFeedback(kind, message, progress);
    }
    bool indexingBusy() const override { return jobs_.indexingBusy && jobs_.indexingBusy(); }
    void indexAllSources() override {
        if (jobs_.indexAllSources) jobs_.indexAllSources();
    }
    void cancelIndexing() override {
        if (jobs_.cancelIndexing) jobs_.cancelIndexing();
    }

    // --- Context menu ---
    bool inIndexedSelection(const std::string& id) override { return tab_.selections().indexed().contains(id); }
    std::size_t indexedSelectionSize() override { return tab_.selections().indexed().ids.size(); }
    bool isOutlier(int index) override {
        return validRow(index, tab_.library().entries().size()) &&
               tab_.listSearch().outlierFor(tab_.library().entries()[std::size_t(index)], tab_.registry()) != nullptr;
    }
    void openEntry(int index) override { tab_.openEntry(index); }
    void queueInstall(int index) override { tab_.installEntry(index); }
    void buildConsensus(const std::vector<int>& indices, const ConsensusPlan& plan, std::string deviceKey,
                        std::string deviceName, std::vector<CalibrationFlag> flags) override {
        tab_.buildConsensus(indices, plan, std::move(deviceKey), std::move(deviceName), std::move(flags));
    }
    bool openExternal(const std::string& address, const std::string& failed) override {
        return tab_.openWithShell(address, failed);
    }
    void rememberMeasurementSource(const std::filesystem::path& path, const Measurement& measurement) override {
        // The qualifier is needed: inside the class the plain name finds this member, which hides
        // the free function.
        zemb::rememberMeasurementSource(tab_.registry(), path, measurement);
    }
    void invalidatePreviews() override { tab_.invalidatePreviews(); }
    void forgetDetailFilePath() override { tab_.detailFocus().forgetDetailFilePath(); }
    LibraryRowIndices rowIndices() override {
        return {tab_.detailFocus().detailRow(), tab_.detailFocus().hoveredRow(), tab_.detailWebPage().webPageRow()};
    }
    // Stores the rows as given, with no range check, and the detail row bypasses setDetailEntry,
    // so the caller must already have fitted them to the current entries.
    void setRowIndices(const LibraryRowIndices& rows) override {
        tab_.detailFocus().setDetailRow(rows.detailRow);
        tab_.detailFocus().setHoveredRow(rows.hoveredRow);
        tab_.detailWebPage().setWebPageRow(rows.webPageRow);
    }
    void forgetLocalSelection(const std::string& id) override {
        tab_.selections().local().ids.erase(id);
        if (tab_.selections().local().anchor == id) tab_.selections().local().anchor.clear();
    }
    void clearDetailMeasurement() override { tab_.detailFocus().clearDetailMeasurement(); }
    void saveLibraryInBackground() override { tab_.saveLibraryInBackground(true); }

    // --- Detail tile ---
    void drawWebView(ImVec2 position, ImVec2 size) override {
        if (jobs_.drawWebView) jobs_.drawWebView(position, size);
    }
    void hideWebView() override { tab_.detailWebPage().hideWebView(); }
    void installDetail() override { tab_.installEntry(tab_.detailFocus().detailRow()); }

    // --- Consensus ---
    std::optional<std::filesystem::path> saveToLibrary(const Measurement& measurement,
                                                       const std::string& name) override {
        if (!jobs_.saveMeasurementToLibrary) return std::nullopt;
        return jobs_.saveMeasurementToLibrary(measurement, name, false);
    }
    // Finds the row whose localPath equals the saved file and makes it the sole selection and the
    // detail entry. Paths are compared as written, so another spelling of the same file does not
    // match; on false nothing has been changed.
    bool selectSaved(const std::filesystem::path& path) override {
        const std::vector<MeasurementLibraryEntry>& entries = tab_.library().entries();
        const auto it = std::find_if(entries.begin(), entries.end(),
                                     [&](const MeasurementLibraryEntry& e) { return e.localPath == path; });
        if (it == entries.end()) return false;
        MeasurementSelection& localSelection = tab_.selections().local();
        tab_.selections().indexed().clear();
        localSelection.clear();
        localSelection.ids.insert(it->id);
        localSelection.anchor = it->id;
        tab_.setDetailEntry(static_cast<int>(it - entries.begin()));
        return true;
    }
    void report(int kind, const std::string& message, float progress) override {
        tab_.statusLine().set(message);
        tab_.notifyInstallFeedback(kind, message, progress);
    }

private:
    MeasurementsTab& tab_;
    TabPanelJobs& jobs_;
};

namespace {

SourcesPanel::Services sourcesServices(MeasurementsTab& tab) {
    SourcesPanel::Services services;
    services.store = &tab.registry();
    services.openExternal = [&tab](const std::string& address, const std::string& failed) {
        return tab.openWithShell(address, failed);
    };
    return services;
}

CalibrationImport::Services calibrationServices(MeasurementsTab& tab) {
    CalibrationImport::Services services;
    services.store = &tab.registry();
    // The wake is read from the environment once, while the panels are being built, unlike in
    // Adapter::wake, which reads it at each call. The trusted keys are asked for anew each time.
    services.wake = tab.programEnvironment().wake;
    services.trustedKeys = [&tab] { return tab.trustedKeySet(); };
    services.announce = [&tab](std::int32_t kind, const std::string& text) {
        // Only kDone shows a full bar; every other kind reports 0.
        tab.notifyInstallFeedback(kind, text, kind == MeasurementsTab::InstallFeedback::kDone ? 1.0f : 0.0f);
    };
    return services;
}

}  // namespace

// Members are initialised in the order the header declares them: jobs and temporaryTargets precede
// the adapter and the menu that refer to them, and the adapter precedes the components that take
// it as their host. Reordering those fields would hand out references to members not yet built.
// The tab's status line, registry and environment must already exist here.
TabPanels::TabPanels(MeasurementsTab& tab)
    : adapter(std::make_unique<Adapter>(tab, jobs)),
      sources(*adapter, tab.statusLine(), sourcesServices(tab)),
      menu(*adapter, tab.statusLine(), temporaryTargets, {}),
      consensus(*adapter),
      calibrations(tab.statusLine(), calibrationServices(tab)) {}

// Defined here because destroying the unique_ptr needs the complete Adapter, which the header only
// declares.
TabPanels::~TabPanels() = default;

DetailTileHost& TabPanels::detailHost() { return *adapter; }

SourcesPanelHost& TabPanels::sourcesHost() { return *adapter; }

}  // namespace zemb
