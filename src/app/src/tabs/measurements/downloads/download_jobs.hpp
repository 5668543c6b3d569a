#pragma once
// The Measurements tab's download queue: indexed library entries are fetched from their online
// database one job at a time, first in first out, and either installed as measurement files into
// the library folder or loaded in memory as temporary targets. Callers that need the measurement
// leave a delivery that is served when the entry's job ends; each batch's outcome is reported
// through the tab's install feedback.
//
// Thread ownership: the UI thread. The job's task gets copies (the request, the cancellation
// token, the fetcher) and hands its result back through a future polled once a frame.
#include "logging/logged_status.hpp"
#include "measurements/measurement.hpp"
#include "measurements/measurement_library.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "net/fetch_cancellation.hpp"
#include "sources/source_registry_store.hpp"
#include "sources/text_fetch.hpp"
#include "ui/background_result.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

// One queued job, copied from the library entry when it is queued.
struct DownloadRequest {
    std::string id;  // the entry's id
    std::string name;
    std::string sourceId;
    std::string sourceName;
    std::string sourceUrl;
    std::string fileStem;
    std::string variantLabel;
    std::string driverType;
    bool install = true;              // false: a temporary load
    std::filesystem::path targetDir;  // set when an install starts
};

// What a finished job hands back.
struct DownloadResult {
    DownloadRequest request;
    std::string text;   // the measurement in the measurement text format; empty when nothing came
    std::string error;  // empty on success
    std::shared_ptr<Measurement> measurement;
    std::filesystem::path path;  // the file the task wrote for an install

    // On the task: parses the text (temporary load) or writes it into targetDir and reads it back
    // (install). What it leaves empty is done again on the UI thread.
    void prepareMeasurement();
};

// A caller waiting for the measurement of an entry.
struct PendingDelivery {
    std::string entryId;
    std::function<void(std::shared_ptr<Measurement>)> callback;
};

// What the download jobs need of the Measurements tab that holds them.
class MeasurementDownloadHost {
public:
    virtual ~MeasurementDownloadHost() = default;
    virtual std::vector<MeasurementLibraryEntry>& libraryEntries() = 0;
    virtual std::filesystem::path libraryFolder() const = 0;
    // The source registry the tab works with (it outlives the jobs).
    virtual SourceRegistryStore& sourceRegistry() = 0;
    // The tab's status line ("Measurements").
    virtual void setStatus(std::string text) = 0;
    virtual void notifyInstallFeedback(int kind, std::string message, float progress) = 0;
    virtual void invalidatePreviews() = 0;
    virtual void refreshSearchRow(int index) = 0;
    virtual bool saveLibrary() = 0;
    virtual void saveLibraryInBackground(bool rebuildIndex) = 0;
    // An install landed: the entry leaves the indexed selection and becomes the detail entry.
    virtual void showInstalledEntry(int index, std::shared_ptr<Measurement> measurement,
                                    const std::filesystem::path& file) = 0;
    // Rows of the indexed list as it is filtered now, in display order.
    virtual std::vector<std::size_t> filteredIndexedRows() = 0;
    virtual bool isIndexedSelected(const std::string& entryId) const = 0;
};

// The in-app drag value of an entry that is not installed: this prefix and its id.
inline constexpr std::string_view kPendingMeasurementPrefix = "meas-pending:";
std::string pendingMeasurementId(std::string_view id);

class MeasurementDownloads {
public:
    using Delivery = std::function<void(std::shared_ptr<Measurement>)>;

    // `wake` ends the frame loop's wait (from the job's task); `fetcher` is the base text fetcher
    // of every job (the standard public fetcher unless a test brings its own).
    MeasurementDownloads(MeasurementDownloadHost& host, std::function<void()> wake,
                         TextFetcher fetcher = fetchPublicTextRequest);
    // Cancels the request in flight, drops the queue and waits for the running job; waiting
    // deliveries are dropped without being called.
    ~MeasurementDownloads();
    MeasurementDownloads(const MeasurementDownloads&) = delete;
    MeasurementDownloads& operator=(const MeasurementDownloads&) = delete;

    // --- Queueing -----------------------------------------------------------------------------
    // Queues the entry at `index`; an install of an installed entry is done already. False for an
    // entry that cannot be fetched.
    bool queueDownload(int index, bool install);
    // Resolves a "meas-pending:" item and calls `callback` on the UI thread with its measurement
    // (empty on failure), at once for an installed file or when the entry's job ends.
    bool installIndexedMeasurement(const DragDrop::DragItem& item, Delivery callback, bool install);
    // Queues installs of the selected indexed entries; the number queued.
    int installSelectedMeasurements();

    // --- Every frame ----------------------------------------------------------------------------
    // Collects a finished job and starts the next one; never blocks.
    void pollDownloadJob();
    // A job runs or waits.
    bool inFlight() const { return running_ || !queue_.empty(); }
    // Cancels the request in flight and drops the queue (the tab's destruction).
    void cancel();
    // Blocks until the running job's task has ended; its result is still collected by the poll.
    void waitForRunningJob() const;

    // --- What the panels show ----------------------------------------------------------------------
    const LoggedStatus& downloadStatus() const { return downloadStatus_; }
    bool isRunning(const std::string& entryId) const { return running_ && runningKey_ == entryId; }
    bool isQueued(const std::string& entryId) const;

    // --- Steps (public for the tab's own use and for tests) -----------------------------------
    void startNextDownloadJob();
    bool commitDownload(DownloadResult& result);
    void deliverPendingMeasurement(const std::string& entryId, std::shared_ptr<Measurement> measurement);

private:
    std::string progressText() const;
    float doneFraction() const;
    int entryIndex(const std::string& id) const;

    MeasurementDownloadHost& host_;
    std::function<void()> wake_;
    TextFetcher fetcher_;
    std::deque<DownloadRequest> queue_;
    BackgroundResult<DownloadResult> job_;
    std::shared_ptr<FetchCancellation> cancellation_;
    bool running_ = false;
    std::string runningKey_;
    std::string runningName_;
    bool runningInstall_ = true;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t succeeded_ = 0;
    std::uint64_t failed_ = 0;
    std::vector<PendingDelivery> pendingDeliveries_;
    LoggedStatus downloadStatus_{"Measurements download"};
};

// The body of one job, on its task: fetches and parses the entry's measurement through the
// source's database and completes it (see DownloadResult::prepareMeasurement).
DownloadResult runDownloadJob(DownloadRequest request, std::shared_ptr<FetchCancellation> cancellation,
                              const TextFetcher& fetcher, const SourceRegistryStore& registry);

}  // namespace zemb
