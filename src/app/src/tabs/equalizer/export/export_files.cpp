/*
 * Turns names into file names to offer, builds the save dialog's request, reads its answer and
 * writes the text. Both name functions share the character test and the trimming, but one replaces
 * a forbidden character where the other drops it.
 */
#include "tabs/equalizer/export/export_files.hpp"

#include "native_ui/file_dialogs.hpp"
#include "platform/files.hpp"

namespace zemb::equalizer {

namespace {

bool forbiddenInFileName(char c) {
    // Without the cast, UTF-8 bytes above 0x7F would be negative where char is signed and would
    // pass for control characters.
    return static_cast<unsigned char>(c) < 0x20 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
}

void trimSpacesAndDots(std::string& text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
}

}  // namespace

std::string exportFileName(std::string_view name) {
    std::string out = name.empty() ? "measurement" : std::string(name);
    for (char& c : out)
        if (forbiddenInFileName(c)) c = '_';
    trimSpacesAndDots(out);
    // A name of only spaces and dots ends up here; "a/b. " does not, it becomes "a_b" and then
    // "a_b.txt".
    if (out.empty()) out = "measurement";
    if (!out.ends_with(".txt")) out += ".txt";
    return out;
}

std::string presetExportFileName(std::string_view presetName) {
    std::string stem;
    for (char c : presetName.empty() ? std::string_view("EQ Preset") : presetName)
        if (!forbiddenInFileName(c)) stem += c;
    trimSpacesAndDots(stem);
    if (stem.empty()) stem = "eq_preset";
    return stem + ".txt";
}

platform::FileDialogRequest saveFileRequest(std::string_view initialName, std::string_view title, ExportFilter filter) {
    platform::FileDialogRequest request;
    request.kind = platform::FileDialogKind::Save;
    request.title = std::string(title);
    // Going through u8string makes the path read the bytes as UTF-8 and not in the system's narrow
    // encoding.
    request.initialPath = std::filesystem::path(std::u8string(initialName.begin(), initialName.end()));
    if (filter == ExportFilter::Measurement)
        request.filters = {{"Text files (*.txt)", {"*.txt"}}, {"All files (*.*)", {"*"}}};
    else
        request.filters = {{"Equalizer APO (*.txt)", {"*.txt"}}, {"All Files (*.*)", {"*"}}};
    return request;
}

std::optional<std::filesystem::path> chosenSaveFile(const platform::FileDialogResult& result, std::string* unavailable) {
    if (result.status == platform::FileDialogStatus::Chosen && !result.paths.empty()) return result.paths.front();
    // Cancelling leaves `unavailable` as it was, which lets pumpExport tell it from a dialog that
    // failed with a message.
    if (unavailable && (result.status == platform::FileDialogStatus::Unavailable ||
                        result.status == platform::FileDialogStatus::Failed))
        *unavailable = result.message;
    return std::nullopt;
}

bool writeExportFile(const std::filesystem::path& path, std::string_view text, bool& opened) {
    // Written beside the chosen file and moved over it: a failed write leaves an existing file whole.
    const platform::Status written = platform::replaceFileAtomically(path, text);
    // These three codes count as a file that could not be opened; other failures count as failed
    // while writing. The flag only chooses the message, the return value alone tells success.
    opened = written || (written.code != platform::ERROR_FILE_NOT_FOUND &&
                         written.code != platform::ERROR_PATH_NOT_FOUND && written.code != platform::ERROR_ACCESS_DENIED);
    return written.ok();
}

}  // namespace zemb::equalizer
