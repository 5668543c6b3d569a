/*
 * Keeps a finished export file while its save dialog is open, then hands out file and answer
 * together and is empty again.
 */
#include "tabs/equalizer/export/export_chooser.hpp"

namespace zemb::equalizer {

bool ExportChooser::start(PendingExport file, const platform::FileDialogRequest& request) {
    // The file is stored only once the dialog has started, so a refused start leaves the waiting
    // file untouched.
    if (!exportDialog.start(request)) return false;
    pendingExport = std::move(file);
    return true;
}

std::optional<ExportChooser::Answer> ExportChooser::take(bool wait) {
    if (!pendingExport) return std::nullopt;
    std::optional<platform::FileDialogResult> answer = exportDialog.take(wait);
    if (!answer) return std::nullopt;
    Answer done{std::move(*pendingExport), std::move(*answer)};
    pendingExport.reset();
    return done;
}

}  // namespace zemb::equalizer
