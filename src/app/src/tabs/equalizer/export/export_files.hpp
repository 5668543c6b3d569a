#pragma once
// Text files the Equalizer writes: a measurement row as a measurement text, the active preset as
// an equalizer preset text; their offered file names and the save dialog they share.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell_dialogs.hpp"

namespace zemb::equalizer {

// A file produced for export or drag-out.
struct ExportedText {
    std::string fileName;
    std::string text;
};

// The name with characters no file name may hold replaced by "_", trailing spaces and dots
// removed ("measurement" when nothing is left) and ".txt" appended unless present.
std::string exportFileName(std::string_view name);
// The preset's offered name: such characters dropped, "eq_preset" when nothing is left, + ".txt".
std::string presetExportFileName(std::string_view presetName);

enum class ExportFilter { Measurement, Preset };
// What the save chooser of an export is asked.
platform::FileDialogRequest saveFileRequest(std::string_view initialName, std::string_view title, ExportFilter filter);
// The file the chooser's answer names; nothing when cancelled. `unavailable` receives why no
// chooser could be shown.
std::optional<std::filesystem::path> chosenSaveFile(const platform::FileDialogResult& result,
                                                    std::string* unavailable = nullptr);

// Replaces the file whole (a temporary file moved over it); false when it cannot be created
// (`opened` false) or written.
bool writeExportFile(const std::filesystem::path& path, std::string_view text, bool& opened);

}  // namespace zemb::equalizer
