#pragma once
// File dialogs of the program (open, save, choose a folder, choose a theme file): the desktop's
// own chooser (platform/shell_dialogs), shown on a thread of its own while the frames go on, since
// it stays open as long as the user likes. Recorded answers (native_ui/dialog_script.hpp) replace
// the chooser in tests: {"paths": ["..."]} chooses, {"cancel": true} cancels.
#include <functional>
#include <memory>
#include <optional>

#include "platform/shell_dialogs.hpp"
#include "ui/background_result.hpp"

namespace native_ui {

// Called (from any thread) when a chooser has answered, so that the frame loop runs and the
// owner collects the answer; installed by the application on the UI thread.
void setFileDialogWake(std::function<void()> wake);

// One chooser shown while the frames go on: start() returns at once and the owner collects the
// answer with take() on a later frame. UI thread. Destroying it (or close()) ends a chooser
// still open and waits for its thread.
class FileDialogTask {
public:
    FileDialogTask() = default;
    FileDialogTask(const FileDialogTask&) = delete;
    FileDialogTask& operator=(const FileDialogTask&) = delete;
    ~FileDialogTask();

    // False, and nothing shown, while a chooser of this task is open or not collected yet.
    bool start(const platform::FileDialogRequest& request);
    bool open() const { return scripted_.has_value() || answer_.running(); }
    // The answer once given (waited for with `wait`), recorded like every dialog; nothing before.
    // Unavailable carries the message that says what to install.
    std::optional<platform::FileDialogResult> take(bool wait = false);
    // Ends a chooser still open; its answer is dropped.
    void close();

private:
    platform::FileDialogRequest request_;
    std::optional<platform::FileDialogResult> scripted_;
    std::shared_ptr<platform::FileDialogCancel> cancel_;
    zemb::BackgroundResult<platform::FileDialogResult> answer_;
};

// The chooser of a theme file to save to (`save`) or to load, opening in `folder`, which is
// created when missing.
platform::FileDialogRequest themeFileRequest(const std::filesystem::path& folder, bool save);
// The theme file the answer names, or nothing when the user cancelled; `status` receives a
// message when no chooser could be shown.
std::optional<std::filesystem::path> chosenThemeFile(const platform::FileDialogResult& result, std::string& status);

}  // namespace native_ui
