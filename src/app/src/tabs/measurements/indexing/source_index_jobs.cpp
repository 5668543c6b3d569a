/*
 * Indexes web sources one job at a time. queueSourceIndex adds requests, startNextIndexJob hands
 * the oldest to a background task, and pollIndexJob, called every frame, shows the task's
 * progress, takes its result and starts the next. The task in runIndexJob works on its own copies,
 * the shared progress record and the registry; library rows change only in commitSourceCatalog, on
 * the UI thread. The counters and the cancellation token belong to a batch, which lasts until no
 * job runs and the queue is empty.
 */
#include "tabs/measurements/indexing/source_index_jobs.hpp"

#include "sources/source_identity.hpp"
#include "sources/source_registry_store.hpp"

#include <algorithm>
#include <exception>
#include <unordered_map>
#include <unordered_set>

namespace zemb {

namespace {

SourceIndexJobs::RegistryUpdate storeUpdate() {
    return [](const std::function<bool(SourceRegistryState&)>& mutation, std::string& error) {
        return SourceRegistryStore::instance().update(mutation, error);
    };
}

void wakeUp(const std::function<void()>& wake) {
    if (wake) wake();
}

}  // namespace

// The query is cut off before the last slash is sought, so a slash inside it does no harm:
// "a/list.json?from=b/c" gives "reading list.json". For "a/" the name is empty and "site" takes
// its place.
std::string indexStepFor(const std::string& url) {
    const std::string address = url.substr(0, url.find('?'));
    const std::size_t slash = address.rfind('/');
    std::string file = slash == std::string::npos ? address : address.substr(slash + 1);
    if (file.empty()) file = "site";
    return "reading " + file;
}

// ============================================================================
// The job's task
// ============================================================================

IndexResult runIndexJob(IndexRequest request, std::shared_ptr<FetchCancellation> cancellation,
                        std::shared_ptr<IndexProgress> progress, const TextFetcher& fetcher,
                        const SourceIndexJobs::RegistryUpdate& updateRegistry, const std::function<void()>& wake) {
    IndexResult result;
    result.sourceId = request.sourceId;
    // Runs on the task. The lock is released before the wake, so the frame it brings can read the
    // step without waiting for this thread.
    auto heard = [progress, wake](const std::string& url) {
        {
            std::lock_guard lock(progress->mutex);
            progress->step = indexStepFor(url);
            ++progress->fetches;
        }
        wakeUp(wake);
    };
    // A thrown error becomes the catalog's error, so pollIndexJob finds every failed read in the
    // same place.
    try {
        result.catalog = indexGraphDatabase(request.url, cancellableTextFetcher(cancellation, fetcher, heard));
    } catch (const std::exception& error) {
        result.catalog.error = error.what();
    }
    // The registry is written only from an error-free catalog in a batch not cancelled so far, so
    // a failed read leaves it untouched.
    if (result.catalog.error.empty() && !cancellation->isCancelled()) {
        {
            std::lock_guard lock(progress->mutex);
            progress->step = "saving reviewer targets";
        }
        wakeUp(wake);
        result.targetsSaved = updateRegistry(
            [&result](SourceRegistryState& state) {
                result.targetCounts = upsertSourceRecord(state, result.catalog);
                return true;
            },
            result.registryError);
    }
    return result;
}

// ============================================================================
// Queue
// ============================================================================

SourceIndexJobs::SourceIndexJobs(SourceIndexHost& host, std::function<void()> wake, TextFetcher fetcher,
                                 RegistryUpdate updateRegistry)
    : host_(host),
      wake_(std::move(wake)),
      fetcher_(std::move(fetcher)),
      updateRegistry_(updateRegistry ? std::move(updateRegistry) : storeUpdate()) {}

// Cancelling first lets the fetch end early and shortens the wait; it also empties the queue, so
// nothing follows the running job.
SourceIndexJobs::~SourceIndexJobs() {
    cancelIndexing();
    waitForRunningJob();
}

void SourceIndexJobs::waitForRunningJob() const {
    job_.wait();
}

// Returns the count known before the new job, so a queued source that had 0 also returns 0.
// Refused are a row out of range, a source that is not a web source, and one already running or
// waiting.
int SourceIndexJobs::queueSourceIndex(int index) {
    auto& sources = host_.librarySources();
    if (index < 0 || static_cast<std::size_t>(index) >= sources.size()) return 0;
    const MeasurementSourceEntry& source = sources[static_cast<std::size_t>(index)];
    if (source.kind != MeasurementSourceEntry::kWeb) return 0;
    if (source.id == indexingSourceId_) return 0;
    if (std::any_of(queue_.begin(), queue_.end(), [&](const IndexRequest& r) { return r.sourceId == source.id; }))
        return 0;
    // The first request of a new batch resets the counters and takes a fresh token, so the
    // cancelling of an earlier batch does not reach it.
    if (!busy()) {
        total_ = done_ = 0;
        cancellation_ = std::make_shared<FetchCancellation>();
    }
    ++total_;
    queue_.push_back({source.id, source.url});
    const std::int32_t count = source.indexedCount;
    startNextIndexJob();
    return count;
}

void SourceIndexJobs::indexAllSources() {
    // queueSourceIndex itself passes over sources that are not web sources or are queued already.
    // In a new batch the first accepted source starts at once, with total_ at 1, so its "(1 of n)"
    // appears only at a later refresh.
    for (std::size_t i = 0; i < host_.librarySources().size(); ++i) queueSourceIndex(static_cast<int>(i));
}

void SourceIndexJobs::cancelIndexing() {
    if (cancellation_) cancellation_->cancel();
    queue_.clear();
}

void SourceIndexJobs::startNextIndexJob() {
    // running() stays true until the result is taken, so a finished job that has not been
    // collected also holds the next one back.
    if (job_.running() || queue_.empty()) return;
    IndexRequest request = std::move(queue_.front());
    queue_.pop_front();
    indexingSourceId_ = request.sourceId;
    indexingName_ = request.url;
    for (const MeasurementSourceEntry& source : host_.librarySources()) {
        if (source.id != request.sourceId) continue;
        if (!source.name.empty()) indexingName_ = source.name;
        break;
    }
    if (!cancellation_) cancellation_ = std::make_shared<FetchCancellation>();
    // A new record for each job keeps out the former job's step and fetch count. Clearing the last
    // text lets the first status through even if it reads the same as the one before.
    progress_ = std::make_shared<IndexProgress>();
    lastProgressText_.clear();
    // The job is named before its task can report a step, so its first status never depends on
    // which thread runs first.
    refreshIndexProgress();
    // The last wake comes once the result is in place, so the frame it brings takes it.
    job_.start(
        [request = std::move(request), cancellation = cancellation_, progress = progress_, fetcher = fetcher_,
         update = updateRegistry_, wake = wake_]() mutable {
            return runIndexJob(std::move(request), std::move(cancellation), std::move(progress), fetcher, update, wake);
        },
        wake_);
}

void SourceIndexJobs::refreshIndexProgress() {
    if (!progress_) return;
    std::string step;
    std::int32_t fetches = 0;
    {
        std::lock_guard lock(progress_->mutex);
        step = progress_->step;
        fetches = progress_->fetches;
    }
    const std::int32_t total = std::max(total_, 1);
    const std::int32_t current = std::min(total, done_ + 1);
    std::string text = "Indexing " + indexingName_;
    if (total_ > 1) text += " (" + std::to_string(current) + " of " + std::to_string(total_) + ")";
    if (!step.empty()) text += ": " + step;
    if (text == lastProgressText_) return;
    lastProgressText_ = text;
    host_.setStatus(text);
    // Each request moves the bar a quarter of the job's share, never past 90 % of it.
    const double share = done_ + std::min(0.25 * fetches, 0.9);
    // With a total of 3, done_ at 1 and 2 fetches, share is 1.5 and the bar stands at 0.5. From 4
    // fetches on, share stays at 1.9 and the bar at about 0.63 until the job is collected.
    host_.notifyInstallFeedback(0, text, static_cast<float>(share / total));
}

void SourceIndexJobs::pollIndexJob() {
    if (!job_.running()) {
        startNextIndexJob();
        return;
    }
    if (!job_.ready()) {
        refreshIndexProgress();
        return;
    }
    IndexResult result = job_.take().value();
    indexingSourceId_.clear();
    // Failed and cancelled jobs count too. This comes before the commit, which reads done_ for the
    // bar.
    ++done_;
    // Cancellation is tested first, so even a catalog that was read in full is dropped, while a
    // failure below ends only its own job and leaves the queue alone.
    if (cancellation_ && cancellation_->isCancelled()) {
        queue_.clear();
        const std::string text = "Indexing cancelled; previous catalogs retained.";
        host_.setStatus(text);
        host_.notifyInstallFeedback(2, text, 1.0f);
    } else if (!result.catalog.error.empty() || !result.registryError.empty()) {
        const std::string text = "Index failed; previous catalog retained: " +
                                 (result.catalog.error.empty() ? result.registryError : result.catalog.error);
        host_.setStatus(text);
        host_.notifyInstallFeedback(2, text, 1.0f);
    } else {
        commitSourceCatalog(result.sourceId, result.catalog, result.targetsSaved, result.targetCounts);
    }
    startNextIndexJob();
}

// ============================================================================
// Publication
// ============================================================================

void SourceIndexJobs::commitSourceCatalog(const std::string& sourceId, const SourceCatalog& catalog, bool targetsSaved,
                                          TargetRefreshCounts counts) {
    auto& sources = host_.librarySources();
    const auto found =
        std::find_if(sources.begin(), sources.end(), [&](const MeasurementSourceEntry& s) { return s.id == sourceId; });
    if (found == sources.end()) return;  // deleted while its job ran
    // The poll gets here with targetsSaved false only when the task's update failed without an
    // error text. The targets are then merged now, before any row changes, so a second failure
    // leaves the library as it was.
    if (!targetsSaved) {
        std::string error;
        const bool saved = updateRegistry_(
            [&](SourceRegistryState& state) {
                counts = upsertSourceRecord(state, catalog);
                return true;
            },
            error);
        if (!saved) {
            const std::string text = "Index publication failed; previous catalog retained: " + error;
            host_.setStatus(text);
            host_.notifyInstallFeedback(2, text, 1.0f);
            return;
        }
    }

    auto& entries = host_.libraryEntries();
    // What points at a row must follow its entry (or let go of it) once the rows have moved.
    std::vector<std::string> formerIds;
    formerIds.reserve(entries.size());
    for (const MeasurementLibraryEntry& e : entries) formerIds.push_back(e.id);
    // Only rows that came from indexing and were not installed go; installed ones stay, and their
    // stems keep the catalog from adding them again below.
    std::erase_if(
        entries, [&](const MeasurementLibraryEntry& e) { return e.indexed && !e.installed && e.sourceId == sourceId; });
    MeasurementSourceEntry& source = *found;
    source.url = catalog.source.url;
    if (!catalog.source.name.empty()) source.name = catalog.source.name;
    // Counts everything the catalog lists, so it can exceed the rows added: 5 different entries, 1
    // of them installed, give 5 here and 4 new rows.
    source.indexedCount = static_cast<std::int32_t>(catalog.entries.size());

    std::unordered_set<std::string> stems;
    for (const MeasurementLibraryEntry& e : entries)
        if (e.sourceId == sourceId) stems.insert(e.fileStem);
    entries.reserve(entries.size() + catalog.entries.size());
    for (std::size_t i = 0; i < catalog.entries.size(); ++i) {
        const CatalogEntry& measured = catalog.entries[i];
        if (!stems.insert(measured.fileStem).second) continue;  // listed twice, or installed already
        MeasurementLibraryEntry row;
        // The id includes the catalog position, so an unchanged catalog gives the same ids again
        // and whatever pointed at a row can follow it. An entry that shifts from position 3 to 4
        // gets a new id, and its former row counts as gone.
        row.id = sourceId + ":" + measured.fileStem + ":" + std::to_string(i);
        row.name = measured.name;
        row.sourceId = sourceId;
        row.sourceName = source.name;
        row.sourceUrl = source.url;
        row.fileStem = measured.fileStem;
        row.variantLabel = measured.variantLabel;
        row.driverType = driverTypeName(measured.driverType);
        row.indexed = true;
        entries.push_back(std::move(row));
    }
    std::unordered_map<std::string, int> rowOf;
    for (std::size_t i = 0; i < entries.size(); ++i) rowOf.emplace(entries[i].id, static_cast<int>(i));
    // Rows a, x, b, where x is indexed again, become a, b, x, so newIndexOf is {0, 2, 1}. Rows
    // merely added at the end leave moved false, and the host is not told.
    std::vector<int> newIndexOf(formerIds.size(), -1);
    bool moved = false;
    for (std::size_t i = 0; i < formerIds.size(); ++i) {
        if (const auto it = rowOf.find(formerIds[i]); it != rowOf.end()) newIndexOf[i] = it->second;
        moved = moved || newIndexOf[i] != static_cast<int>(i);
    }
    if (moved) host_.libraryRowsRemoved(newIndexOf);
    host_.saveLibraryInBackground(true);

    host_.setStatus("Indexed " + std::to_string(source.indexedCount) + " from " + source.name + "; +" +
                    std::to_string(counts.added) + " new targets; " + std::to_string(counts.updated) +
                    " updated targets");
    for (const std::string& warning : catalog.notes) host_.setStatus(host_.statusText() + "; " + warning);
    const std::int32_t total = std::max(total_, 1);
    // The poll has already taken this job, so busy() here means that more requests wait; kind 1
    // goes out with the last one, when done_ / total reaches 1.
    host_.notifyInstallFeedback(busy() ? 0 : 1, host_.statusText(),
                                static_cast<float>(static_cast<double>(done_) / total));
    host_.refreshPreviews();
}

}  // namespace zemb
