/*
 * Downloads measurements one at a time, either into memory or as files of the library folder.
 * queueDownload records a request and startNextDownloadJob hands it to a background task, which
 * fetches, converts to text and prepares the measurement without touching the library.
 * pollDownloadJob must be called repeatedly: it takes the finished result, lets commitDownload
 * update the library entry, serves the waiting callbacks and starts the next request. The counters
 * describe one batch, which ends when the queue runs empty. Entries are tracked by id, since their
 * index may change while a task runs.
 */
#include "tabs/measurements/downloads/download_jobs.hpp"

#include "graph_databases/catalog_download.hpp"
#include "measurements/measurement_text.hpp"
#include "measurements/source_preparation.hpp"
#include "sources/source_identity.hpp"
#include "sources/source_registry_store.hpp"
#include "storage/json_files.hpp"
#include "tabs/measurements/downloads/library_file_naming.hpp"

#include <algorithm>
#include <optional>
#include <exception>
#include <system_error>

namespace zemb {

namespace {

// Writes the text as a new file of the library folder, under a free name taken exclusively (two
// downloads of the same name never share one file), and reads it back; the file is removed again
// when it does not read. Nothing (and no file) when it cannot be written: `opened` is then false.
std::shared_ptr<Measurement> writeAndReload(const std::filesystem::path& folder, const std::string& name,
                                            const std::string& text, bool& opened, std::filesystem::path& file) {
    const auto created = createUniqueFile(folder, safeFileName(name) + ".txt", text);
    opened = created.ok();
    if (!opened) return nullptr;
    file = *created;
    std::shared_ptr<Measurement> measurement = loadMeasurementFileDefaults(file);
    // The error_code overload keeps a failed removal from throwing. The path in file stays set
    // even then, so callers must test the returned measurement and not the path.
    std::error_code ec;
    if (!measurement) std::filesystem::remove(file, ec);
    return measurement;
}

// Used both when a task is started and when the commit writes the file itself, so both ways follow
// the same folder rule. The name serves only when there is no id.
std::string folderNameOf(const std::string& sourceId, const std::string& sourceName) {
    return safeFileName(sourceId.empty() ? sourceName : sourceId);
}

}  // namespace

std::string pendingMeasurementId(std::string_view id) {
    return std::string(kPendingMeasurementPrefix) + std::string(id);
}

// ============================================================================
// The job's task
// ============================================================================

void DownloadResult::prepareMeasurement() {
    // Runs inside the task, so that parsing and file work stay off the UI thread. Whatever fails
    // here simply leaves the measurement and path empty, and commitDownload then does the step
    // again and reports the reason.
    if (text.empty()) return;
    if (!request.install) {
        measurement = parseMeasurementText(text, request.name, {});
        return;
    }
    if (request.targetDir.empty()) return;
    std::filesystem::path file;
    std::error_code ec;
    std::filesystem::create_directories(request.targetDir, ec);
    if (ec) return;  // the UI thread tries again and reports what fails
    bool opened = false;
    if (auto written = writeAndReload(request.targetDir, request.name, text, opened, file)) {
        // Measurement and path are set together and only after the file was read back, so a set
        // path means a readable file.
        measurement = std::move(written);
        path = file;
    }
}

// Works on its own copy of the request; the registry store is the one thing it borrows, so the
// store must outlive the task. A failure comes back in the result's error text.
DownloadResult runDownloadJob(DownloadRequest request, std::shared_ptr<FetchCancellation> cancellation,
                              const TextFetcher& fetcher, const SourceRegistryStore& store) {
    DownloadResult result;
    result.request = std::move(request);
    // The parameter has been moved from by now, so everything below reads the request through the
    // result.
    const DownloadRequest& asked = result.request;
    try {
        const auto registry = store.current();
        SourceRecord source;
        // Both sides are compared in canonical form, so a differently spelled address still finds
        // its record. The first match replaces the whole source; without a match the download goes
        // on with the address alone.
        source.url = canonicalSourceUrl(asked.sourceUrl);
        for (const SourceRecord& known : registry->sources) {
            if (canonicalSourceUrl(known.url) != source.url) continue;
            source = known;
            break;
        }
        CatalogEntry entry;
        entry.name = asked.name;
        entry.fileStem = asked.fileStem;
        entry.variantLabel = asked.variantLabel;
        entry.driverType = driverTypeFromText(asked.driverType);
        const TextFetcher fetch = cancellableTextFetcher(std::move(cancellation), fetcher, {});
        if (auto measurement = downloadCatalogMeasurement(source, entry, result.error, fetch))
            result.text = writeMeasurementText(*measurement, !measurement->rightLevelsDb.empty());
    } catch (const std::exception& error) {
        // Turned into text so that pollDownloadJob can show it like any other download error.
        result.error = error.what();
    }
    if (result.error.empty() && !result.text.empty()) result.prepareMeasurement();
    return result;
}

// ============================================================================
// Queue
// ============================================================================

MeasurementDownloads::MeasurementDownloads(MeasurementDownloadHost& host, std::function<void()> wake,
                                           TextFetcher fetcher)
    : host_(host), wake_(std::move(wake)), fetcher_(std::move(fetcher)) {}

// The task holds a pointer to the host's registry store, so it must have ended before this object
// goes. Cancelling first keeps the wait from lasting for the whole download.
MeasurementDownloads::~MeasurementDownloads() {
    cancel();
    waitForRunningJob();
}

void MeasurementDownloads::waitForRunningJob() const {
    job_.wait();
}

void MeasurementDownloads::cancel() {
    if (cancellation_) cancellation_->cancel();
    queue_.clear();
}

bool MeasurementDownloads::isQueued(const std::string& entryId) const {
    return std::any_of(queue_.begin(), queue_.end(), [&](const DownloadRequest& r) { return r.id == entryId; });
}

// Returns -1 when the id is gone, which callers treat as an entry that was removed in the
// meantime.
int MeasurementDownloads::entryIndex(const std::string& id) const {
    const auto& entries = host_.libraryEntries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].id == id) return static_cast<int>(i);
    return -1;
}

std::string MeasurementDownloads::progressText() const {
    // done_ counts finished requests, so the running one is the next: with 2 done of 5 the text
    // reads 3/5, while doneFraction gives 0.4.
    return (runningInstall_ ? "Installing " : "Loading ") + std::to_string(done_ + 1) + "/" + std::to_string(total_) +
           ": " + runningName_;
}

float MeasurementDownloads::doneFraction() const {
    return total_ == 0 ? 0.0f : static_cast<float>(static_cast<double>(done_) / static_cast<double>(total_));
}

// True means the request is taken care of: already installed, already waiting, running, or newly
// queued. False means an invalid index or an entry that lacks what a download needs.
bool MeasurementDownloads::queueDownload(int index, bool install) {
    auto& entries = host_.libraryEntries();
    if (index < 0 || static_cast<std::size_t>(index) >= entries.size()) return false;
    const MeasurementLibraryEntry& entry = entries[static_cast<std::size_t>(index)];
    if (install && entry.installed && !entry.localPath.empty()) return true;
    if (!entry.indexed || entry.sourceUrl.empty() || entry.fileStem.empty()) return false;

    // A second request for a waiting entry is merged into the first, so total_ does not grow and
    // the entry is fetched once.
    for (DownloadRequest& queued : queue_) {
        if (queued.id != entry.id) continue;
        queued.install = queued.install || install;  // a temporary load may become an install, never back
        host_.setStatus("Already queued " + entry.name);
        return true;
    }
    // The running request already belongs to the task and can't be changed, so the wish to install
    // is noted in runningInstall_ and applied when pollDownloadJob takes the result.
    if (running_ && runningKey_ == entry.id) {
        runningInstall_ = runningInstall_ || install;
        host_.setStatus("Already queued " + entry.name);
        return true;
    }
    // Nothing runs or waits, so this request opens a new batch and the progress starts from zero.
    if (!running_ && queue_.empty()) total_ = done_ = succeeded_ = failed_ = 0;

    DownloadRequest request;
    request.id = entry.id;
    request.name = entry.name;
    request.sourceId = entry.sourceId;
    request.sourceName = entry.sourceName;
    request.sourceUrl = entry.sourceUrl;
    request.fileStem = entry.fileStem;
    request.variantLabel = entry.variantLabel;
    request.driverType = entry.driverType;
    request.install = install;
    queue_.push_back(std::move(request));
    ++total_;
    downloadStatus_.set("Queued " + entry.name);
    host_.setStatus(downloadStatus_.text());
    // The total has just grown, so the progress shown for the running job is refreshed. An idle
    // queue gets its first notice from startNextDownloadJob.
    if (running_) host_.notifyInstallFeedback(0, progressText(), doneFraction());
    startNextDownloadJob();
    return true;
}

void MeasurementDownloads::startNextDownloadJob() {
    // Keeps it to one task at a time and makes the call harmless when there is nothing to do.
    if (running_ || queue_.empty()) return;
    DownloadRequest request = std::move(queue_.front());
    queue_.pop_front();
    downloadStatus_.set((request.install ? "Installing " : "Loading temporary target ") + request.name + "...");
    host_.setStatus(downloadStatus_.text());
    running_ = true;
    runningKey_ = request.id;
    runningName_ = request.name;
    runningInstall_ = request.install;
    host_.notifyInstallFeedback(0, progressText(), doneFraction());
    if (!cancellation_) cancellation_ = std::make_shared<FetchCancellation>();
    // Worked out here because the task must not ask the host. A temporary load keeps an empty
    // folder, and prepareMeasurement therefore writes no file for it.
    if (request.install) request.targetDir = host_.libraryFolder() / folderNameOf(request.sourceId, request.sourceName);
    // The wake comes once the result is in place, so the frame it brings takes it.
    job_.start(
        [request = std::move(request), cancellation = cancellation_, fetcher = fetcher_,
         store = &host_.sourceRegistry()]() mutable {
            return runDownloadJob(std::move(request), std::move(cancellation), fetcher, *store);
        },
        wake_);
}

void MeasurementDownloads::pollDownloadJob() {
    if (!running_) {
        startNextDownloadJob();
        return;
    }
    // Empty while the task is still working; the running state stays as it is until a later poll.
    std::optional<DownloadResult> taken = job_.take();
    if (!taken) return;
    DownloadResult result = std::move(*taken);
    // Read before the running state is reset, since the next job overwrites it and it may have
    // changed from load to install after the start.
    const bool wasInstall = runningInstall_;
    running_ = false;
    runningKey_.clear();
    runningName_.clear();
    // A temporary load that was asked to install while it ran is installed now, so that the
    // "Installed" the user is told is true; the file is written here since the task wrote none.
    if (wasInstall && !result.request.install) result.request.install = true;

    if (!result.error.empty()) {
        host_.setStatus(result.error);
        downloadStatus_.set(result.error);
        ++failed_;
    } else if (commitDownload(result)) {
        downloadStatus_.set((wasInstall ? "Installed " : "Loaded temporary target ") + result.request.name);
        ++succeeded_;
    } else {
        ++failed_;
    }
    // After a successful commit the callbacks are already served and this finds none. After a
    // failure they get null, so no requester is left waiting.
    deliverPendingMeasurement(result.request.id, nullptr);  // whoever the commit did not serve
    ++done_;

    if (!queue_.empty()) {
        startNextDownloadJob();
        return;
    }
    // With 3 of 4 loaded this reads "Loaded 3/4 measurements; failed 1." and is sent with level 2;
    // a batch without failures uses level 1.
    std::string summary = "Loaded " + std::to_string(succeeded_) + "/" + std::to_string(total_) + " measurements";
    summary += failed_ != 0 ? "; failed " + std::to_string(failed_) + "." : ".";
    host_.notifyInstallFeedback(failed_ != 0 ? 2 : 1, summary, 1.0f);
    total_ = done_ = succeeded_ = failed_ = 0;
}

bool MeasurementDownloads::commitDownload(DownloadResult& result) {
    const DownloadRequest& request = result.request;
    if (result.text.empty()) {
        host_.setStatus("Could not download " + request.name);
        return false;
    }
    // Looked up again because the library may have changed during the download; the text is
    // dropped when the entry no longer exists.
    const int index = entryIndex(request.id);
    if (index < 0) {
        host_.setStatus("Downloaded measurement no longer exists");
        return false;
    }
    if (!request.install) {
        std::shared_ptr<Measurement> measurement =
            result.measurement ? result.measurement : parseMeasurementText(result.text, request.name, {});
        if (!measurement) {
            host_.setStatus("Downloaded data did not parse");
            return false;
        }
        deliverPendingMeasurement(request.id, measurement);
        return true;
    }

    std::filesystem::path file = result.path;
    std::shared_ptr<Measurement> measurement = result.measurement;
    // True when the task could not write the file, and also for a load turned into an install,
    // which has a measurement but no path.
    if (file.empty() || !measurement) {
        const MeasurementLibraryEntry& entry = host_.libraryEntries()[static_cast<std::size_t>(index)];
        const std::filesystem::path folder = host_.libraryFolder() / folderNameOf(entry.sourceId, request.sourceName);
        // The throwing overload is used here because its message tells the user why the folder
        // could not be made.
        try {
            std::filesystem::create_directories(folder);
        } catch (const std::filesystem::filesystem_error& error) {
            host_.setStatus("Could not install " + request.name + ": " + error.what());
            return false;
        }
        bool opened = false;
        measurement = writeAndReload(folder, request.name, result.text, opened, file);
        if (!opened) {
            // The name it was written under: numbered when the plain one was taken.
            const auto tried = uniqueFilePath(folder, safeFileName(request.name) + ".txt").filename();
            host_.setStatus("Could not write " + pathToUtf8(tried));
            return false;
        }
        if (!measurement) {
            host_.setStatus("Downloaded data did not parse");
            return false;
        }
    }

    rememberMeasurementSource(host_.sourceRegistry(), file, *measurement);
    MeasurementLibraryEntry& entry = host_.libraryEntries()[static_cast<std::size_t>(index)];
    entry.localPath = file;
    entry.installed = true;
    entry.sourceUrl = request.sourceUrl;
    entry.sourceName = request.sourceName;
    // Copied because entry refers into the library vector and would dangle if one of the host
    // calls below made it reallocate.
    const std::string entryId = entry.id;
    const std::string entryName = entry.name;
    host_.showInstalledEntry(index, measurement, file);
    host_.setStatus("Installed " + entryName);
    host_.invalidatePreviews();
    host_.refreshSearchRow(index);
    host_.saveLibraryInBackground(false);
    // Comes last, so a callback that looks at the library finds the entry already marked as
    // installed.
    deliverPendingMeasurement(entryId, measurement);
    return true;
}

void MeasurementDownloads::deliverPendingMeasurement(const std::string& entryId,
                                                     std::shared_ptr<Measurement> measurement) {
    // The callbacks are sorted out before any is called, because a callback may request another
    // measurement and add to pendingDeliveries_, which would break a loop still running over it.
    // Callbacks for the same entry share one measurement.
    std::vector<Delivery> served;
    std::vector<PendingDelivery> kept;
    for (PendingDelivery& delivery : pendingDeliveries_) {
        if (delivery.entryId == entryId)
            served.push_back(std::move(delivery.callback));
        else
            kept.push_back(std::move(delivery));
    }
    pendingDeliveries_ = std::move(kept);
    for (Delivery& callback : served) callback(measurement);
}

// ============================================================================
// Requests from other tabs and the detail panel
// ============================================================================

bool MeasurementDownloads::installIndexedMeasurement(const DragDrop::DragItem& item, Delivery callback, bool install) {
    // False means the item is not one of ours and the callback was not called. From the entry
    // lookup onward the answer is true, and the callback gets a measurement or null, at once or
    // after the download.
    if (item.type != DragDrop::ItemType::Measurement || !callback) return false;
    if (!item.value.starts_with(kPendingMeasurementPrefix)) return false;
    const int index = entryIndex(item.value.substr(kPendingMeasurementPrefix.size()));
    if (index < 0) return false;

    MeasurementLibraryEntry& entry = host_.libraryEntries()[static_cast<std::size_t>(index)];
    if (entry.installed && !entry.localPath.empty()) {
        // An installed file is served straight from disk without a download. If it does not load
        // and no install is wanted, the entry is left alone and the measurement is fetched as a
        // temporary load.
        if (auto measurement = loadMeasurementFileDefaults(entry.localPath)) {
            callback(std::move(measurement));
            return true;
        }
        if (install) {
            // The file went away: forget the installation before fetching it again.
            entry.installed = false;
            entry.localPath.clear();
            host_.invalidatePreviews();
            if (!host_.saveLibrary()) {
                callback(nullptr);
                return true;
            }
        }
    }
    // Adding the callback after the job may have started is early enough, because results are
    // handed out only by pollDownloadJob and not by the task.
    if (queueDownload(index, install)) {
        pendingDeliveries_.push_back({host_.libraryEntries()[static_cast<std::size_t>(index)].id, std::move(callback)});
        return true;
    }
    const std::string text = "Could not install " + host_.libraryEntries()[static_cast<std::size_t>(index)].name;
    host_.setStatus(text);
    host_.notifyInstallFeedback(2, text, 0.0f);
    callback(nullptr);
    return true;
}

int MeasurementDownloads::installSelectedMeasurements() {
    const auto& entries = host_.libraryEntries();
    // Selected rows that pass the filter come first, in the order the list shows them; selected
    // entries hidden by the filter follow in library order. The find keeps an entry from being
    // listed twice.
    std::vector<std::size_t> candidates;
    for (std::size_t row : host_.filteredIndexedRows())
        if (row < entries.size() && host_.isIndexedSelected(entries[row].id)) candidates.push_back(row);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].installed || !host_.isIndexedSelected(entries[i].id)) continue;
        if (std::find(candidates.begin(), candidates.end(), i) == candidates.end()) candidates.push_back(i);
    }
    int queued = 0;
    for (std::size_t row : candidates) {
        const std::string& id = host_.libraryEntries()[row].id;
        // queueDownload would answer true for these as well, and they would be counted as newly
        // queued.
        if (isRunning(id) || isQueued(id)) continue;
        if (queueDownload(static_cast<int>(row), true)) ++queued;
    }
    return queued;
}

}  // namespace zemb
