#pragma once
// Showing files and folders to the user in the desktop's file manager.
#include <chrono>
#include <filesystem>
#include <string>

namespace platform {

// Opens the folder that holds the file, in the file manager (the file cannot be pre-selected
// here); failures are ignored, as the shell's are.
void revealInFileManager(const std::filesystem::path& file);
// Opens the folder in the file manager; failures are ignored.
void openInFileManager(const std::filesystem::path& folder);
// Opens a file, a folder or an address with the desktop's default application (xdg-open);
// false when the text is empty, the opener could not be started or it answered with a failure
// (no application for the target, a missing file). Waits for the opener's answer at most
// kDesktopOpenerAnswerLimit: an opener still running then is starting the application and waits
// for it, so it counts as a success and is reaped in the background.
inline constexpr std::chrono::milliseconds kDesktopOpenerAnswerLimit{2000};
bool openWithDesktop(const std::string& target);
// The same with the opener program and the wait given.
bool openWithDesktop(const std::string& target, const std::filesystem::path& opener,
                     std::chrono::milliseconds answerLimit);

}  // namespace platform
