#pragma once
// The desktop's own file chooser, through `zenity` or `kdialog`, whichever is installed. The tool
// is started with an argument vector (no shell) and the call blocks until the user answers, so a
// program that keeps drawing calls it on a thread of its own and may close it from the UI thread.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class FileDialogKind { Open, Save, ChooseFolder };

struct FileDialogFilter {
    std::string name;                   // "Theme files"
    std::vector<std::string> patterns;  // "*.json"
};

struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::Open;
    std::string title;
    std::vector<FileDialogFilter> filters;
    std::filesystem::path initialPath;  // a folder, or a file name for Save
    bool multiple = false;              // Open only
};

enum class FileDialogStatus { Chosen, Cancelled, Unavailable, Failed };

struct FileDialogResult {
    FileDialogStatus status = FileDialogStatus::Cancelled;
    std::vector<std::filesystem::path> paths;
    std::string message;  // why nothing was chosen, for Unavailable and Failed
};

enum class DialogTool { Zenity, Kdialog };

inline constexpr const char* kNoFileDialogMessage =
    "No file chooser is installed; install zenity (or kdialog) to choose files.";

// The installed chooser tool's path, zenity first.
std::optional<std::pair<DialogTool, std::filesystem::path>> findDialogTool();
// The arguments that ask `tool` for the request (pure).
std::vector<std::string> fileDialogArguments(DialogTool tool, const FileDialogRequest& request);
// Reads the tool's answer: one path a line.
std::vector<std::filesystem::path> parseDialogOutput(const std::string& output);
// Closes a chooser that runFileDialog shows on another thread: the tool is ended and the answer
// is Cancelled. Any thread; a cancel before the tool has started ends it as soon as it starts.
class FileDialogCancel {
public:
    void cancel();
    bool cancelled() const;
    // runFileDialog's side: the tool while it runs; false when cancelled already.
    bool attach(int pid);
    void detach();

private:
    mutable std::mutex mutex_;
    int pid_ = 0;
    bool cancelled_ = false;
};

// Shows the chooser and waits for the answer; `cancel` may close it from another thread.
FileDialogResult runFileDialog(const FileDialogRequest& request, FileDialogCancel* cancel = nullptr);

}  // namespace platform
