#pragma once
// File dialogs of the program (open, save, choose a folder, choose a theme file): the desktop's
// own chooser (platform/shell_dialogs), run inside the hang watchdog's expected-stall bracket
// because it blocks the UI thread. Recorded answers (native_ui/dialog_script.hpp) replace the
// chooser in tests: {"paths": ["..."]} chooses, {"cancel": true} cancels.
#include "platform/shell_dialogs.hpp"

namespace native_ui {

// Shows the chooser and waits; Unavailable carries the message that says what to install.
platform::FileDialogResult showFileDialog(const platform::FileDialogRequest& request);

// The theme file to save to (`save`) or to load, or nothing when the user cancelled; `status`
// receives a message when no chooser could be shown. The folder is created when missing.
std::optional<std::filesystem::path> chooseThemeFile(const std::filesystem::path& folder, bool save,
                                                     std::string& status);

}  // namespace native_ui
