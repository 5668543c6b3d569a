// The frame of the Measurements tab: construction and destruction, what the shell calls every
// frame and status reporting.
#include "tabs/measurements/measurements_tab.hpp"

#include <algorithm>
#include <utility>

#include "measurements/source_preparation.hpp"
#include "sources/source_identity.hpp"
#include "sources/source_registry_store.hpp"
#include "storage/json_files.hpp"
#include "tabs/measurements/calibration_import/calibration_import.hpp"
#include "tabs/measurements/detail/detail_focus.hpp"
#include "tabs/measurements/frame/detail_web_page.hpp"
#include "tabs/measurements/frame/job_host.hpp"
#include "tabs/measurements/frame/page_geometry.hpp"
#include "tabs/measurements/frame/text_utilities.hpp"
#include "tabs/measurements/library/library_document.hpp"
#include "tabs/measurements/library/library_lists.hpp"
#include "tabs/measurements/lists/list_search.hpp"
#include "tabs/measurements/lists/list_selections.hpp"
#include "tabs/measurements/preview/preview_pane.hpp"

namespace zemb {

namespace {

// How often the frame loop looks at the background work while some is in flight.
constexpr double kWorkPollSeconds = 0.15;

}  // namespace

// Members are initialised in the order the class declares them, whatever the order here. The
// environment has to come before the roles that read it, the library role before the saver that
// asks it for the document path, and the job host before the jobs given a reference to it. The
// callbacks capture this tab, so the jobs must not outlive it. Downloads and indexing fall back to
// fetchPublicTextRequest when the environment supplies no fetcher.
MeasurementsTab::MeasurementsTab(Environment environmentIn)
    : environment(std::move(environmentIn)),
      libraryRole(std::make_unique<measurements::LibraryLists>(environment.generalFolder / kLibraryDocumentName,
                                                               environment.measurementsFolder / "Library")),
      selectionsRole(std::make_unique<measurements::ListSelections>()),
      detailWebPageRole(std::make_unique<measurements::DetailWebPage>(environment.webView, environment.runtimeRoot)),
      previewPaneRole(std::make_unique<measurements::PreviewPane>()),
      pageGeometryRole(
          std::make_unique<measurements::PageGeometry>(environment.generalFolder / kPageLayoutDocumentName)),
      listSearchRole(std::make_unique<measurements::ListSearch>()),
      detailFocusRole(std::make_unique<measurements::DetailFocus>()),
      jobHost(std::make_unique<JobHost>(*this)),
      intakeJob(std::make_unique<MeasurementIntake>(*jobHost, environment.wake)),
      downloadsJob(std::make_unique<MeasurementDownloads>(
          *jobHost, environment.wake, environment.fetcher ? environment.fetcher : fetchPublicTextRequest)),
      indexingJob(std::make_unique<SourceIndexJobs>(
          *jobHost, environment.wake, environment.fetcher ? environment.fetcher : fetchPublicTextRequest,
          [this](const std::function<bool(SourceRegistryState&)>& mutation, std::string& error) {
              return registry().update(mutation, error);
          })),
      librarySaverJob(std::make_unique<LibrarySaver>(
          library().documentPath(), LibrarySaver::Hooks{
                                        [this] { return librarySnapshot(); },
                                        [this] { rebuildSearchIndex(); },
                                        [this](const std::string& text, bool setStatus) {
                                            // The shell hears of every text reported here as a
                                            // failure; the status line changes only when the saver
                                            // asks for it.
                                            if (setStatus) status.set(text);
                                            notifyInstallFeedback(InstallFeedback::kFailed, text, 0.0f);
                                        },
                                        environment.wake,
                                        writeLibraryDocument,
                                    })) {
    std::filesystem::create_directories(library().folder());  // its failure ends the construction
    pageGeometryRole->loadLayout();
    // Runs in the constructor's body because loading uses the registry, the status line and the
    // saver. Reconciling comes after it, since the lists have no content from the document before
    // then.
    loadLibrary();
    reconcileLibrary();
}

MeasurementsTab::~MeasurementsTab() {
    // The requests in flight end at once; the jobs, the saver and the intake worker are then
    // waited for as the members go.
    indexing().cancelIndexing();
    downloads().cancel();
}

SourceRegistryStore& MeasurementsTab::registry() const {
    return environment.registry != nullptr ? *environment.registry : SourceRegistryStore::instance();
}

// --- Shell operations ------------------------------------------------------------------------

void MeasurementsTab::pumpDownloads() {
    // All three polls run before the check below, so work collected in this call no longer counts
    // as in flight and does not ask for another frame by itself.
    indexing().pollIndexJob();
    downloads().pollDownloadJob();
    pollLibrarySave();
    const bool inFlight = downloads().inFlight() || indexing().holdsJob() || librarySaver().holdsResult();
    // The request is for one frame only and is renewed on each call while work remains, which
    // gives a look about every 0.15 seconds. Once nothing is in flight the requests stop and the
    // frame loop can rest.
    if (inFlight && environment.requestFrameAfter) environment.requestFrameAfter(kWorkPollSeconds);
}

// Does two things: lists the registry's sources that the library lacks, then brings loaded
// measurements up to date when the compensation revision has changed. The first part runs on every
// call, the second only after a change.
void MeasurementsTab::update() {
    SourceRegistryStore& store = registry();
    std::vector<MeasurementSourceEntry>& sources = library().sources();
    for (const SourceRecord& record : store.base()->sources) {
        const std::string canonical = canonicalSourceUrl(record.url);
        // Both addresses are compared in canonical form, so two spellings of one source do not
        // give two rows. Because the search runs over the growing list, two registry records with
        // the same canonical address also add only one.
        const bool listed = std::any_of(sources.begin(), sources.end(), [&](const MeasurementSourceEntry& source) {
            return canonicalSourceUrl(source.url) == canonical;
        });
        if (listed) continue;
        MeasurementSourceEntry source;
        // The id comes from the canonical address, while the row keeps the address as the registry
        // writes it.
        source.id = sourceIdForUrl(canonical);
        source.name = record.name;
        source.url = record.url;
        sources.push_back(std::move(source));
    }

    const std::uint64_t compensation = store.compensationRevision();
    measurements::PreviewPane& preview = previewPane();
    // Preparing measurements again is costly, so an unchanged revision ends the update here.
    if (!preview.noteCompensationRevision(compensation)) return;
    // The callback receives a path as text and decides what else must follow for it. The preview
    // is marked dirty only when that file is on show, as a selected local entry, the detail entry
    // or the hovered row.
    preview.reprepareLoaded([&](const std::string& path) {
        const std::vector<MeasurementLibraryEntry>& entries = library().entries();
        const int detailRow = detailFocus().detailRow();
        // The remembered row may lie outside the list, so it is checked before use. With 3
        // entries, row 5 or row -1 gives an empty id, which the loop below treats as no detail
        // entry.
        const std::string detailId = detailRow >= 0 && detailRow < static_cast<int>(entries.size())
                                         ? entries[static_cast<std::size_t>(detailRow)].id
                                         : std::string();
        for (const auto& entry : entries) {
            // Entries without a local file are skipped. The path must go through the same lenient
            // conversion as the callback's text, or a name that is not valid UTF-8 would not
            // match.
            if (entry.localPath.empty() || pathToUtf8Lenient(entry.localPath) != path) continue;
            if (selections().local().contains(entry) || (!detailId.empty() && entry.id == detailId)) {
                preview.markDirty();
                break;
            }
        }
        const int hoveredRow = detailFocus().hoveredRow();
        if (hoveredRow >= 0 && hoveredRow < static_cast<int>(entries.size()) &&
            pathToUtf8Lenient(entries[static_cast<std::size_t>(hoveredRow)].localPath) == path) {
            // The hovered measurement is let go rather than prepared again, so the preview cannot
            // go on drawing the copy made under the earlier compensation.
            detailFocus().setHoveredMeasurement(nullptr);
            preview.markDirty();
        }
    });
    const std::shared_ptr<Measurement>& detailMeasurement = detailFocus().detailMeasurement();
    // The detail measurement is held apart from the preview's loaded ones and needs its own check.
    // The key stored when it was prepared is compared with the key the registry gives now; equal
    // keys mean there is nothing to redo.
    if (detailMeasurement &&
        preparationKeyWithCurrentRegistry(*detailMeasurement) != detailMeasurement->preparationKeyHash) {
        // The work is done on a copy which then replaces the shared one, so code still holding the
        // old pointer does not see its measurement change halfway.
        auto prepared = std::make_shared<Measurement>(*detailMeasurement);
        prepareWithCurrentRegistry(*prepared);
        detailFocus().setDetailMeasurement(std::move(prepared));
        preview.markDirty();
    }
}

// Turning the tab off hides the web view at once, since no later drawing of this page may come to
// do it. Turning it on shows nothing by itself; drawWebView does that when the detail area is next
// drawn.
void MeasurementsTab::setActive(bool isActive) {
    active = isActive;
    if (!active) detailWebPageRole->hideWebView();
}

bool MeasurementsTab::acceptsDropAt(float x, float y) const { return pageGeometryRole->acceptsDropAt(x, y); }

void MeasurementsTab::setNativeWindow(void* window) { detailWebPageRole->setNativeWindow(window); }

void MeasurementsTab::setInstallFeedbackHandler(std::function<void(const InstallFeedback&)> handler) {
    installFeedbackHandler = std::move(handler);
}

void MeasurementsTab::setMeasurementFileBatchHandler(
    std::function<void(const std::vector<DragDrop::DragItem>&)> handler) {
    measurementFileBatchHandler = std::move(handler);
}

void MeasurementsTab::setTrustedKeys(std::vector<TrustedFeedKey>&& keys, bool flag) {
    trustedKeys = std::move(keys);
    trustedKeysFlag = flag;
}

TrustedKeySet MeasurementsTab::trustedKeySet() const { return TrustedKeySet{trustedKeys, trustedKeysFlag}; }

// --- Status ----------------------------------------------------------------------------------

void MeasurementsTab::notifyInstallFeedback(std::int32_t kind, std::string message, float progress) {
    if (!installFeedbackHandler) return;
    // Progress is forced into the range the shell expects, so 1.2 is reported as 1 and -0.5 as 0.
    installFeedbackHandler(InstallFeedback{kind, std::move(message), std::clamp(progress, 0.0f, 1.0f)});
}

// The result tells whether the desktop took the request, not whether the file opened. An empty
// text, a missing callback or a refusal shows the failure text and returns false.
bool MeasurementsTab::openWithShell(const std::string& utf8, std::string failed, std::string opened) {
    if (utf8.empty() || !environment.openWithShell || !environment.openWithShell(utf8)) {
        status.set(std::move(failed));
        return false;
    }
    // With an answer callback both texts wait under the target, and render settles them when the
    // answer comes. Without one there will be no later answer, so the success text is shown now,
    // if there is one.
    if (environment.takeOpenAnswers)
        pendingOpenings.add(utf8, std::move(opened), std::move(failed));
    else if (!opened.empty())
        status.set(std::move(opened));
    return true;
}

// --- Library document --------------------------------------------------------------------------

void MeasurementsTab::loadLibrary() {
    // Replaces both lists in memory with the document's content. The provenance call needs the new
    // entries, so it follows the moves.
    LibraryLoad load = loadLibraryDocument(library().documentPath());
    library().sources() = std::move(load.content.sources);
    library().entries() = std::move(load.content.entries);
    announceLibraryProvenance(registry(), library().entries());
    // An unreadable document with no copy kept aside exists only as the file on disk, so the saver
    // has to know of it before any save. A copy kept aside makes that unnecessary.
    if (load.unreadable && load.keptAside.empty()) librarySaver().protectUnreadableDocument();
    if (!load.notice.empty()) status.set(load.notice);
}

LibrarySnapshot MeasurementsTab::librarySnapshot() const { return library().snapshot(); }

bool MeasurementsTab::saveLibrary() { return librarySaver().save(); }

// The saver is polled through pollLibrarySave on each pumpDownloads call, so that call must keep
// coming after a background save.
void MeasurementsTab::saveLibraryInBackground(bool rebuildIndex) { librarySaver().saveInBackground(rebuildIndex); }

void MeasurementsTab::pollLibrarySave() { librarySaver().poll(); }

void MeasurementsTab::finishLibrarySave() { librarySaver().finishPendingWrite(); }

}  // namespace zemb
