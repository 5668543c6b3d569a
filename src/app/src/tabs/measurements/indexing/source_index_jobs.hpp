#pragma once
// The Measurements tab's indexing of its web sources: one job at a time reads a source's online
// database into a catalog and merges the database's record and reviewer targets into the source
// registry; back on the UI thread the catalog replaces the source's indexed rows of the library.
// A batch (one source, or "Index All") shares one cancellation token and one pair of counters. A
// job that fails or is cancelled leaves the library and the source as they were.
//
// Thread ownership: the UI thread. The job's task gets copies of its request, the token, the
// progress record (guarded by its own mutex) and the fetcher; it changes the registry only
// through the registry update, which serialises writers itself.
#include "graph_databases/graph_indexing.hpp"
#include "measurements/measurement_library.hpp"
#include "net/fetch_cancellation.hpp"
#include "sources/source_registry_state_fwd.hpp"
#include "sources/text_fetch.hpp"
#include "tabs/measurements/library/library_entry.hpp"
#include "ui/background_result.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zemb {

struct IndexRequest {
    std::string sourceId;  // the source entry's id when queued
    std::string url;       // its address when queued
};

// What a running job is doing, written by the task and read by the UI thread.
struct IndexProgress {
    std::mutex mutex;
    std::string step;  // "reading <file>" or "saving reviewer targets"
    std::int32_t fetches = 0;
};

struct IndexResult {
    std::string sourceId;
    SourceCatalog catalog;  // its error is the job's error
    bool targetsSaved = false;
    TargetRefreshCounts targetCounts;
    std::string registryError;
};

// What the indexing needs of the Measurements tab that holds it.
class SourceIndexHost {
public:
    virtual ~SourceIndexHost() = default;
    virtual std::vector<MeasurementSourceEntry>& librarySources() = 0;
    virtual std::vector<MeasurementLibraryEntry>& libraryEntries() = 0;
    // The tab's status line ("Measurements") and its text.
    virtual void setStatus(std::string text) = 0;
    virtual const std::string& statusText() const = 0;
    virtual void notifyInstallFeedback(int kind, std::string message, float progress) = 0;
    virtual void saveLibraryInBackground(bool rebuildIndex) = 0;
    // The previews and the detail view follow the changed rows.
    virtual void refreshPreviews() = 0;
    // Rows of the library moved or went away: `newIndexOf` gives each former row its row now (-1:
    // gone), so that what points at a row (the detail entry, the web page) stays on its entry.
    virtual void libraryRowsRemoved(const std::vector<int>& newIndexOf) = 0;
};

class SourceIndexJobs {
public:
    // Changes the source registry: runs the mutation on a copy of its state and saves it (the
    // store's update); false with `error` set when the change could not be saved.
    using RegistryUpdate =
        std::function<bool(const std::function<bool(SourceRegistryState&)>& mutation, std::string& error)>;

    // `wake` ends the frame loop's wait (from the task); `fetcher` is the base text fetcher and
    // `updateRegistry` the registry writer of every job (the standard ones unless a test brings
    // its own).
    SourceIndexJobs(SourceIndexHost& host, std::function<void()> wake, TextFetcher fetcher = fetchPublicTextRequest,
                    RegistryUpdate updateRegistry = {});
    // Cancels the batch and waits for the running job.
    ~SourceIndexJobs();
    SourceIndexJobs(const SourceIndexJobs&) = delete;
    SourceIndexJobs& operator=(const SourceIndexJobs&) = delete;

    // --- Commands of the sources panel -------------------------------------------------------
    // Queues the web source at `index`; its indexedCount when queued, 0 when nothing was queued.
    int queueSourceIndex(int index);
    // Queues every source in list order ("Index All").
    void indexAllSources();
    // Cancels the request in flight and drops the queue ("Cancel").
    void cancelIndexing();

    // --- Every frame ----------------------------------------------------------------------------
    // Collects a finished job and starts the next; else refreshes the progress text. Never blocks.
    void pollIndexJob();
    // A job runs or waits (the sources panel shows "Cancel").
    bool busy() const { return job_.running() || !queue_.empty(); }
    // A job's result is not yet taken (keeps the frame loop polling).
    bool holdsJob() const { return job_.running(); }
    const std::string& indexingSourceId() const { return indexingSourceId_; }  // read by tests
    // Blocks until the running job's task has ended; the poll still collects it.
    void waitForRunningJob() const;

    // --- Steps (public for the tab's own use and for tests) -----------------------------------
    void startNextIndexJob();
    void refreshIndexProgress();
    // Publishes a successful catalog into the library (and the registry when the task could not).
    void commitSourceCatalog(const std::string& sourceId, const SourceCatalog& catalog, bool targetsSaved,
                             TargetRefreshCounts counts);

private:
    SourceIndexHost& host_;
    std::function<void()> wake_;
    TextFetcher fetcher_;
    RegistryUpdate updateRegistry_;
    std::deque<IndexRequest> queue_;
    BackgroundResult<IndexResult> job_;
    std::string indexingSourceId_;
    std::string indexingName_;
    std::string lastProgressText_;
    std::shared_ptr<FetchCancellation> cancellation_;
    std::shared_ptr<IndexProgress> progress_;
    std::int32_t total_ = 0;
    std::int32_t done_ = 0;
};

// "reading " + the file name of a requested address (before any "?"), "reading site" for an
// address that ends in "/".
std::string indexStepFor(const std::string& url);

// The body of one job, on its task; `wake` brings a frame for each step it starts (its holder
// wakes once more when the result is in place).
IndexResult runIndexJob(IndexRequest request, std::shared_ptr<FetchCancellation> cancellation,
                        std::shared_ptr<IndexProgress> progress, const TextFetcher& fetcher,
                        const SourceIndexJobs::RegistryUpdate& updateRegistry, const std::function<void()>& wake);

}  // namespace zemb
