// An extracted archive imported one file a frame with its progress, and its extraction folder
// removed afterwards unless a convolution response, a profile's measurement or a response still
// being checked lives in it.
#include <algorithm>

#include "storage/json_files.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/tiles/convolution_files.hpp"

namespace zemb::system_eq {

std::int64_t FileImports::ArchiveImport::removeFolder() const {
    std::error_code error;
    std::int64_t removed = 0;
    if (!std::filesystem::remove(folder, error) && error) {
        // Not empty: its entries one by one, counting, up to the first failure.
        error.clear();
        std::vector<std::filesystem::path> entries;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            entries.push_back(it->path());
        if (error) return -1;
        for (const std::filesystem::path& entry : entries) {
            const std::uintmax_t count = std::filesystem::remove_all(entry, error);
            if (error) return -1;
            removed += static_cast<std::int64_t>(count);
        }
        for (int attempt = 0; attempt < 10; ++attempt) {
            error.clear();
            if (std::filesystem::remove(folder, error) || !error) break;
        }
        if (error) return -1;
    }
    return removed;
}

void FileImports::pollArchiveImport() {
    if (!archiveImport) return;
    ArchiveImport& archive = *archiveImport;
    if (archive.extraction.running()) {
        if (!archive.extraction.ready()) return;
        std::string error;
        try {
            auto outcome = archive.extraction.take().value();
            error = std::move(outcome.first);
            archive.files = std::move(outcome.second);
        } catch (const std::exception& exception) {
            error = exception.what();
            if (error.empty()) error = "Could not read the import archive.";
        }
        if (!error.empty()) {
            archive.removeFolder();
            tab.reportImportFeedback(2, error);
            archiveImport.reset();
            return;
        }
    }
    const std::uint64_t count = archive.files.size();
    if (archive.nextFile < count) {
        const std::filesystem::path file = archive.files[archive.nextFile++];
        // Archives inside archives are not opened.
        if (lowercaseExtension(file) != ".zip" && importFile(file)) ++archive.importedCount;
        tab.reportImportFeedback(
            0, "Importing archive (" + std::to_string(archive.nextFile) + "/" + std::to_string(count) + ")",
            static_cast<float>(archive.nextFile) / static_cast<float>(count));
        if (archive.nextFile < count) {
            tab.requestFrameIn(0.05);
            return;
        }
    }
    // The folder stays while anything the page uses lies inside it, a response still being checked
    // included: the check reads it from there.
    const auto inside = [&](const std::string& utf8) {
        return !utf8.empty() && isPathInsideFolder(archive.folder, utf8ToPath(utf8));
    };
    bool needed = std::any_of(tab.library().config().importedConvolutions.begin(),
                              tab.library().config().importedConvolutions.end(), inside) ||
                  inside(tab.library().config().convolution.sourcePath);
    for (const Profile& profile : tab.library().profiles()) needed = needed || inside(profile.measurementId);
    for (const std::filesystem::path& pending : tab.convolutionFiles().pendingCheckPaths())
        needed = needed || isPathInsideFolder(archive.folder, pending);
    if (!needed) archive.removeFolder();
    const std::uint64_t imported = archive.importedCount;
    const std::string text = imported > 0 ? "Imported " + std::to_string(imported) + " file(s) from the archive."
                                          : std::string("Nothing in the archive could be imported.");
    tab.statusText.set(text);
    tab.reportImportFeedback(imported > 0 ? 1 : 2, text);
    archiveImport.reset();
}

}  // namespace zemb::system_eq
