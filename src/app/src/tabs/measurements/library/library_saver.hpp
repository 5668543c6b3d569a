#pragma once
// Writing library.json: now on the UI thread, or in the background on a snapshot with at most
// one write in flight. Requests arriving while a write runs collapse into one later write of the
// lists as they are when the running one is collected.
//
// An unreadable document found at start stays protected: every write first moves it aside and
// is refused while that fails, so the user's old file is never overwritten unseen.
//
// UI thread only, except the write task itself, which touches nothing but its snapshot.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tabs/measurements/library/library_entry.hpp"
#include "ui/background_result.hpp"

namespace zemb {

class LibrarySaver {
public:
    struct Hooks {
        std::function<LibrarySnapshot()> snapshot;  // copies of the lists as they are now
        std::function<void()> rebuildIndex;         // the search index follows the lists
        // A failure the user should notice; `setStatus` false for one only reported, not shown.
        std::function<void(const std::string& text, bool setStatus)> report;
        std::function<void()> wake;  // from the write task, so an idle program collects it
        // Writes the document (writeLibraryDocument); on the write task for background saves.
        std::function<bool(const std::filesystem::path&, const LibrarySnapshot&, std::string& error)> write;
    };

    LibrarySaver(std::filesystem::path documentPath, Hooks hooks);
    // Waits for a running write; a pending one is not started.
    ~LibrarySaver();
    LibrarySaver(const LibrarySaver&) = delete;
    LibrarySaver& operator=(const LibrarySaver&) = delete;

    const std::filesystem::path& documentPath() const { return documentPath_; }

    // The document at the path could not be read and was not moved aside: keep it until it is.
    void protectUnreadableDocument() { unreadableInPlace_ = true; }

    // Rebuilds the index, collects (waiting) an earlier background write, writes now.
    bool save();
    // Starts a background write, or marks one as pending while a write runs.
    void saveInBackground(bool rebuildIndex);
    // Collects a finished background write and starts a pending one. Every frame.
    void poll();
    // At exit: waits for a running write and carries out a pending one now, so that the last
    // change to the lists is not dropped. False when that write failed.
    bool finishPendingWrite();

    // A result of a background write waits to be collected (running or finished).
    bool holdsResult() const { return job_.running(); }
    bool pendingAgain() const { return again_; }  // read by tests
    // Blocks until a running write has finished (tests and shutdown).
    void waitForRunningWrite() const;

    static constexpr const char* kFailurePrefix = "Could not save measurement library: ";

private:
    // Moves an unreadable document aside before the path is written; false with `error` when
    // it still stands there.
    bool keepUnreadableAside(std::string& error);
    // Takes a finished result; `wait` blocks for a running one. nullopt when none was taken.
    std::optional<std::string> take(bool wait);
    void report(const std::string& text, bool setStatus) const;

    std::filesystem::path documentPath_;
    Hooks hooks_;
    BackgroundResult<std::string> job_;
    bool again_ = false;
    bool unreadableInPlace_ = false;
};

}  // namespace zemb
