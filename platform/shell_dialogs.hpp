#pragma once
// The desktop's own file chooser, through `zenity` or `kdialog`, whichever is installed. The tool
// is started with an argument vector (no shell) and the call blocks until the user answers.
#include <filesystem>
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
// Shows the chooser and waits for the answer.
FileDialogResult runFileDialog(const FileDialogRequest& request);

}  // namespace platform
