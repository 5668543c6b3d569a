#pragma once
// Showing files and folders to the user in the desktop's file manager.
#include <filesystem>
#include <string>

namespace platform {

// Opens the folder that holds the file, in the file manager (the file cannot be pre-selected
// here); failures are ignored, as the shell's are.
void revealInFileManager(const std::filesystem::path& file);
// Opens the folder in the file manager; failures are ignored.
void openInFileManager(const std::filesystem::path& folder);
// Opens a file, a folder or an address with the desktop's default application (xdg-open);
// false when the text is empty or the opener could not be started.
bool openWithDesktop(const std::string& target);

}  // namespace platform
