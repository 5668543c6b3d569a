#pragma once
// The Measurements tab's library document as the tab holds it: the sources and entries, in the
// order of library.json, and where the document and the library folder lie. Reading and writing
// the file are library_document.hpp's; the saver works on snapshots. UI thread only.
#include <filesystem>
#include <utility>
#include <vector>

#include "tabs/measurements/library/library_entry.hpp"

namespace zemb::measurements {

class LibraryLists {
public:
    LibraryLists(std::filesystem::path documentPath, std::filesystem::path folder)
        : documentPath_(std::move(documentPath)), folder_(std::move(folder)) {}

    // library.json, in the tab's "General" folder.
    const std::filesystem::path& documentPath() const { return documentPath_; }
    // The library folder that holds the installed and dropped measurement files.
    const std::filesystem::path& folder() const { return folder_; }

    // The lists, changed in place by the tab's operations and its background jobs' hand-backs.
    std::vector<MeasurementSourceEntry>& sources() { return sources_; }
    const std::vector<MeasurementSourceEntry>& sources() const { return sources_; }
    std::vector<MeasurementLibraryEntry>& entries() { return entries_; }
    const std::vector<MeasurementLibraryEntry>& entries() const { return entries_; }

    // Copies of both lists for a save.
    LibrarySnapshot snapshot() const { return LibrarySnapshot{sources_, entries_, {}}; }

private:
    std::filesystem::path documentPath_;
    std::filesystem::path folder_;
    std::vector<MeasurementSourceEntry> sources_;
    std::vector<MeasurementLibraryEntry> entries_;
};

}  // namespace zemb::measurements
