/*
 * Saves a prepared text under a path picked in a save dialog. startTextExport opens the dialog and
 * parks the text; pollTextExport takes the answer later, writes the file and reports through the
 * two callbacks. The parked text links the two halves: while none is parked, a poll does nothing.
 * Presets branch off into writePresetExport, which writes the same way but reports on the status
 * line alone.
 */
#include "tabs/system_eq/model/text_exports.hpp"

#include <filesystem>
#include <fstream>
#include <utility>

namespace zemb::system_eq {

TextExports::TextExports(std::function<void(const std::string&)> sayIn,
                         std::function<void(int, const std::string&)> toastIn)
    : say(std::move(sayIn)), toast(std::move(toastIn)) {}

bool TextExports::startTextExport(std::string text, const std::string& fileName, const std::string& title,
                                  const std::string& filterName, PendingExport::Kind kind) {
    platform::FileDialogRequest request;
    request.kind = platform::FileDialogKind::Save;
    request.title = title;
    // The name is taken as UTF-8. A path built from a plain std::string would read the bytes in
    // the platform's narrow encoding, which on Windows can garble accented names.
    request.initialPath = std::filesystem::path(std::u8string(fileName.begin(), fileName.end()));
    request.filters = {{filterName, {"*.txt"}}, {"All Files (*.*)", {"*"}}};
    if (!exportDialog.start(request)) return false;
    // Parked only once the dialog has started, so a start that returns false leaves an export
    // parked earlier as it was.
    pendingExport = PendingExport{kind, std::move(text)};
    return true;
}

void TextExports::pollTextExport(bool wait) {
    if (!pendingExport) return;
    const std::optional<platform::FileDialogResult> answer = exportDialog.take(wait);
    // No answer yet keeps the text parked for the next poll.
    if (!answer) return;
    // Taken out and cleared before any return or callback below, so each kind of answer,
    // cancelling included, ends this export.
    const PendingExport done = std::move(*pendingExport);
    pendingExport.reset();
    const bool measurement = done.kind == PendingExport::Kind::Measurement;
    if (answer->status == platform::FileDialogStatus::Cancelled) return;  // nothing to say
    if (done.kind == PendingExport::Kind::Preset) {
        writePresetExport(*answer, done.text);
        return;
    }
    // A channel correction's outcome is a toast; a measurement's goes on the status line.
    const auto failed = [&](const std::string& text) { measurement ? say(text) : toast(2, text); };
    if (answer->status != platform::FileDialogStatus::Chosen || answer->paths.empty()) {
        failed((measurement ? "Measurement export failed: " : "Could not write channel correction: ") + answer->message);
        return;
    }
    const std::filesystem::path& path = answer->paths.front();
    // Binary mode writes the text's line endings unchanged, and trunc replaces what an existing
    // file held.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        failed(measurement ? "Measurement export failed: could not open the file." : "Could not write channel correction.");
        return;
    }
    out.write(done.text.data(), static_cast<std::streamsize>(done.text.size()));
    // Flushed before the check, because an error that first shows when buffered bytes reach the
    // disk would otherwise be lost in the destructor.
    out.flush();
    if (!out) {
        failed(measurement ? "Measurement export failed while writing the file." : "Could not write channel correction.");
        return;
    }
    const std::u8string utf8 = path.u8string();
    if (measurement)
        say("Exported measurement to " + std::string(utf8.begin(), utf8.end()));
    else
        toast(1, "Exported channel correction.");
}

// pollTextExport has already dealt with a cancelled dialog, so a status other than Chosen is a
// failure here, as is a choice without a path.
void TextExports::writePresetExport(const platform::FileDialogResult& answer, const std::string& text) {
    if (answer.status != platform::FileDialogStatus::Chosen || answer.paths.empty()) {
        say("Export failed: " + answer.message);
        return;
    }
    const std::filesystem::path& path = answer.paths.front();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        say("Export failed: could not open the file for writing.");
        return;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
        say("Export failed while writing the file.");
        return;
    }
    const std::u8string utf8 = path.u8string();
    say("Exported preset to " + std::string(utf8.begin(), utf8.end()));
}

}  // namespace zemb::system_eq
