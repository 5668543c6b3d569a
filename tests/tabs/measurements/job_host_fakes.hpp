/*
 * Replaces the tab and the network for tests of background jobs. The two hosts keep their lists in
 * public members that a test fills beforehand and reads afterwards, and they note the calls a job
 * makes instead of drawing or saving anything. The fetcher runs on the job's thread while the test
 * steers it from its own, so everything they share sits behind one mutex and one condition
 * variable. A typical test serves and holds a file, queues a job, waits for its request, checks
 * the state in between and then releases it.
 */
#pragma once
// Measurements tab stand-ins for the tests of its background jobs: the library lists and folder,
// and a record of every status, report and library call a job makes; and a fetcher the test
// controls.
#include "tabs/measurements/downloads/download_jobs.hpp"
#include "tabs/measurements/indexing/source_index_jobs.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace zemb::testing {

// Equality is exact, progress included, so a test has to compute a fraction the same way, as in
// 1.0f / 3.0f.
struct Feedback {
    int kind = 0;
    std::string message;
    float progress = 0.0f;
    bool operator==(const Feedback&) const = default;
};

// GoogleTest uses this to print the reports when a comparison fails.
inline std::ostream& operator<<(std::ostream& out, const Feedback& f) {
    return out << "{" << f.kind << ", \"" << f.message << "\", " << f.progress << "}";
}

class FakeDownloadHost : public MeasurementDownloadHost {
public:
    explicit FakeDownloadHost(std::filesystem::path folder) : folder_(std::move(folder)) {}

    std::vector<MeasurementLibraryEntry>& libraryEntries() override { return entries; }
    std::filesystem::path libraryFolder() const override { return folder_; }
    // The process-wide store, not a fake: what one test changes in it is still there for the next.
    SourceRegistryStore& sourceRegistry() override { return SourceRegistryStore::instance(); }
    void setStatus(std::string text) override { status = std::move(text); }
    void notifyInstallFeedback(int kind, std::string message, float progress) override {
        feedback.push_back({kind, std::move(message), progress});
    }
    void invalidatePreviews() override { ++previewInvalidations; }
    void refreshSearchRow(int index) override { refreshedRows.push_back(index); }
    // Writes nothing; set `saveSucceeds` to false to play a failed save.
    bool saveLibrary() override {
        ++syncSaves;
        return saveSucceeds;
    }
    void saveLibraryInBackground(bool) override { ++backgroundSaves; }
    void showInstalledEntry(int index, std::shared_ptr<Measurement> measurement,
                            const std::filesystem::path& file) override {
        // An installed entry leaves the selection. `index` has to be a valid row of `entries`.
        selected.erase(entries[static_cast<std::size_t>(index)].id);
        detailRow = index;
        detailMeasurement = std::move(measurement);
        detailFile = file;
    }
    std::vector<std::size_t> filteredIndexedRows() override { return filtered; }
    bool isIndexedSelected(const std::string& id) const override { return selected.count(id) != 0; }

    std::vector<MeasurementLibraryEntry> entries;
    std::string status;
    std::vector<Feedback> feedback;
    int previewInvalidations = 0;
    std::vector<int> refreshedRows;
    int syncSaves = 0;
    bool saveSucceeds = true;
    int backgroundSaves = 0;
    std::set<std::string> selected;
    std::vector<std::size_t> filtered;
    int detailRow = -1;
    std::shared_ptr<Measurement> detailMeasurement;
    std::filesystem::path detailFile;

private:
    std::filesystem::path folder_;
};

class FakeIndexHost : public SourceIndexHost {
public:
    std::vector<MeasurementSourceEntry>& librarySources() override { return sources; }
    std::vector<MeasurementLibraryEntry>& libraryEntries() override { return entries; }
    void setStatus(std::string text) override {
        status = std::move(text);
        // Copies from `status`, because `text` has been moved from by now.
        statusHistory.push_back(status);
    }
    const std::string& statusText() const override { return status; }
    void notifyInstallFeedback(int kind, std::string message, float progress) override {
        feedback.push_back({kind, std::move(message), progress});
    }
    // Counts just the saves that ask for an index rebuild, unlike the download host, which counts
    // each background save.
    void saveLibraryInBackground(bool rebuildIndex) override { backgroundSaves += rebuildIndex ? 1 : 0; }
    void refreshPreviews() override { ++previewRefreshes; }
    void libraryRowsRemoved(const std::vector<int>& newIndexOf) override { rowMoves.push_back(newIndexOf); }

    std::vector<MeasurementSourceEntry> sources;
    std::vector<MeasurementLibraryEntry> entries;
    std::string status;
    std::vector<std::string> statusHistory;
    std::vector<Feedback> feedback;
    int backgroundSaves = 0;
    int previewRefreshes = 0;
    std::vector<std::vector<int>> rowMoves;
};

// A text fetcher that answers from a table keyed by whole address or by file name (anything else
// fails with "Not found: <url>"), and holds the requests of chosen addresses or file names until
// they are released, so a test decides when a job ends. Copies share one state.
class GatedFetcher {
public:
    void serve(const std::string& fileName, const std::string& text) {
        std::lock_guard lock(state_->mutex);
        state_->files[fileName] = text;
    }
    // Hold a file before its job starts; a request that has already been answered is not affected.
    void hold(const std::string& fileName) {
        std::lock_guard lock(state_->mutex);
        state_->held.insert(fileName);
    }
    void release(const std::string& fileName) {
        std::lock_guard lock(state_->mutex);
        state_->held.erase(fileName);
        // Fetches and waitForRequest() sleep on the same condition variable, so all are woken and
        // each checks its own condition.
        state_->changed.notify_all();
    }
    // Waits until `count` requests for the file name have arrived (and are held or answered).
    bool waitForRequest(const std::string& fileName, std::ptrdiff_t count = 1) {
        // Gives up with false after a minute. `asked` is not cleared, so earlier requests for the
        // file count too: pass 2 to wait for a second fetch.
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::minutes(1), [&] {
            return std::count(state_->asked.begin(), state_->asked.end(), fileName) >= count;
        });
    }
    std::vector<std::string> asked() {
        std::lock_guard lock(state_->mutex);
        return state_->asked;
    }

    TextFetcher fetcher() {
        // Captures the shared state and not `this`, so the function stays usable after the
        // GatedFetcher is gone.
        return [state = state_](const TextFetchRequest& request) {
            const std::string name = request.url.substr(request.url.rfind('/') + 1);
            std::unique_lock lock(state->mutex);
            // Recorded before the wait, so a test can see a request that is still held.
            state->asked.push_back(name);
            state->changed.notify_all();
            // The wait gives up the mutex, so the test can go on calling in. It has no time limit,
            // and a request held by both name and address needs both released.
            state->changed.wait(lock, [&] { return state->held.count(name) + state->held.count(request.url) == 0; });
            TextFetchResult result;
            // The table is read after the hold ends, so text served in the meantime still counts.
            // A whole address takes precedence over a bare file name.
            auto found = state->files.find(request.url);
            if (found == state->files.end()) found = state->files.find(name);
            if (found == state->files.end())
                result.error = "Not found: " + request.url;
            else
                result.text = found->second;
            return result;
        };
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::string, std::string> files;
        std::set<std::string> held;
        std::vector<std::string> asked;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zemb::testing
