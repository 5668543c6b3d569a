#pragma once
// The Measurements tab: a composition of roles, each keeping its state private: the detail
// area's web page (frame/detail_web_page.hpp), the page geometry (frame/page_geometry.hpp), the
// lists' search (lists/list_search.hpp), the detail and hovered rows (detail/detail_focus.hpp),
// the preview graph (preview/preview_pane.hpp) and the background jobs (intake/, downloads/,
// indexing/, library/library_saver.hpp), the library document's lists (library/library_lists.hpp)
// and the two lists' selections (lists/list_selections.hpp). The tab keeps the operations the
// shell calls. UI thread only; background tasks work on copies and hand results back through
// futures.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "consensus/median_consensus.hpp"
#include "logging/logged_status.hpp"
#include "measurements/measurement.hpp"
#include "measurements/measurement_library.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "native_ui/drag_drop/intake_progress.hpp"
#include "native_ui/drag_drop/intake_rejection.hpp"
#include "sources/measurement_flags.hpp"
#include "tabs/measurements/detail/measurement_detail_tile.hpp"
#include "tabs/measurements/frame/pending_openings.hpp"
#include "tabs/measurements/frame/tab_environment.hpp"
#include "tabs/measurements/library/library_entry.hpp"
#include "updates/signed_envelope.hpp"

namespace zemb {

class LibrarySaver;
class MeasurementDownloads;
class MeasurementIntake;
class SourceIndexJobs;
class SourceRegistryStore;
struct CopiedMeasurement;
struct TabPanels;
struct TrustedKeySet;
namespace DragDrop {
template <typename Prepared>
class FileIntakeQueue;
}  // namespace DragDrop
namespace measurements {
class DetailFocus;
class DetailWebPage;
class LibraryLists;
class ListSelections;
class ListSearch;
class PageGeometry;
class PreviewPane;
}  // namespace measurements

class MeasurementsTab {
public:
    // The report for the shell and what the tab needs of the program (frame/tab_environment.hpp).
    using InstallFeedback = measurements::InstallFeedback;
    using Environment = measurements::TabEnvironment;

    // Creates the library folder (its failure is thrown), reads both documents and brings the
    // entries in line with the library folder.
    explicit MeasurementsTab(Environment environment);
    // Waits for the running library save; no document is written and nothing is reported.
    ~MeasurementsTab();
    MeasurementsTab(const MeasurementsTab&) = delete;
    MeasurementsTab& operator=(const MeasurementsTab&) = delete;

    // --- Called by the shell ----------------------------------------------------------------
    void render(float width, float height, bool isActive);
    // After construction and whenever the source registry's revision changed.
    void update();
    // Every frame: collects finished background work and keeps the program polling while
    // work is in flight.
    void pumpDownloads();
    void setActive(bool isActive);
    bool acceptsDropAt(float x, float y) const;
    void setNativeWindow(void* window);
    void setInstallFeedbackHandler(std::function<void(const InstallFeedback&)> handler);
    void setMeasurementFileBatchHandler(std::function<void(const std::vector<DragDrop::DragItem>&)> handler);
    // The update configuration's feed keys; restricted keys count only while `flag` is set.
    void setTrustedKeys(std::vector<TrustedFeedKey>&& keys, bool flag);

    // --- Services of the frame ----------------------------------------------------------------
    void notifyInstallFeedback(std::int32_t kind, std::string message, float progress);
    void setDetailEntry(int row);
    // The detail and hovered rows and their measurements (detail/detail_focus.hpp).
    measurements::DetailFocus& detailFocus() { return *detailFocusRole; }
    void invalidatePreviews();
    std::shared_ptr<Measurement> previewMeasurement();
    const std::vector<std::size_t>& searchEntries(int list, std::string_view listQuery, std::string_view globalQuery);
    // Starts opening with the desktop; the status line says `failed` when the opener refuses,
    // and `opened` (when not empty) once it has taken the target. False when nothing started.
    bool openWithShell(const std::string& utf8, std::string failed, std::string opened = {});

    // --- Library document -------------------------------------------------------------------
    bool saveLibrary();
    void saveLibraryInBackground(bool rebuildIndex);
    void pollLibrarySave();
    // At exit, before the tab goes: a library write still pending is carried out now.
    void finishLibrarySave();
    LibrarySnapshot librarySnapshot() const;
    // The sources, the entries and where the document and library folder lie (library/library_lists.hpp).
    measurements::LibraryLists& library() { return *libraryRole; }
    const measurements::LibraryLists& library() const { return *libraryRole; }

    // --- Lists, rows and search -------------------------------------------------------------
    void applyRowClick(int kind, const std::vector<std::size_t>& rows, std::size_t position, int entryIndex, bool ctrl,
                       bool shift);
    void hoverEntry(int row);
    bool openEntry(int row);
    bool openLibraryFolder();
    void rebuildSearchIndex();
    // The search texts, the search index and the outlier flags (lists/list_search.hpp).
    measurements::ListSearch& listSearch() { return *listSearchRole; }
    // The selections of the local and the indexed list (lists/list_selections.hpp).
    measurements::ListSelections& selections() { return *selectionsRole; }
    bool reconcileLibrary();
    // The items dropped on the local list: pending indexed rows are queued for installation,
    // files from outside the library go to the file batch handler.
    void handleLocalListDrop(const std::vector<DragDrop::DragItem>& items);

    // --- Preview ----------------------------------------------------------------------------
    std::shared_ptr<Measurement> preparedPreview(const MeasurementLibraryEntry& entry);
    // The graph, its caches and the dirty mark (preview/preview_pane.hpp).
    measurements::PreviewPane& previewPane() { return *previewPaneRole; }

    // --- Page layout and drop area (frame/page_geometry.hpp) ------------------------------------
    measurements::PageGeometry& pageGeometry() { return *pageGeometryRole; }

    // --- Hosted panels and jobs ---------------------------------------------------------------
    void drawMeasurementDetail(float width, float height);
    bool queueDownload(int row, bool install);

    // --- Web page of the detail area (frame/detail_web_page.hpp) ---------------------------------
    measurements::DetailWebPage& detailWebPage() { return *detailWebPageRole; }

    SourceRegistryStore& registry() const;

    // --- Sources panel, detail and row menu, consensus, calibration import ---------------------
    // The components behind them (tabs/measurements/hosted/tab_panels.hpp), made on first use.
    TabPanels& panels();
    bool addSourceUrl(std::string text);
    bool addSourceLinkAt(float x, float y, const DragDrop::DragItem& item);
    void deleteSource(int index);
    bool openSource(int index);
    void setUniversalCompensation(bool on);
    bool deleteMeasurement(int row);
    void buildConsensus(const std::vector<int>& entryIndices, const ConsensusPlan& plan, std::string deviceKey,
                        std::string deviceName, std::vector<CalibrationFlag> flags);
    bool importCalibrationAt(float x, float y, const DragDrop::DragItem& item);

    // --- Background jobs (downloads/, intake/, indexing/; frame/job_host.cpp) -------------------
    // Queues the entry's download and installation.
    bool installEntry(int row);
    // A "meas-pending:" item from another tab: `callback` gets its measurement on the UI thread,
    // or nothing on failure; `install` false loads it without installing.
    bool installIndexedMeasurement(const DragDrop::DragItem& item,
                                   std::function<void(std::shared_ptr<Measurement>)> callback, bool install);
    // Queues installs of the selected indexed entries; the number queued.
    int installSelectedMeasurements();
    // Reads dropped measurement files into the library in the background.
    void submitMeasurementFiles(std::vector<std::filesystem::path> files,
                                std::function<void(const DragDrop::IntakeProgress&)> progress);
    // The queue the shell drains once a frame while an import it started is in progress.
    DragDrop::FileIntakeQueue<CopiedMeasurement>& fileIntake();
    // What the last finished batch of dropped files left out, and what it read only in part.
    const std::vector<IntakeRejection>& intakeRejections() const;
    // Saves a measurement another tab holds into the library; the file, or nothing.
    std::optional<std::filesystem::path> saveMeasurementToLibrary(const Measurement& measurement, std::string_view name,
                                                                  bool markAuthored);
    // Indexing of the web sources: one source, all of them, cancel; busy while one runs or waits.
    int queueSourceIndex(int index);
    void indexAllSources();
    void cancelIndexing();
    bool indexingBusy() const;

    // --- The tab's own state, as others read it ------------------------------------------------
    // The status line; the hosted panels and the jobs report through it.
    LoggedStatus& statusLine() { return status; }
    // What the program gave the tab (its hooks and folders).
    const Environment& programEnvironment() const { return environment; }
    // The feed keys a signed calibration may be signed with (setTrustedKeys).
    TrustedKeySet trustedKeySet() const;
    bool isActive() const { return active; }

    // The background jobs (intake/, downloads/, indexing/, library/library_saver.hpp).
    MeasurementIntake& intake() { return *intakeJob; }
    const MeasurementIntake& intake() const { return *intakeJob; }
    MeasurementDownloads& downloads() { return *downloadsJob; }
    SourceIndexJobs& indexing() { return *indexingJob; }
    const SourceIndexJobs& indexing() const { return *indexingJob; }
    LibrarySaver& librarySaver() { return *librarySaverJob; }

private:
    // --- The page's drawing steps (frame/page_render.cpp, lists/, preview/, hosted/) ------------
    struct MeasurementRowInteraction {
        bool clicked = false;
        bool hovered = false;
        bool contextRequested = false;
        bool doubleClicked = false;
    };
    float drawGlobalSearch(float width);
    void drawMeasurementPanel(int kind, float width, float height);
    MeasurementRowInteraction drawMeasurementRow(const MeasurementLibraryEntry& entry, int position, float width);
    void drawPreview(float width, float height);
    void drawSourcesPanel(float width, float height);
    DetailTileState detailTileState();
    void drawCalibrationImportConfirm();
    void showMeasurementContextMenu(int row);
    // Reads library.json into the lists (at construction).
    void loadLibrary();

    Environment environment;
    std::vector<TrustedFeedKey> trustedKeys;
    bool trustedKeysFlag = false;
    bool active = true;
    std::function<void(const InstallFeedback&)> installFeedbackHandler;
    std::function<void(const std::vector<DragDrop::DragItem>&)> measurementFileBatchHandler;
    LoggedStatus status{"Measurements"};
    measurements::PendingOpenings pendingOpenings;

    // The lists the jobs and the other roles change; declared before them, so they go after them.
    std::unique_ptr<measurements::LibraryLists> libraryRole;
    std::unique_ptr<measurements::ListSelections> selectionsRole;
    std::unique_ptr<measurements::DetailWebPage> detailWebPageRole;
    std::unique_ptr<measurements::PreviewPane> previewPaneRole;
    std::unique_ptr<measurements::PageGeometry> pageGeometryRole;
    std::unique_ptr<measurements::ListSearch> listSearchRole;
    std::unique_ptr<measurements::DetailFocus> detailFocusRole;
    // Shared ownership only so that the tab's header needs no complete type; the tab alone holds it.
    std::shared_ptr<TabPanels> hostedPanels;

    // The background jobs, destroyed before the lists and roles they change; each cancels and
    // waits for its own work.
    class JobHost;
    std::unique_ptr<JobHost> jobHost;
    std::unique_ptr<MeasurementIntake> intakeJob;
    std::unique_ptr<MeasurementDownloads> downloadsJob;
    std::unique_ptr<SourceIndexJobs> indexingJob;
    // Declared last among the members it reads, so it is destroyed first and its running write
    // has ended before the lists go.
    std::unique_ptr<LibrarySaver> librarySaverJob;
};

}  // namespace zemb
