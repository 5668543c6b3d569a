/*
 * Writes the library document either at once or in a background job, and keeps the two from
 * overlapping. Both ways go through the same steps: rebuild the index if asked, collect the
 * earlier job's error text, clear the pending mark, move an unreadable document aside, then write
 * a snapshot. The pending mark is set only while a job is still running, and the frame poll or the
 * last call at exit carries it out.
 */
#include "tabs/measurements/library/library_saver.hpp"

#include <utility>

#include "storage/json_files.hpp"

namespace zemb {

LibrarySaver::LibrarySaver(std::filesystem::path documentPath, Hooks hooks)
    : documentPath_(std::move(documentPath)), hooks_(std::move(hooks)) {}

LibrarySaver::~LibrarySaver() { waitForRunningWrite(); }

void LibrarySaver::waitForRunningWrite() const {
    job_.wait();
}

void LibrarySaver::report(const std::string& text, bool setStatus) const {
    if (hooks_.report) hooks_.report(text, setStatus);
}

std::optional<std::string> LibrarySaver::take(bool wait) {
    return job_.take(wait);
}

bool LibrarySaver::keepUnreadableAside(std::string& error) {
    if (!unreadableInPlace_) return true;
    std::error_code ec;
    // A path without a regular file has nothing to protect, so the protection ends there as well
    // as after a successful move. If the move fails, the flag stays set and the next save tries
    // again.
    if (!std::filesystem::is_regular_file(documentPath_, ec) ||
        !moveCorruptDocumentAside(documentPath_, "unreadable when the library was loaded").empty()) {
        unreadableInPlace_ = false;
        return true;
    }
    error = "the unreadable " + documentPath_.filename().string() + " could not be kept aside";
    return false;
}

bool LibrarySaver::save() {
    if (hooks_.rebuildIndex) hooks_.rebuildIndex();
    if (auto earlier = take(/*wait=*/true); earlier && !earlier->empty()) report(kFailurePrefix + *earlier, false);
    // The write below takes the lists as they are now, which covers a request that was still
    // pending.
    again_ = false;
    std::string error;
    const bool written = keepUnreadableAside(error) && hooks_.write(documentPath_, hooks_.snapshot(), error);
    if (!written) report(kFailurePrefix + error, true);
    return written;
}

void LibrarySaver::saveInBackground(bool rebuildIndex) {
    if (rebuildIndex && hooks_.rebuildIndex) hooks_.rebuildIndex();
    if (job_.running() && !job_.ready()) {
        again_ = true;
        return;
    }
    if (auto earlier = take(/*wait=*/false); earlier && !earlier->empty()) report(kFailurePrefix + *earlier, true);
    again_ = false;
    std::string error;
    if (!keepUnreadableAside(error)) {
        report(kFailurePrefix + error, true);
        return;
    }
    LibrarySnapshot snapshot = hooks_.snapshot();
    snapshot.documentPath = documentPath_;
    // The wake comes once the write's answer is in place, so the frame it brings collects it.
    job_.start(
        [snapshot = std::move(snapshot), write = hooks_.write]() {
            // Only this text travels back, and the collecting side reads an empty one as success,
            // so a failing write hook has to fill it.
            std::string taskError;
            write(snapshot.documentPath, snapshot, taskError);
            return taskError;
        },
        hooks_.wake);
}

bool LibrarySaver::finishPendingWrite() {
    if (auto earlier = take(/*wait=*/true); earlier && !earlier->empty()) report(kFailurePrefix + *earlier, false);
    if (!again_) return true;
    return save();
}

void LibrarySaver::poll() {
    auto result = take(/*wait=*/false);
    if (!result) return;
    if (!result->empty()) report(kFailurePrefix + *result, true);
    if (again_) saveInBackground(true);
}

}  // namespace zemb
